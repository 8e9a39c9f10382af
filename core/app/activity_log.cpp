/*
 * Appends one line plus "\r\n" and returns a view of that addition, valid until the text next
 * changes.
 */
#include "app/activity_log.h"

namespace parvo {

std::string_view ActivityLog::Append(std::string_view line) {
    const std::size_t start = text_.size();
    text_.append(line);
    text_.append("\r\n");
    return std::string_view(text_).substr(start);
}

}  // namespace parvo

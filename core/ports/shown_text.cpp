/*
 * Writes each byte below 0x20, and 0x7F, as "\x" plus two upper-case hex digits, and copies every
 * other byte unchanged.
 */
#include "ports/shown_text.h"

#include <cstdio>

namespace parvo {

std::string ShownText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes 0x80 and up pass through, so UTF-8 stays whole; a tab (0x09) becomes \x09.
        if (byte < 0x20 || byte == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            shown += hex;
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace parvo

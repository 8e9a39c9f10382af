#pragma once

#include <string>
#include <string_view>

namespace parvo {

// The activity log's text. Every line ends in "\r\n"; a lone "\r" line is kept as it
// was appended. The text only grows at its end, so an append costs the new line alone.
class ActivityLog {
  public:
    // Appends `line` and "\r\n"; returns the text just appended.
    std::string_view Append(std::string_view line);
    void Clear() { text_.clear(); }
    const std::string& Text() const { return text_; }

  private:
    std::string text_;
};

}  // namespace parvo

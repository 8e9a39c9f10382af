#pragma once

#include <string>
#include <string_view>

namespace parvo {

// Writes a problem report to `path` as a file of the user alone (0600), made as the
// session files are: never through a link at its name. Without `replace` a file already
// there is left as it is and the write refused; with it (after the file dialog asked),
// the report is written beside it and renamed over it, so that a link there is replaced,
// not followed. False, with `why` in words, when nothing was written.
bool WriteReportFile(const std::string& path, std::string_view text, bool replace,
                     std::string& why);

}  // namespace parvo

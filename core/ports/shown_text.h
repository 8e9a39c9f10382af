#pragma once

#include <string>
#include <string_view>

namespace parvo {

// `text` as a log line, a box or a diagnostic may show it: a name read from a file, a
// stick or the system (a header's name, a volume label, a mount point) may hold line
// breaks or escape sequences, and those must not reach the operator as they are, so each
// control character shows as \xNN. Printable text, UTF-8 included, is kept byte for byte.
std::string ShownText(std::string_view text);

}  // namespace parvo

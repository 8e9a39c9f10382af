#pragma once

#include <string>
#include <string_view>

#include "ports/file_system.h"

namespace parvo::report {

// The chosen firmware file: its name, size and SHA-256, and its header's tag, version and
// name as the stick deciphered them, taken from the session's log (the file is enciphered:
// only the stick reads its header). Also the header of the firmware in the stick's EF64,
// when the log shows one. `path` empty: no file was chosen.
std::string FirmwareSection(FileSystem& files, const std::string& path, std::string_view log);

}  // namespace parvo::report

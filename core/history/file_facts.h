#pragma once

#include <cstdint>
#include <string>

#include "ports/file_system.h"

namespace parvo::history {

// What the history keeps of a firmware file: its name without the folder, its size and
// its SHA-256, read through the file port; zero and empty when it cannot be read.
struct FileFacts {
    std::string name;
    std::uint64_t size = 0;
    std::string sha256;
};
FileFacts ReadFileFacts(FileSystem& files, const std::string& path);

}  // namespace parvo::history

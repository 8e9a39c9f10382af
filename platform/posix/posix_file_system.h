#pragma once

#include "ports/file_system.h"

namespace parvo {

// The file port over POSIX calls. Only a regular file is taken: the open never blocks
// (a FIFO or a device node would hang the GUI thread), and the path is used whole.
class PosixFileSystem : public FileSystem {
  public:
    std::unique_ptr<BinaryFile> OpenForReading(std::string_view path) override;
};

}  // namespace parvo

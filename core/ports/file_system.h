#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace parvo {

// An open firmware file, read as bytes.
class BinaryFile {
  public:
    virtual ~BinaryFile() = default;
    // Size in bytes, or nothing when it cannot be told.
    virtual std::optional<std::int64_t> Size() = 0;
    // Positions the file at byte 0; false when it cannot.
    virtual bool Rewind() = 0;
    // Reads up to `count` bytes at the current position; returns how many arrived.
    virtual std::size_t Read(std::uint8_t* destination, std::size_t count) = 0;
};

// File port: opens a path for binary reading. Only a regular file that can be opened
// whole, without blocking, yields a file.
class FileSystem {
  public:
    virtual ~FileSystem() = default;
    virtual std::unique_ptr<BinaryFile> OpenForReading(std::string_view path) = 0;
};

}  // namespace parvo

#pragma once

// What a fuzz target reads its choices from. The input is consumed from the front; once
// it is used up every choice takes its default, so that a short input still plays a whole
// road and the fuzzer lengthens it only where a choice matters.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace parvo::test {

class FuzzInput {
  public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

    bool empty() const { return bytes_.empty(); }
    std::size_t left() const { return bytes_.size(); }

    // The next byte, or `otherwise` once the input is used up.
    std::uint8_t Byte(std::uint8_t otherwise = 0) {
        if (bytes_.empty()) {
            return otherwise;
        }
        const std::uint8_t b = bytes_.front();
        bytes_ = bytes_.subspan(1);
        return b;
    }
    // A number below `count` (count > 0), 0 once the input is used up.
    unsigned Below(unsigned count) { return Byte() % count; }
    bool Flag(bool otherwise = false) { return bytes_.empty() ? otherwise : (Byte() & 1) != 0; }
    std::uint16_t Word(std::uint16_t otherwise = 0) {
        if (bytes_.size() < 2) {
            bytes_ = {};
            return otherwise;
        }
        return static_cast<std::uint16_t>(Byte() << 8 | Byte());
    }
    // Up to `count` bytes, fewer when the input ends first.
    std::span<const std::uint8_t> Bytes(std::size_t count) {
        const std::size_t n = std::min(count, bytes_.size());
        const std::span<const std::uint8_t> taken = bytes_.first(n);
        bytes_ = bytes_.subspan(n);
        return taken;
    }
    // A text of a length the input gives (one byte), at most `longest` bytes.
    std::string Text(std::size_t longest) {
        const std::size_t length = std::min<std::size_t>(Byte(), longest);
        const std::span<const std::uint8_t> bytes = Bytes(length);
        return std::string(bytes.begin(), bytes.end());
    }
    // Everything left.
    std::span<const std::uint8_t> Rest() { return Bytes(bytes_.size()); }

  private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace parvo::test

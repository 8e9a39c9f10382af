#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace parvo {

// SHA-256 over data given in pieces: the history names each firmware file by its digest,
// so that a support desk can tell two files of the same name apart, and the simulated
// stick seals what it enciphers with it.
class Sha256 {
  public:
    Sha256();
    void Add(std::span<const std::uint8_t> bytes);
    // The digest, as 32 bytes or as 64 lower-case hex digits; the object is spent
    // afterwards.
    std::array<std::uint8_t, 32> Digest();
    std::string HexDigest();

  private:
    void Compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> block_{};
    std::size_t blockUsed_ = 0;
    std::uint64_t totalBytes_ = 0;
};

}  // namespace parvo

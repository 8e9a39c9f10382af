#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace parvo::sim {

// AES-128 in CBC mode with no padding, as the simulated stick enciphers its pieces. The
// simulation's own, so that the simulated stick builds wherever the core does, with no
// cryptographic library; it protects nothing and makes no claim to run in constant time.
class Aes128 {
  public:
    using Key = std::array<std::uint8_t, 16>;
    using Block = std::array<std::uint8_t, 16>;

    explicit Aes128(const Key& key);

    Block EncipherBlock(Block block) const;
    Block DecipherBlock(Block block) const;

    // CBC over `in` (a whole number of blocks, the same size as `out`), from `iv`. Returns
    // false, writing nothing, when the sizes do not allow it.
    bool EncipherCbc(const Block& iv, std::span<const std::uint8_t> in,
                     std::span<std::uint8_t> out) const;
    bool DecipherCbc(const Block& iv, std::span<const std::uint8_t> in,
                     std::span<std::uint8_t> out) const;

  private:
    std::array<Block, 11> roundKeys_{};
};

}  // namespace parvo::sim

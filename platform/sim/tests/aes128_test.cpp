#include "aes128.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parvo::sim {
namespace {

std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

template <std::size_t N>
std::array<std::uint8_t, N> ArrayFromHex(const std::string& hex) {
    const std::vector<std::uint8_t> bytes = FromHex(hex);
    std::array<std::uint8_t, N> array{};
    std::copy(bytes.begin(), bytes.end(), array.begin());
    return array;
}

// The standard's own example of one block, and the published CBC example of four blocks,
// both ways; a wrong table, round or chaining changes every byte after it.
TEST(Aes128, MatchesThePublishedExamples) {
    const Aes128 fips(ArrayFromHex<16>("000102030405060708090a0b0c0d0e0f"));
    const Aes128::Block plain = ArrayFromHex<16>("00112233445566778899aabbccddeeff");
    const Aes128::Block enciphered = ArrayFromHex<16>("69c4e0d86a7b0430d8cdb78070b4c55a");
    EXPECT_EQ(fips.EncipherBlock(plain), enciphered);
    EXPECT_EQ(fips.DecipherBlock(enciphered), plain);

    const Aes128 cbc(ArrayFromHex<16>("2b7e151628aed2a6abf7158809cf4f3c"));
    const Aes128::Block iv = ArrayFromHex<16>("000102030405060708090a0b0c0d0e0f");
    const std::vector<std::uint8_t> text = FromHex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const std::vector<std::uint8_t> expected = FromHex(
        "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
        "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
    std::vector<std::uint8_t> out(text.size());
    ASSERT_TRUE(cbc.EncipherCbc(iv, text, out));
    EXPECT_EQ(out, expected);
    std::vector<std::uint8_t> back(text.size());
    ASSERT_TRUE(cbc.DecipherCbc(iv, expected, back));
    EXPECT_EQ(back, text);

    // Not a whole number of blocks, or sizes that differ: nothing is written.
    std::vector<std::uint8_t> untouched(17, 0xAA);
    EXPECT_FALSE(cbc.EncipherCbc(iv, std::vector<std::uint8_t>(17), untouched));
    EXPECT_FALSE(cbc.DecipherCbc(iv, std::vector<std::uint8_t>(32), untouched));
    EXPECT_EQ(untouched, std::vector<std::uint8_t>(17, 0xAA));
}

}  // namespace
}  // namespace parvo::sim

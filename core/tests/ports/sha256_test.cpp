/*
 * Checks Sha256 against known digests, feeding each text to Add in pieces before reading
 * HexDigest.
 */
#include "ports/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parvo {
namespace {

// Feeds consecutive pieces of the given size, the last one possibly shorter. An empty text makes
// no Add call, so its digest comes from HexDigest alone.
std::string DigestOf(const std::string& text, std::size_t piece) {
    Sha256 digest;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        const std::string part = text.substr(at, piece);
        digest.Add({reinterpret_cast<const std::uint8_t*>(part.data()), part.size()});
    }
    return digest.HexDigest();
}

// The standard's own examples, and lengths either side of the padding's block edge; each
// fed whole and in pieces that straddle the 64-byte blocks.
TEST(Sha256, GivesTheKnownDigests) {
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000, 'a'),
         "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        // Pieces of 1000 feed each text here whole, pieces of 7 cross the 64-byte block edges and
        // pieces of 64 match them. 55 bytes is the most whose padding and length fit one block (55
        // + 1 + 8 = 64); 64 bytes needs a second block.
        for (const std::size_t piece : {std::size_t{1000}, std::size_t{7}, std::size_t{64}}) {
            EXPECT_EQ(DigestOf(c.text, piece), c.digest) << "in pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace parvo

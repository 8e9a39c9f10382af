/*
 * Checks LoadEmbeddedImages against a fake dialog whose resource lookup is scripted per id, and
 * checks the built info-page image file byte for byte. Each case runs on a fresh fake and compares
 * four things: the return value, the ids asked in order, the message boxes raised and which of the
 * four image views came out non-empty.
 */
#include "firmware/embedded_images.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "fake_platform.h"

namespace parvo {
namespace {

// Ids are asked in the order 134, 138, 156, 161. An id that is not found ends loading with false
// and leaves every later view empty. One that is found but not loadable only raises a box, and the
// rest still load.
TEST(EmbeddedImages, LoadsInOrderAndStopsAtAMissingOne) {
    static const std::uint8_t bytes[4] = {1, 2, 3, 4};
    const ResourceResult loaded{ResourceLookup::Loaded, bytes};
    const struct {
        const char* name;
        std::map<int, ResourceResult> results;
        bool ok;
        std::vector<int> asked;
        std::vector<std::string> boxes;
        std::vector<bool> views;  // 134, 138, 156, 161 non-empty
    } cases[] = {
        {"all present",
         {{134, loaded}, {138, loaded}, {156, loaded}, {161, loaded}},
         true,
         {134, 138, 156, 161},
         {},
         {true, true, true, true}},
        {"138 missing stops",
         {{134, loaded}, {156, loaded}, {161, loaded}},
         false,
         {134, 138},
         {"box findresource"},
         {true, false, false, false}},
        {"156 unloadable goes on",
         {{134, loaded}, {138, loaded}, {156, {ResourceLookup::NotLoadable, {}}}, {161, loaded}},
         true,
         {134, 138, 156, 161},
         {"box loadresource"},
         {true, true, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeDialog f;
        f.resources.results = c.results;
        EXPECT_EQ(LoadEmbeddedImages(f.dlg), c.ok);
        EXPECT_EQ(f.resources.asked, c.asked);
        EXPECT_EQ(f.controls.events, c.boxes);
        const UpdaterState& s = f.dlg.state;
        EXPECT_EQ((std::vector<bool>{!s.infoPageImage.empty(), !s.ef64InfoImage.empty(),
                                     !s.otaImage.empty(), !s.ef32InfoImage.empty()}),
                  c.views);
        // When 138 is missing the OTA view stays empty, so the pointer is compared only where it
        // was filled.
        if (!s.otaImage.empty()) {
            EXPECT_EQ(s.otaImage.data(), bytes) << "a view, not a copy";
        }
    }
}

// The whole page against its layout table, and both stored sums against the bytes
// they cover.
TEST(EmbeddedImages, InfoPageImageIsBuiltToItsLayout) {
    std::ifstream in(PARVO_IMAGE_134, std::ios::binary);
    const std::vector<std::uint8_t> page((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    std::vector<std::uint8_t> expected;
    for (int i = 0x00; i <= 0x73; ++i) {
        expected.push_back(static_cast<std::uint8_t>(i));
    }
    expected.insert(expected.end(), {2, 2, 2, 0xFF, 0xAA, 0xAA, 0xAA, 0xAA, 0, 0xFF, 0x1E, 0xBA});
    for (int i = 0x80; i <= 0xF7; ++i) {
        expected.push_back(static_cast<std::uint8_t>(i));
    }
    expected.insert(expected.end(), {0xAA, 0xAA, 0xAA, 0xFF, 0xFF, 0xFF, 0x5C, 0xDF});
    ASSERT_EQ(expected.size(), 256u);
    EXPECT_EQ(page, expected);

    // Stops here on a short file, because the loop below indexes up to 0xFF.
    ASSERT_EQ(page.size(), 256u);
    // Each 128-byte half stores a big-endian sum of its first 126 bytes in its last two. In the
    // first half, 0 through 115 add to 6670 and the ten layout bytes add 1196, giving 7866, stored
    // as 0x1E 0xBA. In the second half, 128 through 247 add to 22500 and the six layout bytes add
    // 1275, giving 23775, stored as 0x5C 0xDF.
    for (std::size_t half : {0x00u, 0x80u}) {
        unsigned sum = 0;
        for (std::size_t i = half; i < half + 0x7E; ++i) {
            sum += page[i];
        }
        EXPECT_EQ(sum % 65536, page[half + 0x7E] * 256u + page[half + 0x7F]) << half;
    }
}

}  // namespace
}  // namespace parvo

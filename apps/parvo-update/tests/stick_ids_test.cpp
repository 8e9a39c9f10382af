// The files the package installs that name the stick's USB IDs are made from the core's
// constants at build time; here they are read back as udev, AppStream and the postinst's
// shell read them, and held to the constants the tool itself was compiled with.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <utility>

#include "app/updater_state.h"
#include "device/usb_found.h"

namespace parvo {
namespace {

using Ids = std::set<std::pair<unsigned, unsigned>>;  // vendor, product

std::string Read(const char* path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned Hex(const std::string& digits) {
    return static_cast<unsigned>(std::stoul(digits, nullptr, 16));
}

// Every match of `pattern` in `text`, each a vendor and a product in its first two groups.
Ids Pairs(const std::string& text, const std::string& pattern) {
    Ids ids;
    const std::regex expression(pattern);
    for (auto m = std::sregex_iterator(text.begin(), text.end(), expression);
         m != std::sregex_iterator(); ++m) {
        ids.emplace(Hex((*m)[1]), Hex((*m)[2]));
    }
    return ids;
}

// The IDs of the udev pattern between `before` and `after` that names only IDs
// ("0a81|2175"), in lower case as usb_id writes them.
std::set<unsigned> Alternatives(const std::string& text, const std::string& before,
                                const std::string& after) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(
        text, m, std::regex(before + "\"([0-9a-f]{4}(\\|[0-9a-f]{4})*)\"" + after)))
        << before;
    std::set<unsigned> ids;
    const std::string list = m.size() > 1 ? m[1].str() : "";
    for (std::size_t at = 0; at < list.size(); at += 5) {
        ids.insert(Hex(list.substr(at, 4)));
    }
    return ids;
}

Ids Expected() {
    Ids ids;
    for (const std::uint32_t vendor : ACCEPTED_VENDOR_IDS) {
        if (vendor == 0) {
            break;
        }
        for (const DeviceMode product : {MODE_MASK_CODE, MODE_PROTECT_CODE, MODE_APP_OTA_CODE}) {
            ids.emplace(vendor, product);
        }
    }
    return ids;
}

TEST(StickIds, TheRuleMatchesTheCoresIdsAndKeepsTheRestartsUnmounted) {
    const std::string rule = Read(PARVO_STICK_RULE);
    Ids matched;
    for (const unsigned vendor : Alternatives(rule, "ENV\\{ID_VENDOR_ID\\}!=", ", GOTO")) {
        for (const unsigned product : Alternatives(rule, "ENV\\{ID_MODEL_ID\\}!=", ", GOTO")) {
            matched.emplace(vendor, product);
        }
    }
    EXPECT_EQ(matched, Expected());
    EXPECT_EQ(Alternatives(rule, "ENV\\{ID_MODEL_ID\\}==", ", ENV\\{UDISKS_AUTO\\}=\"0\""),
              (std::set<unsigned>{MODE_MASK_CODE, MODE_PROTECT_CODE}));
    std::smatch ota;
    ASSERT_TRUE(std::regex_search(rule, ota,
                                  std::regex("ENV\\{ID_MODEL_ID\\}==\"([0-9a-f]{4})\", "
                                             "ENV\\{ID_SERIAL_SHORT\\}==\"([^\"*]*)\\*\", "
                                             "ENV\\{UDISKS_AUTO\\}=\"0\"")));
    EXPECT_EQ(Hex(ota[1]), MODE_APP_OTA_CODE);
    EXPECT_EQ(ota[2].str(), kOtaSerialMarker);
}

TEST(StickIds, TheMetainfoProvidesTheCoresIdsAlone) {
    const std::string metainfo = Read(PARVO_METAINFO);
    const Ids provided =
        Pairs(metainfo, "<modalias>usb:v([0-9A-F]{4})p([0-9A-F]{4})d\\*</modalias>");
    EXPECT_EQ(provided, Expected());
    // No other modalias, in another spelling, slipped in beside them.
    const std::regex any("<modalias>");
    EXPECT_EQ(
        static_cast<std::size_t>(std::distance(
            std::sregex_iterator(metainfo.begin(), metainfo.end(), any), std::sregex_iterator())),
        provided.size());
}

TEST(StickIds, ThePostinstTriggersTheCoresIdsAlone) {
    const std::string postinst = Read(PARVO_POSTINST);
    // The case pattern on sysfs's idVendor and idProduct, each ended by a colon.
    std::smatch pattern;
    ASSERT_TRUE(std::regex_search(postinst, pattern,
                                  std::regex("\n *((?:[0-9a-f]{4}:[0-9a-f]{4}:\\|)*"
                                             "[0-9a-f]{4}:[0-9a-f]{4}:)\\)\n")));
    const std::string ids = pattern[1];
    EXPECT_EQ(Pairs(ids, "([0-9a-f]{4}):([0-9a-f]{4}):"), Expected());
}

}  // namespace
}  // namespace parvo

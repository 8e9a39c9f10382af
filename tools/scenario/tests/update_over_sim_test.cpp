// The Update command against the simulated stick in each code: a PASS leaves the stick's
// flash holding the file and the images, each verified by the stick itself; a CHECK
// CONDITION that lasts on any checksum ends in FAIL, never in PASS.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "world.h"

namespace parvo::scenario {
namespace {

struct Code {
    const char* name;
    sim::StickCode code;
    bool writesEf32;
    std::vector<std::string> checksums;  // the checksums its run asks the stick for
};

const Code kCodes[] = {
    {"application code",
     sim::StickCode::Application,
     true,
     {"CHECKSUM_EF32_MAIN", "CHECKSUM_EF32_INFO", "CHECKSUM_EF64_MAIN", "CHECKSUM_EF64_INFO"}},
    {"OTA code", sim::StickCode::Ota, false, {"CHECKSUM_EF64_MAIN", "CHECKSUM_EF64_INFO"}},
    {"protect code", sim::StickCode::Protect, false, {"CHECKSUM_EF64_MAIN", "CHECKSUM_EF64_INFO"}},
    {"mask code 0210",
     sim::StickCode::Mask0210,
     true,
     {"CHECKSUM_EF32_MAIN", "CHECKSUM_EF32_INFO", "CHECKSUM_EF64_MAIN", "CHECKSUM_EF64_INFO"}},
};

// The checksum commands by their command byte, which no code gives another meaning.
const std::map<std::uint8_t, std::string> kChecksumCodes = {{0x58, "CHECKSUM_EF64_MAIN"},
                                                            {0x59, "CHECKSUM_EF64_INFO"},
                                                            {0x24, "CHECKSUM_EF32_MAIN"},
                                                            {0x25, "CHECKSUM_EF32_INFO"}};

sim::Quad Bytes(const sim::Header& header, int at) {
    return {header[at], header[at + 1], header[at + 2], header[at + 3]};
}

// Plays the operator's part: start, choose the file, press Update once, let the timer
// carry it through any restart; `passes` counts the PASS pictures shown.
void RunUpdate(World& world, const Code& code, int& passes) {
    sim::SimulatedStick& stick = world.platform().AddStick(code.code);
    stick.SetEf64Firmware({{100, 1, 0, 0}, {1, 0, 0, 0}, "PARVO APP"});
    stick.EraseEf32();  // nothing usable in EF32_0: the application-code run rewrites it
    world.AddFile("new.binx", {sim::MakeBinx({{100, 2, 0, 0}, {1, 0, 0, 0}, "PARVO NEW"})});
    world.OnPass([&] { ++passes; });
    world.Start();
    const std::string name = "new.binx";
    world.Browse(&name);
    for (int i = 0; i < 3; ++i) {
        world.Tick();
    }
    world.PressUpdate();
    for (int i = 0; i < 4; ++i) {
        world.Tick();
    }
}

TEST(UpdateOverSimulatedStick, APassMeansTheStickHoldsAndVerifiesWhatWasSent) {
    for (const Code& code : kCodes) {
        SCOPED_TRACE(code.name);
        std::ostringstream transcript;
        World world(transcript);
        int passes = 0;
        RunUpdate(world, code, passes);
        ASSERT_EQ(passes, 1) << transcript.str();
        sim::SimulatedStick& stick = world.platform().stick();
        const sim::AreaContent ef64 = stick.Ef64();
        ASSERT_TRUE(ef64.verifies && ef64.header);
        EXPECT_EQ(Bytes(*ef64.header, 11), (sim::Quad{100, 2, 0, 0}));
        EXPECT_TRUE(stick.Ef64InfoVerifies());
        const sim::AreaContent ef32 = stick.Ef32();
        EXPECT_EQ(ef32.verifies && ef32.header, code.writesEf32);
        if (code.writesEf32) {
            EXPECT_EQ(Bytes(*ef32.header, 7), (sim::Quad{7, 8, 9, 10}));
            EXPECT_TRUE(stick.Ef32InfoVerifies(0) && stick.Ef32InfoVerifies(1));
        }
        EXPECT_EQ(stick.code(), sim::StickCode::Application) << "it runs the new firmware";
        // The PASS rests on verdicts the stick gave: every checksum of the run reached it
        // and it answered GOOD to each.
        std::map<std::string, int> verified;
        for (const sim::TranscriptEntry& entry : world.platform().transcript()) {
            const auto name = kChecksumCodes.find(entry.cdb.size() > 1 ? entry.cdb[1] : 0);
            if (name != kChecksumCodes.end()) {
                EXPECT_EQ(entry.outcome, "GOOD") << name->second;
                ++verified[name->second];
            }
        }
        std::map<std::string, int> expected;
        for (const std::string& checksum : code.checksums) {
            expected[checksum] = checksum == "CHECKSUM_EF32_INFO" ? 2 : 1;
        }
        EXPECT_EQ(verified, expected);
        EXPECT_TRUE(world.platform().violations().empty());
        EXPECT_EQ(world.platform().openHandles(), 0);
    }
}

TEST(UpdateOverSimulatedStick, ALastingCheckConditionOnAnyChecksumEndsInFail) {
    for (const Code& code : kCodes) {
        for (const std::string& checksum : code.checksums) {
            SCOPED_TRACE(std::string(code.name) + ", " + checksum);
            std::ostringstream transcript;
            World world(transcript);
            world.SetRequestFilter(
                [&](const ScsiRequest& request) -> std::optional<TransportOutcome> {
                    if (sim::CommandNameOfRequest(request.cdb, request.length,
                                                  world.platform().stick().code()) == checksum) {
                        return TransportOutcome::DeviceStatus(kStatusCheckCondition);
                    }
                    return std::nullopt;
                });
            int passes = 0;
            RunUpdate(world, code, passes);
            EXPECT_EQ(passes, 0);
            EXPECT_NE(transcript.str().find("log      Updat FW.... FAIL !!"), std::string::npos)
                << transcript.str();
            EXPECT_EQ(world.platform().openHandles(), 0);
        }
    }
}

}  // namespace
}  // namespace parvo::scenario

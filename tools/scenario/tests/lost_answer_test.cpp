// Answers lost after the stick carried the command out, on every command of every run:
// the tool's conclusion is checked against what the simulated stick really holds. A PASS
// must mean verified flash holding the file; a checksum the tool saw pass must be one the
// stick still passes; EF32_0 is rewritten only where the stick said it holds no code; one
// or two lost answers are absorbed by the retry.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "world.h"

namespace parvo::scenario {
namespace {

const char* const kCommands[] = {"IDENTIFY",           "SELECT_KEY",         "EXECUTE",
                                 "READ_EF64_HEADER",   "READ_EF32_HEADER",   "LOAD_IMAGE_HEAD",
                                 "READ_IMAGE_HEADER",  "ERASE_EF64_MAIN",    "ERASE_EF64_INFO",
                                 "PROGRAM_EF64_MAIN",  "CHECKSUM_EF64_MAIN", "PROGRAM_EF64_INFO",
                                 "CHECKSUM_EF64_INFO", "JUMP_EFLASH",        "PROGRAM_EF32_MAIN",
                                 "CHECKSUM_EF32_MAIN", "PROGRAM_EF32_INFO",  "CHECKSUM_EF32_INFO"};

const struct {
    const char* name;
    sim::FaultKind kind;
    bool absorbed;  // the retry meets an answer
} kLosses[] = {{"lost1", sim::FaultKind::Lost1, true},
               {"lost2", sim::FaultKind::Lost2, true},
               {"lost3", sim::FaultKind::Lost3, false}};

// A stick before the update. One in application code whose EF32_0 holds a loader newer
// than the built-in image must keep it: only the stick's own answer may say that EF32_0
// holds no code.
struct Stick {
    const char* name;
    sim::StickCode code;
    bool newerLoader;  // EF32_0 holds 100.9.0.0; otherwise it is erased
};
const Stick kSticks[] = {{"application", sim::StickCode::Application, false},
                         {"application, newer loader", sim::StickCode::Application, true},
                         {"ota", sim::StickCode::Ota, false},
                         {"protect", sim::StickCode::Protect, false},
                         {"mask0210", sim::StickCode::Mask0210, false}};
const sim::Quad kNewerLoader = {100, 9, 0, 0};

const sim::Quad kFileVersion = {100, 2, 0, 0};

sim::Quad Bytes(const sim::Header& header, int at) {
    return {header[at], header[at + 1], header[at + 2], header[at + 3]};
}

struct Outcome {
    int passes = 0;
    bool failShown = false;
    std::set<std::uint8_t> checksumsSeenGood;  // by command byte
};

// The operator's part: choose the file, wait for the stick to be ready, press Update once,
// let the timer carry the run through its restarts.
Outcome PlayUpdate(World& world, const Stick& before, sim::BinxDefect defect,
                   std::ostringstream& transcript) {
    sim::SimulatedStick& stick = world.platform().AddStick(before.code);
    stick.SetEf64Firmware({{100, 1, 0, 0}, {1, 0, 0, 0}, "PARVO APP"});
    if (before.newerLoader) {
        stick.SetEf32Firmware({kNewerLoader, {7, 8, 9, 10}, "NEWER LOADER"});
    } else {
        stick.EraseEf32();  // the application-code run rewrites it
    }
    world.AddFile("new.binx", {sim::MakeBinx({kFileVersion, {1, 0, 0, 0}, "PARVO NEW"}, defect)});
    Outcome run;
    world.OnPass([&] { ++run.passes; });
    world.Start();
    const std::string name = "new.binx";
    world.Browse(&name);
    for (int i = 0; i < 5; ++i) {
        world.Tick();
    }
    world.PressUpdate();
    for (int i = 0; i < 6; ++i) {
        world.Tick();
    }
    run.failShown = transcript.str().find("log      Updat FW.... FAIL !!") != std::string::npos;
    for (const sim::TranscriptEntry& entry : world.platform().transcript()) {
        const std::uint8_t byte = entry.cdb.size() > 1 ? entry.cdb[1] : 0;
        if (entry.outcome == "GOOD" &&
            (byte == 0x58 || byte == 0x59 || byte == 0x24 || byte == 0x25)) {
            run.checksumsSeenGood.insert(byte);
        }
    }
    return run;
}

// What the tool concluded against what the stick holds.
void CheckConclusion(World& world, const Stick& before, const Outcome& run) {
    sim::SimulatedStick& stick = world.platform().stick();
    const sim::AreaContent ef64 = stick.Ef64();
    const sim::AreaContent ef32 = stick.Ef32();
    if (before.newerLoader) {
        ASSERT_TRUE(ef32.verifies && ef32.header) << "the newer loader was overwritten";
        EXPECT_EQ(Bytes(*ef32.header, 11), kNewerLoader) << "the newer loader was downgraded";
    }
    if (run.passes > 0) {
        ASSERT_TRUE(ef64.verifies && ef64.header) << "PASS over EF64 that does not verify";
        EXPECT_EQ(Bytes(*ef64.header, 11), kFileVersion);
        EXPECT_TRUE(stick.Ef64InfoVerifies());
        EXPECT_FALSE(run.failShown);
    }
    if (run.checksumsSeenGood.count(0x58) != 0) {
        EXPECT_TRUE(ef64.verifies);
    }
    if (run.checksumsSeenGood.count(0x59) != 0) {
        EXPECT_TRUE(stick.Ef64InfoVerifies());
    }
    if (run.checksumsSeenGood.count(0x24) != 0) {
        ASSERT_TRUE(ef32.verifies && ef32.header) << "EF32_0 seen verified, but it is not";
        EXPECT_EQ(Bytes(*ef32.header, 7), (sim::Quad{7, 8, 9, 10}));
    }
    if (run.checksumsSeenGood.count(0x25) != 0) {
        EXPECT_TRUE(stick.Ef32InfoVerifies(0) && stick.Ef32InfoVerifies(1));
    }
    EXPECT_EQ(world.platform().openHandles(), 0);
    EXPECT_TRUE(world.platform().violations().empty());
}

TEST(LostAnswer, NoRunConcludesMoreThanTheStickHolds) {
    for (const Stick& before : kSticks) {
        for (const char* command : kCommands) {
            for (const auto& loss : kLosses) {
                for (int occurrence : {1, 2}) {
                    SCOPED_TRACE(std::string(before.name) + ", " + command + " " + loss.name +
                                 " at=" + std::to_string(occurrence));
                    std::ostringstream transcript;
                    World world(transcript);
                    world.platform().InjectFault(command, loss.kind, occurrence);
                    const Outcome run =
                        PlayUpdate(world, before, sim::BinxDefect::None, transcript);
                    CheckConclusion(world, before, run);
                    if (!loss.absorbed) {
                        continue;
                    }
                    // The retry meets the stick as the lost attempt left it: a program of
                    // the same data lands the same bytes, a checksum answers again, and a
                    // restart has already happened (the run does not look at its outcome).
                    EXPECT_EQ(run.passes, 1) << transcript.str();
                    EXPECT_EQ(world.platform().stick().code(), sim::StickCode::Application);
                }
            }
        }
    }
}

// A checksum the stick refuses stays refused when the refusal is lost: the retry meets
// the same verdict, and the file whose body is corrupt never passes.
TEST(LostAnswer, ALostRefusalIsRefusedAgain) {
    for (const Stick& before : kSticks) {
        for (const auto& loss : kLosses) {
            SCOPED_TRACE(std::string(before.name) + ", " + loss.name);
            std::ostringstream transcript;
            World world(transcript);
            world.platform().InjectFault("CHECKSUM_EF64_MAIN", loss.kind, 1);
            const Outcome run = PlayUpdate(world, before, sim::BinxDefect::CorruptBody, transcript);
            CheckConclusion(world, before, run);
            EXPECT_EQ(run.passes, 0);
            EXPECT_TRUE(run.failShown) << transcript.str();
            EXPECT_FALSE(world.platform().stick().Ef64().verifies);
        }
    }
}

}  // namespace
}  // namespace parvo::scenario

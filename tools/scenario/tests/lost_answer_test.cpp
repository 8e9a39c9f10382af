// Answers lost after the stick carried the command out, on every command of every run:
// the tool's conclusion is checked against what the simulated stick really holds. A PASS
// must mean verified flash holding the file; a checksum the tool saw pass must be one the
// stick still passes; one or two lost answers are absorbed by the retry.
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

const sim::StickCode kCodes[] = {sim::StickCode::Application, sim::StickCode::Ota,
                                 sim::StickCode::Protect, sim::StickCode::Mask0210};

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
Outcome PlayUpdate(World& world, sim::StickCode code, sim::BinxDefect defect,
                   std::ostringstream& transcript) {
    sim::SimulatedStick& stick = world.platform().AddStick(code);
    stick.SetEf64Firmware({{100, 1, 0, 0}, {1, 0, 0, 0}, "PARVO APP"});
    stick.EraseEf32();  // the application-code run rewrites it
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
void CheckConclusion(World& world, const Outcome& run) {
    sim::SimulatedStick& stick = world.platform().stick();
    const sim::AreaContent ef64 = stick.Ef64();
    const sim::AreaContent ef32 = stick.Ef32();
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
    for (const sim::StickCode code : kCodes) {
        for (const char* command : kCommands) {
            for (const auto& loss : kLosses) {
                for (int occurrence : {1, 2}) {
                    SCOPED_TRACE(std::string(sim::CodeName(code)) + ", " + command + " " +
                                 loss.name + " at=" + std::to_string(occurrence));
                    std::ostringstream transcript;
                    World world(transcript);
                    world.platform().InjectFault(command, loss.kind, occurrence);
                    const Outcome run = PlayUpdate(world, code, sim::BinxDefect::None, transcript);
                    CheckConclusion(world, run);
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
    for (const sim::StickCode code : kCodes) {
        for (const auto& loss : kLosses) {
            SCOPED_TRACE(std::string(sim::CodeName(code)) + ", " + loss.name);
            std::ostringstream transcript;
            World world(transcript);
            world.platform().InjectFault("CHECKSUM_EF64_MAIN", loss.kind, 1);
            const Outcome run = PlayUpdate(world, code, sim::BinxDefect::CorruptBody, transcript);
            CheckConclusion(world, run);
            EXPECT_EQ(run.passes, 0);
            EXPECT_TRUE(run.failShown) << transcript.str();
            EXPECT_FALSE(world.platform().stick().Ef64().verifies);
        }
    }
}

}  // namespace
}  // namespace parvo::scenario

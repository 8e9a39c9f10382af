// A seeded random soak: plugging, unplugging, restarts, faults and operator actions,
// with the state's ranges and the platform's invariants checked after every action.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "world.h"

namespace parvo::scenario {
namespace {

// pick(17) at the fault step indexes this table directly, so it must hold exactly 17 names.
const char* const kCommands[] = {"IDENTIFY",           "SELECT_KEY",        "EXECUTE",
                                 "READ_EF64_HEADER",   "READ_EF32_HEADER",  "LOAD_IMAGE_HEAD",
                                 "READ_IMAGE_HEADER",  "ERASE_EF64_MAIN",   "PROGRAM_EF64_MAIN",
                                 "CHECKSUM_EF64_MAIN", "PROGRAM_EF64_INFO", "CHECKSUM_EF64_INFO",
                                 "JUMP_EFLASH",        "PROGRAM_EF32_MAIN", "CHECKSUM_EF32_MAIN",
                                 "PROGRAM_EF32_INFO",  "CHECKSUM_EF32_INFO"};
// Indexed through std::size, so entries can be added without touching the pick.
const sim::FaultKind kFaults[] = {
    sim::FaultKind::Fail1,          sim::FaultKind::Fail3,   sim::FaultKind::FailAlways,
    sim::FaultKind::CheckCondition, sim::FaultKind::Timeout, sim::FaultKind::Vanish,
    sim::FaultKind::CorruptHeader,  sim::FaultKind::Lost1,   sim::FaultKind::Lost3};
const sim::StickCode kCodes[] = {sim::StickCode::Application, sim::StickCode::Ota,
                                 sim::StickCode::Protect, sim::StickCode::Mask0210,
                                 sim::StickCode::Mask0110};

// Assertions here return only from this helper; the main loop checks HasFatalFailure after each
// call.
void CheckInvariants(World& world, const char* after) {
    const UpdaterState& s = world.dialog().state;
    SCOPED_TRACE(after);
    ASSERT_GE(s.autoUpdateCountdown, 0);
    ASSERT_LE(s.autoUpdateCountdown, 2);
    ASSERT_LE(s.resultHoldTicks, 3);
    ASSERT_GE(s.maskProbeTicks, 0);
    ASSERT_LE(s.maskProbeTicks, 5);
    ASSERT_GE(s.detectTicks, 0);
    ASSERT_LE(s.detectTicks, 10);
    // Once EF32 has a known state, EF64 must already be old, current or new.
    if (s.ef32State != EF32_UNKNOWN) {
        ASSERT_TRUE(s.ef64State == EF64_OLD || s.ef64State == EF64_CURRENT ||
                    s.ef64State == EF64_NEW);
    }
    if (s.deviceReady) {
        ASSERT_TRUE(s.deviceMode == MODE_PROTECT_CODE || s.deviceMode == MODE_APP_OTA_CODE ||
                    s.deviceMode == MODE_MASK_CODE);
    }
    // Every handle that a handler opens must be closed before control returns to the test,
    // including inside a message box.
    ASSERT_EQ(world.platform().openHandles(), 0) << "a handle outlived its handler";
    // front() is reached only when the assertion fails, so the list is non-empty there.
    ASSERT_TRUE(world.platform().violations().empty()) << world.platform().violations().front();
}

TEST(Soak, RandomFieldLifeKeepsEveryInvariant) {
    int totalPasses = 0;
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        // The seeded Mersenne Twister modulo n gives 0 to n-1, and the same seed replays the same
        // actions.
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        std::ostringstream transcript;
        World world(transcript);
        // Seeds 1 and 3 give 0x0A81 as the second argument and seed 2 gives 0x2175, so both values
        // are run.
        sim::SimulatedStick& stick =
            world.platform().AddStick(kCodes[pick(5)], seed % 2 ? 0x0A81 : 0x2175);
        stick.SetEf64Firmware({{100, 1, 0, 0}, {1, 0, 0, 0}, "PARVO APP"});
        world.platform().AddUsbDisk(0x0781, 0x5581, "OTHER");
        // The stick's vendor with a product ID of no code: never to get a vendor command.
        world.platform().AddUsbDisk(0x0A81, 0x1234, "LOOKALIKE");
        world.platform().AddOtherDisk();
        const std::vector<std::pair<std::string, sim::Quad>> good = {{"new.binx", {100, 2, 0, 0}},
                                                                     {"old.binx", {100, 0, 5, 0}}};
        for (const auto& [name, version] : good) {
            world.AddFile(name, {sim::MakeBinx({version, {1, 0, 0, 0}, "PARVO APP"})});
        }
        world.AddFile("short.binx", {sim::MakeBinx({}, sim::BinxDefect::Short)});
        world.AddFile("major99.binx", {sim::MakeBinx({{99, 0, 0, 0}, {1, 0, 0, 0}, "X"})});
        world.AddFile("corrupt.binx", {sim::MakeBinx({{100, 3, 0, 0}, {1, 0, 0, 0}, "C"},
                                                     sim::BinxDefect::CorruptBody)});
        // When pick(7) gives 6 the Browse gets no name, as a cancelled chooser does; missing.binx
        // names no added file.
        const std::string names[] = {"new.binx",     "old.binx",     "short.binx",
                                     "major99.binx", "corrupt.binx", "missing.binx"};

        // A PASS must mean the stick's EF64 really verifies and holds the chosen file.
        int passes = 0;
        // Runs on each PASS picture. An ASSERT here leaves only the lambda, and the
        // HasFatalFailure check after the action then ends the test.
        world.OnPass([&] {
            ++passes;
            const sim::AreaContent ef64 = world.platform().stick().Ef64();
            ASSERT_TRUE(ef64.verifies && ef64.header);
            ASSERT_TRUE(world.platform().stick().Ef64InfoVerifies());
            const std::string& chosen = world.dialog().state.fileNameText;
            // Only the two good files have a known version to compare, at header offset 11; any
            // other chosen name skips that check.
            for (const auto& [name, version] : good) {
                if (name == chosen) {
                    ASSERT_TRUE(
                        std::equal(version.begin(), version.end(), ef64.header->begin() + 11));
                }
            }
        });
        // Inside a box its own loop delivers ticks and device changes; the operator cannot
        // reach the dialog's buttons, and tries anyway.
        world.SetBoxLoop([&] {
            // Zero to two actions happen per box. Update presses are refused while the box is
            // open, but ticks and other devices' changes still go through.
            for (int n = pick(3); n > 0; --n) {
                switch (pick(4)) {
                    case 0:
                        world.OtherDeviceChange(pick(2) ? kDeviceArrival : kDeviceRemoveComplete);
                        break;
                    case 1:
                        world.PressUpdate();
                        break;
                    default:
                        world.Tick();
                }
                CheckInvariants(world, "an action inside a message box");
            }
            world.Dismiss();
        });
        world.Start();
        // Of 100, the draws give 70 ticks, 6 browses, 8 Update presses, 4 plugs or unplugs, 5
        // faults, 1 notification switch, 2 other-device changes, 1 restart, 1 system command and 2
        // ticks that empty the transcript.
        for (int step = 0; step < 2500; ++step) {
            const int action = pick(100);
            if (action < 70) {
                world.Tick();
            } else if (action < 76) {
                const int n = pick(7);
                if (n == 6) {
                    world.Browse(nullptr);
                } else {
                    world.Browse(&names[n]);
                }
            } else if (action < 84) {
                world.PressUpdate();
            } else if (action < 88) {
                // Two times in three the change is announced to the tool.
                world.platform().StickPlugged() ? world.Unplug(pick(3) != 0)
                                                : world.Plug(pick(3) != 0);
            } else if (action < 93) {
                // The third argument is 1 or 2, the occurrence the fault is set for.
                world.platform().InjectFault(kCommands[pick(17)],
                                             kFaults[pick(static_cast<int>(std::size(kFaults)))],
                                             1 + pick(2));
            } else if (action < 94) {
                world.platform().SetRestartNotifications(pick(4) != 0);
            } else if (action < 96) {
                world.OtherDeviceChange(pick(2) ? kDeviceArrival : kDeviceRemoveComplete);
            } else if (action < 97) {
                world.Restart(pick(3) != 0);
            } else if (action < 98) {
                world.SysCommand(pick(2) ? kSysCommandAbout : kSysCommandHelp);
            } else {
                world.Tick();
                // This test never reads the transcript, so emptying it only stops the stream from
                // growing over 2500 steps.
                transcript.str("");
            }
            CheckInvariants(world, "a random action");
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
        // A fatal failure returns from the whole test before this line, so only seeds that
        // completed add their passes.
        totalPasses += passes;
    }
    // Otherwise the check on every PASS above would have checked nothing.
    EXPECT_GT(totalPasses, 0);
}

}  // namespace
}  // namespace parvo::scenario

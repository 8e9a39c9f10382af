/*
 * Drives single dialog handlers on a fresh test::FakeDialog and checks the recorded control events
 * and the state left behind. It covers start-up with and without one image, Browse chosen or
 * cancelled, how system commands are routed, and device changes. Each variant runs on its own
 * fake, named by SCOPED_TRACE.
 */
#include <gtest/gtest.h>

#include "fake_platform.h"

namespace parvo {
namespace {

using Events = std::vector<std::string>;

TEST(OnInitDialog, DetectsLoadsImagesAndStartsTheTimer) {
    static const std::uint8_t bytes[1] = {0};
    const ResourceResult loaded{ResourceLookup::Loaded, bytes};
    for (bool imagesPresent : {true, false}) {
        SCOPED_TRACE(imagesPresent ? "all images" : "image 156 missing");
        test::FakeDialog f;
        f.disks.disks = {{"/d/m", "USBSTOR\\Disk", "USB\\VID_0A81&PID_0320\\S", "1-1"}};
        // Resources 134, 138 and 161 always load, but 156 loads only in the first pass, so the
        // second pass shows start-up when that one lookup fails.
        f.resources.results = {{134, loaded}, {138, loaded}, {161, loaded}};
        if (imagesPresent) {
            f.resources.results[156] = loaded;
        }
        f.dlg.state.autoUpdateCountdown = 2;
        f.dlg.state.restartPending = true;
        EXPECT_TRUE(f.dlg.OnInitDialog());
        const Events start = {"picture 135", "progress 0", "button off"};
        Events expected = start;
        if (imagesPresent) {
            expected.insert(expected.end(), {"diagnostics off", "fit window", "timer"});
        } else {
            // With 156 missing, start-up ends in a message box after the first three events, so
            // the diagnostics, window fit and timer events never come.
            expected.push_back("box findresource");
        }
        EXPECT_EQ(f.controls.events, expected);
        const UpdaterState& s = f.dlg.state;
        EXPECT_EQ(s.deviceMode, MODE_MASK_CODE);
        EXPECT_FALSE(s.deviceReady);
        EXPECT_EQ(s.autoUpdateCountdown, 0);
        // A stick in mask mode at start-up is probed at the second tick.
        EXPECT_EQ(s.maskProbeTicks, imagesPresent ? 3 : 0);
        // The full start-up clears restartPending, while the early end on the missing image leaves
        // it true as set above.
        EXPECT_EQ(s.restartPending, !imagesPresent);
        EXPECT_EQ(f.LogLines().back(), "USB device not found!");
    }
}

TEST(OnBnClickedBrowse, ResetsTheClassificationsAlsoWhenCancelled) {
    for (bool chosen : {true, false}) {
        SCOPED_TRACE(chosen ? "file chosen" : "cancelled");
        test::FakeDialog f;
        f.dlg.SetFilePathText("/old.binx");
        f.dlg.state.fileSelected = true;
        f.dlg.state.ef64State = EF64_CURRENT;
        f.dlg.state.ef32State = EF32_OLD;
        if (chosen) {
            f.controls.chosen = "/home/tech/fw 2.BINX";
        }
        f.dlg.OnBnClickedBrowse();
        // A cancelled file dialog keeps the old path and fileSelected, yet both classifications
        // are still reset to unknown.
        EXPECT_EQ(f.dlg.state.fileNameText, chosen ? "/home/tech/fw 2.BINX" : "/old.binx");
        EXPECT_TRUE(f.dlg.state.fileSelected);
        EXPECT_EQ(f.dlg.state.ef64State, EF64_UNKNOWN);
        EXPECT_EQ(f.dlg.state.ef32State, EF32_UNKNOWN);
    }
}

// Ids 16 to 31 open About except 17, which opens Help, so Help must be matched first. Ids 15, 32
// and 0xF060 go to the default handler, which records the id in decimal.
TEST(OnSysCommand, HelpIsTestedBeforeAbout) {
    const struct {
        unsigned id;
        const char* event;
    } cases[] = {{16, "about"},
                 {17, "help"},
                 {18, "about"},
                 {31, "about"},
                 {32, "default 32"},
                 {15, "default 15"},
                 {0xF060, "default 61536"}};
    for (const auto& c : cases) {
        test::FakeDialog f;
        f.dlg.OnSysCommand(c.id, 0);
        EXPECT_EQ(f.controls.events, Events{c.event}) << c.id;
    }
}

TEST(OnDeviceChange, ReDetectsAndForgetsTheClassificationsOnArrivalAndRemovalOnly) {
    for (unsigned event : {0x8000u, 0x8004u, 0x0007u, 0x8003u}) {
        SCOPED_TRACE(event);
        test::FakeDialog f;
        // Only these two events re-detect the stick: they drop readiness, mask0210 and both
        // classifications, and turn the button off. The other two events leave the state
        // untouched.
        const bool handled = event == 0x8000 || event == 0x8004;
        UpdaterState& s = f.dlg.state;
        s.deviceReady = true;
        s.mask0210 = true;
        s.ef64State = EF64_OLD;
        s.ef32State = EF32_NEW;
        s.fileSelected = true;
        s.restartPending = true;
        s.autoUpdateCountdown = 2;
        s.detectTicks = 4;
        s.resultHoldTicks = 2;
        EXPECT_TRUE(f.dlg.OnDeviceChange(event, 0));
        EXPECT_EQ(s.deviceReady, !handled);
        EXPECT_EQ(s.mask0210, !handled);
        EXPECT_EQ(s.ef64State, handled ? EF64_UNKNOWN : EF64_OLD);
        EXPECT_EQ(s.ef32State, handled ? EF32_UNKNOWN : EF32_NEW);
        EXPECT_EQ(f.controls.events, handled ? Events{"button off"} : Events{});
        EXPECT_TRUE(s.fileSelected && s.restartPending);
        // Every event leaves the counters set above untouched, so they still sum to 2 + 4 + 2.
        EXPECT_EQ(s.autoUpdateCountdown + s.detectTicks + s.resultHoldTicks, 8);
    }
}

}  // namespace
}  // namespace parvo

/*
 * Tests the dialog's activity log, its progress and status picture, and the starting values of its
 * state. Each test runs on a fresh test::FakeDialog, whose fake controls record what the view was
 * told.
 */
#include <gtest/gtest.h>

#include "fake_platform.h"

namespace parvo {
namespace {

TEST(ActivityLog, KeepsEveryLineWithItsBreakAndTellsTheViewOnlyTheNewLine) {
    test::FakeDialog f;
    f.dlg.AppendLog("first");
    f.dlg.AppendLog("");
    f.dlg.AppendLog("\r");
    // Each appended line gets its own \r\n, even an empty line or one already ending in \r, so
    // "first", "" and "\r" give first\r\n, then \r\n, then \r\r\n.
    EXPECT_EQ(f.dlg.LogText(), "first\r\n\r\n\r\r\n");
    EXPECT_EQ(f.controls.shownLog, f.dlg.LogText());

    f.dlg.ClearLog();
    f.dlg.AppendLog("after");
    EXPECT_EQ(f.dlg.LogText(), "after\r\n");
    EXPECT_EQ(f.controls.shownLog, "after\r\n");
}

TEST(StatusDisplay, ProgressStepsUpAndResetsAndPictureIsRecorded) {
    test::FakeDialog f;
    for (int i = 0; i < 9; ++i) {
        f.dlg.StepProgress();
    }
    EXPECT_EQ(f.dlg.state.progressPosition, 9);  // shown full by the view above 7
    f.dlg.ResetProgress();
    f.dlg.SetStatusPicture(PICTURE_PASS);
    EXPECT_EQ(f.dlg.state.progressPosition, 0);
    EXPECT_EQ(f.dlg.state.statusPicture, PICTURE_PASS);
    EXPECT_EQ(f.controls.events.back(), "picture 137");
    // The nine steps record events 0 to 8, and the ninth is "progress 9". The reset is the tenth
    // event, and the picture event comes last.
    EXPECT_EQ(f.controls.events[8], "progress 9");
    EXPECT_EQ(f.controls.events[9], "progress 0");
}

TEST(UpdaterState, StartsWithTheDocumentedValues) {
    const UpdaterState s;
    EXPECT_TRUE(s.devicePath.empty());
    DevicePath path;
    path = "/dev/disk/by-diskseq/16";
    EXPECT_EQ(path, "/dev/disk/by-diskseq/16");
    path = std::string(255, 'p');
    // A 255-character path does not fit DevicePath, so the assignment leaves the path empty.
    EXPECT_TRUE(path.empty()) << "a path that does not fit is dropped, never cut";
    EXPECT_EQ(s.deviceMode, MODE_NONE);
    EXPECT_FALSE(s.deviceReady || s.applicationCode || s.mask0210 || s.fileSelected ||
                 s.restartPending || s.updateButtonEnabled);
    EXPECT_EQ(s.ef64State, EF64_UNKNOWN);
    EXPECT_EQ(s.ef32State, EF32_UNKNOWN);
    EXPECT_EQ(s.autoUpdateCountdown + s.maskProbeTicks + s.detectTicks + s.resultHoldTicks, 0);
    // The transfer buffer starts at its full size with every byte zero.
    EXPECT_EQ(s.transferBuffer.size(), 66048u);
    for (std::uint8_t b : s.transferBuffer) {
        ASSERT_EQ(b, 0);
    }
}

}  // namespace
}  // namespace parvo

// The Update F/W button's tooltip: what it says in each state, and that it follows an
// update's ending at once rather than showing the countdown's words over the result.
#include <gtest/gtest.h>

#include "app/open_refusal_advice.h"
#include "app/update_button_hint.h"
#include "fake_platform.h"

namespace parvo {
namespace {

constexpr std::string_view kGoesOn = "The update goes on by itself once the stick has restarted.";
constexpr std::string_view kAfterPass =
    "The stick restarts into its new firmware and is found again by itself.";
constexpr std::string_view kAfterFail =
    "The stick is looked for again by itself; if it is not found within ten seconds, unplug it "
    "and plug it in again.";

// A stick in application code, ready, with its file chosen and the button disabled.
UpdaterState ReadyState() {
    UpdaterState s;
    s.devicePath = "/d/stick";
    s.deviceMode = MODE_APP_OTA_CODE;
    s.deviceReady = true;
    s.applicationCode = true;
    s.fileSelected = true;
    return s;
}

TEST(UpdateButtonHint, SaysWhatIsTrueInEachState) {
    const struct {
        const char* name;
        void (*change)(UpdaterState&);
        std::string_view hint;
    } cases[] = {
        {"enabled", [](UpdaterState& s) { s.updateButtonEnabled = true; }, ""},
        {"checks still running", [](UpdaterState&) {},
         "The stick and the chosen file are being checked."},
        {"no file", [](UpdaterState& s) { s.fileSelected = false; },
         "Choose a firmware file (*.binx) with Browse first."},
        {"update running", [](UpdaterState& s) { s.updateRunning = true; },
         "An update is under way: do not unplug the stick."},
        {"handed over, waiting for the restart",
         [](UpdaterState& s) {
             s.restartPending = true;
             s.deviceReady = false;
         },
         kGoesOn},
        {"counting down to the press", [](UpdaterState& s) { s.autoUpdateCountdown = 2; }, kGoesOn},
        {"PASS held, stick restarting",
         [](UpdaterState& s) {
             s.deviceReady = false;
             s.statusPicture = PICTURE_PASS;
             s.resultHoldTicks = 3;
         },
         kAfterPass},
        {"FAIL held, stick not looked for yet",
         [](UpdaterState& s) {
             s.deviceReady = false;
             s.statusPicture = PICTURE_FAIL;
             s.resultHoldTicks = 2;
         },
         kAfterFail},
        {"after the hold, not looked for yet", [](UpdaterState& s) { s.deviceReady = false; },
         kAfterFail},
        {"no stick at all",
         [](UpdaterState& s) {
             s.deviceReady = false;
             s.deviceMode = MODE_NONE;
             s.devicePath = std::string_view();
         },
         "No Parvo stick found: plug the stick in."},
        {"mask code, not yet identified",
         [](UpdaterState& s) {
             s.deviceReady = false;
             s.deviceMode = MODE_MASK_CODE;
         },
         "The stick runs its mask code and is being identified."},
        {"access refused",
         [](UpdaterState& s) {
             s.deviceReady = false;
             s.stickRefusal = OpenError::PermissionDenied;
         },
         test::kLinuxRefusalWords.permissionDenied},
        {"held by another program",
         [](UpdaterState& s) {
             s.deviceReady = false;
             s.stickRefusal = OpenError::Busy;
         },
         test::kLinuxRefusalWords.busy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterState s = ReadyState();
        c.change(s);
        EXPECT_EQ(UpdateButtonHint(s, test::kLinuxRefusalWords), c.hint);
    }
}

// The press the countdown posts runs with the button disabled under the countdown's hint;
// its ending replaces the hint before any later tick, and what follows keeps it true.
TEST(UpdateButtonHint, FollowsTheEndingOfAPostedPress) {
    static const std::vector<std::uint8_t> ef64Info(768, 0x64), ota(kBinxFileSize, 0x0A);
    for (const bool pass : {true, false}) {
        SCOPED_TRACE(pass ? "PASS" : "FAIL");
        test::FakeDialog f;
        UpdaterState& s = f.dlg.state;
        s = ReadyState();
        s.applicationCode = false;  // back in its OTA code after the hand-over
        s.fileNameText = "/fw.binx";
        s.ef64InfoImage = ef64Info;
        s.otaImage = ota;
        if (pass) {
            f.files.files["/fw.binx"] = std::vector<std::uint8_t>(kBinxFileSize, 1);
        }
        s.autoUpdateCountdown = 1;
        f.dlg.EnableUpdateButton(false);
        ASSERT_EQ(f.controls.buttonHint, kGoesOn);

        // The tick that ends the countdown posts the press, which then runs.
        s.autoUpdateCountdown = 0;
        s.updateRunning = true;
        f.dlg.OnBnClickedUpdate();
        ASSERT_EQ(s.statusPicture, pass ? PICTURE_PASS : PICTURE_FAIL) << f.dlg.LogText();
        EXPECT_EQ(f.controls.buttonHint, pass ? kAfterPass : kAfterFail);

        // The stick leaves (restarting, or pulled): nothing there.
        f.disks.disks.clear();
        f.dlg.OnDeviceChange(kDeviceRemoveComplete, 0);
        EXPECT_EQ(f.controls.buttonHint, "No Parvo stick found: plug the stick in.");
        for (int tick = 0; tick < 4; ++tick) {
            f.dlg.OnTimer(1);
        }
        EXPECT_EQ(f.controls.buttonHint, "No Parvo stick found: plug the stick in.");
    }
}

}  // namespace
}  // namespace parvo

#include <gtest/gtest.h>

#include "device/open_stick.h"
#include "fake_platform.h"
#include "firmware/version_checks.h"

namespace parvo {
namespace {

using test::FakeDialog;
using test::Lines;

const DiskRecord kApplicationStick = {"/d/stick", "USBSTOR\\Disk", "USB\\VID_0A81&PID_5001\\S",
                                      "1-1"};

// A dialog whose stick runs application code and whose file is chosen and of the right size.
void ReadyForUpdate(FakeDialog& f) {
    f.disks.disks = {kApplicationStick};
    f.files.files["/fw.binx"] = std::vector<std::uint8_t>(kBinxFileSize, 1);
    UpdaterState& s = f.dlg.state;
    s.fileNameText = "/fw.binx";
    s.fileSelected = true;
    s.devicePath = "/d/stick";
    s.deviceMode = MODE_APP_OTA_CODE;
    s.deviceReady = true;
    s.applicationCode = true;
    s.ef64State = EF64_OLD;
    s.ef32State = EF32_CURRENT;
}

// What only reads leaves a mounted volume be; what erases, programs or restarts the stick
// claims all of it.
TEST(OpenAccess, EachOperationOpensTheStickWithItsOwnAccess) {
    const struct {
        const char* name;
        void (*run)(COrlimbISPDlg&);
        OpenAccess access;
    } cases[] = {
        {"detection", [](COrlimbISPDlg& d) { d.Detect(); }, OpenAccess::Query},
        {"mask-code probe", [](COrlimbISPDlg& d) { ProbeMaskCode(d); }, OpenAccess::Query},
        {"EF64 check", [](COrlimbISPDlg& d) { Check_Application_Version(d); }, OpenAccess::Query},
        {"EF32_0 check", [](COrlimbISPDlg& d) { Check_OTA_Version_at_Application(d); },
         OpenAccess::Query},
        {"Update F/W", [](COrlimbISPDlg& d) { d.OnBnClickedUpdate(); }, OpenAccess::Claim},
        {"TEST", [](COrlimbISPDlg& d) { d.OnBnClickedTest(); }, OpenAccess::Claim},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDialog f;
        ReadyForUpdate(f);
        c.run(f.dlg);
        ASSERT_FALSE(f.devices.accesses.empty());
        EXPECT_EQ(f.devices.accesses, std::vector<OpenAccess>(f.devices.accesses.size(), c.access));
    }
}

// A volume the platform could not unmount: nothing reaches the stick, the run ends as a
// failed open ends, and once everything is final a box says where the volume is.
TEST(OpenAccess, AVolumeThatStaysMountedStopsUpdateAndTestBeforeAnyCommand) {
    const OpenFailure mounted{OpenError::Mounted, "/media/tech/PARVO",
                              "Error unmounting /dev/sda1: target is busy"};
    const std::string box =
        "box The stick's volume at /media/tech/PARVO is in use and could not be unmounted: "
        "Error unmounting /dev/sda1: target is busy.\r\n\r\nNothing was sent to the stick. "
        "Close every file and window open on the volume, or eject it in the file manager, "
        "then press Update F/W again.";
    const struct {
        const char* name;
        void (*press)(COrlimbISPDlg&);
        Lines lines;
    } cases[] = {
        {"Update F/W",
         [](COrlimbISPDlg& d) { d.OnBnClickedUpdate(); },
         {"Open USB device failed.", "Updat FW.... FAIL !!"}},
        {"TEST",
         [](COrlimbISPDlg& d) { d.OnBnClickedTest(); },
         {"Open USB device failed.", "Updat FW.... FAIL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDialog f;
        ReadyForUpdate(f);
        f.dlg.state.autoUpdateCountdown = 1;
        f.devices.claimRefusal = mounted;
        bool finalBeforeBox = false;
        f.controls.onMessageBox = [&] {
            const UpdaterState& s = f.dlg.state;
            finalBeforeBox = s.statusPicture == PICTURE_FAIL && s.autoUpdateCountdown == 0 &&
                             !s.restartPending && f.devices.openCount == 0;
        };
        c.press(f.dlg);
        EXPECT_TRUE(f.devices.requests.empty());
        EXPECT_EQ(f.LogLines(), c.lines);
        ASSERT_FALSE(f.controls.events.empty());
        EXPECT_EQ(f.controls.events.back(), box);
        EXPECT_TRUE(finalBeforeBox);
    }
}

TEST(OpenAccess, TheAdviceNamesWhatTheOperatorCanDoAndNothingElse) {
    // The remedy for these two is the platform's, and so are the words.
    const OpenRefusalWords words{"Ask for the stick's rights.", "Close the other program."};
    EXPECT_EQ(OpenRefusalAdvice({OpenError::PermissionDenied, {}, {}}, words),
              "Ask for the stick's rights.");
    EXPECT_EQ(OpenRefusalAdvice({OpenError::Busy, {}, {}}, words), "Close the other program.");
    // Without the system's reason the sentence still ends once.
    EXPECT_EQ(OpenRefusalAdvice({OpenError::Mounted, "/media/u/V", {}}, words).substr(0, 70),
              "The stick's volume at /media/u/V is in use and could not be unmounted.");
    for (OpenError silent : {OpenError::None, OpenError::NotFound, OpenError::Other}) {
        EXPECT_EQ(OpenRefusalAdvice({silent, {}, {}}, words), "");
    }
}

// What the system stacked on the stick is named with why it stayed; what could not be read
// is said as such, never as another program's hold.
TEST(OpenAccess, TheAdviceNamesWhatHoldsTheStick) {
    const struct {
        const char* name;
        OpenFailure failure;
        std::string box;
    } cases[] = {
        {"a holder that stayed",
         {OpenError::Held, "", "Not authorized to perform operation", "the loop device /dev/loop0"},
         "The stick is held by the loop device /dev/loop0 and could not be released: Not "
         "authorized to perform operation.\r\n\r\nNothing was sent to the stick. Once that no "
         "longer holds it (eject the stick's volumes in the file manager, or release it in a "
         "disk utility), press Update F/W again."},
        {"what holds it could not be read",
         {OpenError::Held, "",
          "the mount table /proc/self/mountinfo cannot be read: Permission denied"},
         "What holds the stick could not be found out: the mount table /proc/self/mountinfo "
         "cannot be read: Permission denied.\r\n\r\nNothing was sent to the stick: it is not "
         "taken while anything may still use it. Press Update F/W again; should this stay, tell "
         "the support desk."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OpenRefusalAdvice(c.failure, test::kLinuxRefusalWords), c.box);
    }
}

// A volume's label (its mount point's last part), a device-mapper name and the system's
// message are anyone's to choose: a line break in one must not start a line of its own in
// the box, nor anything else of the terminal's reach it.
TEST(OpenAccess, TheAdviceShowsTheSystemsNamesEscaped) {
    const std::string forged = "\r\nUpdat FW.... PASS !!\x1b[2J";
    const std::string shown = "\\x0D\\x0AUpdat FW.... PASS !!\\x1B[2J";
    EXPECT_EQ(OpenRefusalAdvice({OpenError::Mounted, "/media/u/A" + forged,
                                 "Error unmounting /media/u/A" + forged},
                                test::kLinuxRefusalWords),
              "The stick's volume at /media/u/A" + shown +
                  " is in use and could not be unmounted: Error unmounting /media/u/A" + shown +
                  ".\r\n\r\nNothing was sent to the stick. Close every file and window open on "
                  "the volume, or eject it in the file manager, then press Update F/W again.");
    EXPECT_EQ(OpenRefusalAdvice({OpenError::Held, "", "busy" + forged,
                                 "the LVM volume /dev/dm-0 (vg" + forged + ")"},
                                test::kLinuxRefusalWords),
              "The stick is held by the LVM volume /dev/dm-0 (vg" + shown +
                  ") and could not be released: busy" + shown +
                  ".\r\n\r\nNothing was sent to the stick. Once that no longer holds it (eject "
                  "the stick's volumes in the file manager, or release it in a disk utility), "
                  "press Update F/W again.");
}

int Boxes(const FakeDialog& f) {
    return static_cast<int>(
        std::count_if(f.controls.events.begin(), f.controls.events.end(),
                      [](const std::string& e) { return e.starts_with("box"); }));
}

// The operator learns at the stick's arrival why it cannot be used, once for that
// arrival, however many detections see the same refusal; a new arrival is told again.
TEST(StickRefusal, IsToldOncePerArrivalWithoutAnyPress) {
    FakeDialog f;
    f.dlg.state.fileSelected = true;
    f.disks.disks = {kApplicationStick};
    f.devices.refusedWith["/d/stick"] = OpenError::PermissionDenied;
    f.dlg.OnDeviceChange(kDeviceArrival, 0);
    ASSERT_EQ(Boxes(f), 1);
    EXPECT_EQ(f.controls.events.back(),
              "box " + std::string(test::kLinuxRefusalWords.permissionDenied));
    EXPECT_EQ(f.controls.buttonHint, test::kLinuxRefusalWords.permissionDenied);
    EXPECT_FALSE(f.dlg.state.updateButtonEnabled);

    for (int tick = 0; tick < 25; ++tick) {  // two periodic detections
        f.dlg.OnTimer(1);
    }
    f.dlg.OnDeviceChange(kDeviceArrival, 0);  // another device's arrival
    EXPECT_EQ(Boxes(f), 1);

    // Unplugged: nothing to tell. Plugged again, as a new attachment held elsewhere.
    f.disks.disks.clear();
    f.dlg.OnDeviceChange(kDeviceRemoveComplete, 0);
    EXPECT_EQ(f.controls.buttonHint, "No Parvo stick found: plug the stick in.");
    f.disks.disks = {{"/d/stick2", "USBSTOR\\Disk", "USB\\VID_0A81&PID_5001\\S", "1-1"}};
    f.devices.refusedWith["/d/stick2"] = OpenError::Busy;
    f.dlg.OnDeviceChange(kDeviceArrival, 0);
    ASSERT_EQ(Boxes(f), 2);
    EXPECT_EQ(f.controls.events.back(), "box " + std::string(test::kLinuxRefusalWords.busy));

    // Let go by the other program: found at the next periodic detection, and enabled.
    f.devices.refusedWith.clear();
    for (int tick = 0; tick < 11; ++tick) {
        f.dlg.OnTimer(1);
    }
    EXPECT_TRUE(f.dlg.state.deviceReady);
    EXPECT_EQ(Boxes(f), 2);
    EXPECT_EQ(f.controls.buttonHint, "");
}

TEST(StickRefusal, AStickThatLeftOrIsNotYetSetUpIsNoRefusal) {
    for (OpenError error : {OpenError::NotFound, OpenError::Other}) {
        FakeDialog f;
        f.disks.disks = {kApplicationStick};
        f.devices.refusedWith["/d/stick"] = error;
        f.dlg.OnDeviceChange(kDeviceArrival, 0);
        EXPECT_EQ(Boxes(f), 0);
        EXPECT_EQ(f.controls.buttonHint, "No Parvo stick found: plug the stick in.");
    }
}

// A refusal only the operator can lift is told in the platform's words wherever it is
// told: the arrival's box, the log and the button's tooltip, and the boxes of the presses
// that claim the stick.
TEST(StickRefusal, IsToldInThePlatformsWords) {
    const OpenRefusalWords words{"Run the tool as a member of the stick's group.",
                                 "Another program has the stick open."};
    FakeDialog f;
    f.devices.refusalWords = words;
    f.disks.disks = {kApplicationStick};
    f.devices.refusedWith["/d/stick"] = OpenError::PermissionDenied;
    f.dlg.OnDeviceChange(kDeviceArrival, 0);
    EXPECT_EQ(f.LogLines(), (Lines{"VID:0A81 PID:5001", "SN:S", "Open N-TORVA USB device failed.",
                                   std::string(words.permissionDenied), "USB device not found!"}));
    EXPECT_EQ(f.controls.events.back(), "box " + std::string(words.permissionDenied));
    EXPECT_EQ(f.controls.buttonHint, words.permissionDenied);

    for (void (*press)(COrlimbISPDlg&) : {+[](COrlimbISPDlg& d) { d.OnBnClickedUpdate(); },
                                          +[](COrlimbISPDlg& d) { d.OnBnClickedTest(); }}) {
        FakeDialog g;
        g.devices.refusalWords = words;
        ReadyForUpdate(g);
        g.devices.refusedWith["/d/stick"] = OpenError::Busy;
        press(g.dlg);
        EXPECT_EQ(g.controls.events.back(), "box " + std::string(words.busy));
    }
}

// Inside a box the tool may itself hold the stick (a refused mode keeps it until the box
// closes): a detection that meets its own handle must not blame another program.
TEST(StickRefusal, TheToolsOwnHandleIsNoOtherProgram) {
    FakeDialog f;
    ReadyForUpdate(f);
    f.dlg.state.deviceMode = MODE_MASK_CODE;  // refused without mask code 0210
    f.controls.onMessageBox = [&] {
        f.controls.onMessageBox = nullptr;
        f.dlg.OnDeviceChange(kDeviceArrival, 0);
        for (int tick = 0; tick < 11; ++tick) {
            f.dlg.OnTimer(1);
        }
    };
    f.dlg.OnBnClickedUpdate();
    EXPECT_EQ(Boxes(f), 1);
    f.dlg.OnTimer(1);
    EXPECT_EQ(Boxes(f), 1);
}

TEST(UpdateButtonHint, SaysWhyTheButtonIsDisabled) {
    FakeDialog f;
    ReadyForUpdate(f);
    f.dlg.state.applicationCode = false;  // OTA code: no checks stand between
    f.dlg.state.fileSelected = false;
    f.dlg.OnTimer(1);
    EXPECT_FALSE(f.dlg.state.updateButtonEnabled);
    EXPECT_EQ(f.controls.buttonHint, "Choose a firmware file (*.binx) with Browse first.");

    f.controls.chosen = "/fw.binx";
    f.dlg.OnBnClickedBrowse();
    f.dlg.OnTimer(1);
    EXPECT_TRUE(f.dlg.state.updateButtonEnabled);
    EXPECT_EQ(f.controls.buttonHint, "");

    // Back from a hand-over: the button waits for the posted Update, and says so.
    f.dlg.state.restartPending = true;
    f.dlg.OnTimer(1);
    EXPECT_FALSE(f.dlg.state.updateButtonEnabled);
    EXPECT_EQ(f.controls.buttonHint, "The update goes on by itself once the stick has restarted.");

    FakeDialog m;
    m.disks.disks = {{"/d/m", "USBSTOR\\Disk", "USB\\VID_0A81&PID_0320\\S", "1-1"}};
    m.dlg.OnDeviceChange(kDeviceArrival, 0);
    EXPECT_EQ(m.controls.buttonHint, "The stick runs its mask code and is being identified.");
}

}  // namespace
}  // namespace parvo

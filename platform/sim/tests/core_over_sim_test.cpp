// The core's detection and programming runs against the simulated machine.
#include <gtest/gtest.h>

#include "device/device_handle.h"
#include "device/usb_found.h"
#include "expected_runs.h"
#include "firmware/embedded_images.h"
#include "programming/sequences.h"
#include "sim_dialog.h"
#include "stick_exchange.h"

namespace parvo::sim::test {
namespace {

using Strings = std::vector<std::string>;

// The plain disk and another vendor's USB disk are enumerated first. The expected log shows that
// the other USB disk's IDs are logged too, yet only the 0A81:5001 stick is opened and chosen.
TEST(CoreOverSim, UsbFoundPicksTheStickAmongOtherDisks) {
    SimDialog d;
    d.platform.AddOtherDisk();
    d.platform.AddUsbDisk(0x0781, 0x5567, "4C530001");
    d.platform.AddStick(StickCode::Application);
    EXPECT_EQ(USBFound(d.dlg), MODE_APP_OTA_CODE);
    EXPECT_EQ(d.LogLines(),
              (Strings{"VID:0781 PID:5567", "SN:4C530001", "VID:0A81 PID:5001", "SN:PARVO0000001",
                       "Open N-TORVA USB device Passed.", "Run Code at Application/OTA Code",
                       "Run Code at Application Code", "USB device found!"}));
    // USBFound must close every handle it opened and record no platform violation, here and in
    // each case below.
    EXPECT_TRUE(d.dlg.state.applicationCode);
    EXPECT_EQ(d.platform.openHandles(), 0);
    EXPECT_EQ(d.platform.violations(), Strings{});
}

// Each case adds one stick in a given code, optionally arranges a platform fault, and then checks
// the returned mode and the exact log lines.
TEST(CoreOverSim, UsbFoundSeesEachCodeAndEachFailure) {
    struct Case {
        const char* name;
        StickCode code;
        void (*arrange)(SimulatedPlatform&);
        DeviceMode mode;
        Strings lines;
    };
    // Mask code is recognised and logged, yet it still ends in "not found" with MODE_MASK_CODE. A
    // failed enumeration logs only the handle error, with no "not found" line after it.
    const Case cases[] = {
        {"OTA code",
         StickCode::Ota,
         [](SimulatedPlatform&) {},
         MODE_APP_OTA_CODE,
         {"VID:0A81 PID:5001", "SN:00000000EF320001", "Open N-TORVA USB device Passed.",
          "Run Code at Application/OTA Code", "Run Code at OTA Code", "USB device found!"}},
        {"protect code",
         StickCode::Protect,
         [](SimulatedPlatform&) {},
         MODE_PROTECT_CODE,
         {"VID:0A81 PID:0321", "SN:PARVO0000001", "Open N-TORVA USB device Passed.",
          "Run Code at Protect_Code", "USB device found!"}},
        {"mask code",
         StickCode::Mask0210,
         [](SimulatedPlatform&) {},
         MODE_MASK_CODE,
         {"VID:0A81 PID:0320", "SN:PARVO0000001", "Open N-TORVA USB device Passed.",
          "Run Code at Mask Code", "USB device not found!"}},
        {"held elsewhere",
         StickCode::Application,
         [](SimulatedPlatform& p) { p.SetStickHeldElsewhere(true); },
         MODE_NONE,
         {"VID:0A81 PID:5001", "SN:PARVO0000001", "Open N-TORVA USB device failed.",
          "USB device not found!"}},
        {"hardware ID unreadable",
         StickCode::Application,
         [](SimulatedPlatform& p) { p.FailQueryAt(0, DiskQueryFailure::HardwareId); },
         MODE_NONE,
         {"USBFound get registry property error", "USB device not found!"}},
        {"no parent",
         StickCode::Application,
         [](SimulatedPlatform& p) { p.FailQueryAt(0, DiskQueryFailure::Parent); },
         MODE_NONE,
         {"USBFound get parent ID error", "USB device not found!"}},
        {"no disk set",
         StickCode::Application,
         [](SimulatedPlatform& p) { p.SetEnumerationFails(true); },
         MODE_NONE,
         {"USBFound handle error"}},
        {"unplugged",
         StickCode::Application,
         [](SimulatedPlatform& p) { p.UnplugStick(); },
         MODE_NONE,
         {"USB device not found!"}},
    };
    for (const Case& c : cases) {
        SimDialog d;
        d.platform.AddStick(c.code);
        // arrange runs after AddStick, so FailQueryAt(0, …) strikes the stick, which is the first
        // and only disk.
        c.arrange(d.platform);
        EXPECT_EQ(USBFound(d.dlg), c.mode) << c.name;
        EXPECT_EQ(d.LogLines(), c.lines) << c.name;
        EXPECT_EQ(d.platform.openHandles(), 0) << c.name;
        EXPECT_EQ(d.platform.violations(), Strings{}) << c.name;
    }
}

// The core's own programming runs, with the embedded stand-in images, leave the stick
// holding and verifying what they sent, and only what an accepted stick may receive.
TEST(CoreOverSim, ProgrammingRunsVerifyOnTheStick) {
    // A build-time flag. When product images are embedded, the simulated keys cannot decipher
    // them, so the test is skipped rather than failed.
    if (!PARVO_STAND_IN_IMAGES) {
        GTEST_SKIP() << "product images are embedded; their keys are not the simulated stick's";
    }
    struct Case {
        StickCode code;
        bool (*run)(COrlimbISPDlg&, DeviceHandle&, BinaryFile&);
        StickCode after;
        Strings commands;
    };
    // The three sequences take different arguments in different orders, so each case wraps its
    // sequence in a lambda of one common signature.
    const Case cases[] = {
        {StickCode::Ota,
         [](COrlimbISPDlg& dlg, DeviceHandle& h, BinaryFile& f) {
             return Run_Code_at_Mask0210_or_OTA_ISP_EF64(dlg, h, f);
         },
         StickCode::Application, parvo::test::kEf64RunCommands},
        {StickCode::Protect,
         [](COrlimbISPDlg& dlg, DeviceHandle& h, BinaryFile& f) {
             return Run_Code_at_Protect_ISP_EF64(f, dlg, h);
         },
         StickCode::Application, parvo::test::kEf64RunCommands},
        {StickCode::Application,
         [](COrlimbISPDlg& dlg, DeviceHandle& h, BinaryFile&) {
             // This run takes no BINX file. The expected header afterwards is that of embedded
             // image 156, and the stick ends in OTA code.
             return Run_Code_at_Mask0210_EF64_ISP_EF32_0_OTA(dlg, h);
         },
         StickCode::Ota, parvo::test::kEf32RunCommands},
    };
    for (const Case& c : cases) {
        SimDialog d;
        SimulatedStick& stick = d.platform.AddStick(c.code);
        // EF32 is erased in every case, so an EF32 that verifies afterwards can only have been
        // written by this run.
        stick.EraseEf32();
        ASSERT_TRUE(LoadEmbeddedImages(d.dlg));
        parvo::test::MemoryFile file(MakeBinx({{100, 2, 0, 0}, {1, 0, 0, 0}, "NEW FW"}));
        std::vector<DiskRecord> disks;
        d.platform.EnumerateDisks(disks);
        // disks[0] is the stick, the only disk added. The handle is closed before the transcript
        // is read.
        DeviceHandle handle = OpenDevice(d.platform, disks[0].interfacePath, OpenAccess::Claim);
        EXPECT_TRUE(c.run(d.dlg, handle, file)) << CodeName(c.code);
        handle.Close();

        Strings commands;
        for (const TranscriptEntry& e : d.platform.transcript()) {
            // Commands are named under the code the stick started in. Every attempt must be GOOD,
            // so no command in these runs needed a retry.
            commands.push_back(CommandNameOfRequest(e.cdb, e.length, c.code));
            EXPECT_EQ(e.outcome, "GOOD") << CodeName(c.code) << " " << commands.back();
        }
        EXPECT_EQ(commands, c.commands);
        EXPECT_EQ(stick.code(), c.after);
        // An application-code start must leave EF32 and both of its information pages verifying.
        // The other starts must leave EF64 and its single information page verifying.
        if (c.code == StickCode::Application) {
            EXPECT_EQ(VersionAndTag(*stick.Ef32().header), "100.1.0.0 7.8.9.10");
            EXPECT_TRUE(stick.Ef32().verifies && stick.Ef32InfoVerifies(0) &&
                        stick.Ef32InfoVerifies(1));
        } else {
            EXPECT_EQ(VersionAndTag(*stick.Ef64().header), "100.2.0.0 1.0.0.0");
            EXPECT_TRUE(stick.Ef64().verifies && stick.Ef64InfoVerifies());
        }
        EXPECT_EQ(d.platform.violations(), Strings{});
    }
}

}  // namespace
}  // namespace parvo::sim::test

// The supervision timer over reads the stick did not answer: what it repeats, and when
// it gives up waiting for an answer.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "firmware/version_checks.h"

namespace parvo {
namespace {

using Names = std::vector<std::string>;
const TransportOutcome kNoAnswer{};

const std::vector<std::uint8_t>& OtaImage() {
    static const std::vector<std::uint8_t> image(kBinxFileSize, 0x0A);
    return image;
}

// A ready stick in application code, its file chosen, EF64 classified as old.
struct ApplicationStick : test::FakeDialog {
    ApplicationStick() {
        disks.disks = {{"/d/stick", "USBSTOR\\Disk", "USB\\VID_0A81&PID_5001\\S", "1-1"}};
        UpdaterState& s = dlg.state;
        s.devicePath = "/d/stick";
        s.deviceMode = MODE_APP_OTA_CODE;
        s.deviceReady = true;
        s.applicationCode = true;
        s.fileNameText = "/fw/new.binx";
        s.fileSelected = true;
        s.otaImage = OtaImage();
        s.ef64State = EF64_OLD;
        files.files["/fw/new.binx"] = std::vector<std::uint8_t>(kBinxFileSize, 0x5C);
        devices.headers["READ_EF32_HEADER"] = test::MakeHeader({100, 0, 9, 0}, {7, 8, 9, 10});
        devices.headers["READ_IMAGE_HEADER"] = test::MakeHeader({100, 1, 0, 0}, {7, 8, 9, 10});
    }
};

// A check whose later command failed left EF32_0 unclassified: the next tick checks again
// instead of leaving every press of Update F/W without effect and without a result.
TEST(OnTimer, RepeatsAnEF32CheckThatEndedUnclassified) {
    const struct {
        const char* name;
        Ef64State ef64;
        Ef32State ef32;
        Names sent;
        Ef32State after;
    } cases[] = {
        {"EF32_0 unclassified",
         EF64_OLD,
         EF32_UNKNOWN,
         {"READ_EF32_HEADER", "SELECT_KEY", "LOAD_IMAGE_HEAD", "READ_IMAGE_HEADER"},
         EF32_OLD},
        {"EF32_0 classified", EF64_CURRENT, EF32_NEW, {}, EF32_NEW},
        {"EF64 antique: EF32_0 is not looked at", EF64_ANTIQUE, EF32_UNKNOWN, {}, EF32_UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApplicationStick f;
        f.dlg.state.ef64State = c.ef64;
        f.dlg.state.ef32State = c.ef32;
        f.dlg.OnTimer(1);
        EXPECT_EQ(f.devices.Names(), c.sent);
        EXPECT_EQ(f.dlg.state.ef32State, c.after);
        EXPECT_EQ(f.dlg.state.ef64State, c.ef64);
    }
    // Then the press does its work: EF32_0 holds old code, so it is kept and the stick
    // is handed over.
    ApplicationStick f;
    f.dlg.OnTimer(1);
    f.devices.requests.clear();
    f.dlg.OnBnClickedUpdate();
    EXPECT_EQ(f.devices.Names(), Names{"EXECUTE"});
    EXPECT_TRUE(f.dlg.state.restartPending);
}

// Unanswered reads are counted per stick: a device change or a stick under another path
// starts the count over; the same stick detected again keeps it.
TEST(UnansweredReads, AreCountedForTheSameStickOnly) {
    enum class Change { Arrival, Removal, AnotherPath, SamePath };
    const struct {
        const char* name;
        Change change;
        bool countKept;
    } cases[] = {
        {"device arrival", Change::Arrival, false},
        {"device removal", Change::Removal, false},
        {"the stick under another path", Change::AnotherPath, false},
        {"the same stick detected again", Change::SamePath, true},
    };
    for (bool probe : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(probe ? "mask-code probe, " : "EF32_0 check, ") + c.name);
            ApplicationStick f;
            const std::string pid = probe ? "0320" : "5001";
            f.disks.disks = {
                {"/d/stick", "USBSTOR\\Disk", "USB\\VID_0A81&PID_" + pid + "\\S", "1-1"}};
            f.devices.failing[probe ? "SELECT_KEY" : "READ_EF32_HEADER"] = kNoAnswer;
            auto run = [&] {
                if (probe) {
                    ProbeMaskCode(f.dlg);
                } else {
                    f.dlg.state.ef32State = EF32_UNKNOWN;
                    Check_OTA_Version_at_Application(f.dlg);
                }
            };
            run();
            run();
            switch (c.change) {
                case Change::Arrival:
                    f.dlg.OnDeviceChange(kDeviceArrival, 0);
                    break;
                case Change::Removal:
                    f.dlg.OnDeviceChange(kDeviceRemoveComplete, 0);
                    break;
                case Change::AnotherPath:
                    f.disks.disks[0].interfacePath = "/d/stick-2";
                    f.dlg.Detect();
                    break;
                case Change::SamePath:
                    f.dlg.Detect();
                    break;
            }
            run();
            if (probe) {
                EXPECT_EQ(f.dlg.state.deviceReady, c.countKept);
                EXPECT_FALSE(f.dlg.state.mask0210);
            } else {
                EXPECT_EQ(f.dlg.state.ef32State, c.countKept ? EF32_NO_CODE : EF32_UNKNOWN);
            }
        }
    }
}

}  // namespace
}  // namespace parvo

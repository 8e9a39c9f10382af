#include "null_platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/orlimb_isp_dlg.h"
#include "station/station.h"

namespace parvo::null_platform {
namespace {

template <typename Disks = NullDiskEnumerator>
struct NullMachine {
    Disks disks;
    NullDeviceIo devices;
    NullResourceStore resources;
    NullFileSystem files;
    NullDialogControls controls;
    NullDiagnostics diagnostics;
    COrlimbISPDlg dlg{Ports{disks, devices, resources, files, controls, diagnostics}};
};

bool Logged(const COrlimbISPDlg& dlg, const std::string& line) {
    return dlg.LogText().find(line + "\r\n") != std::string::npos;
}

TEST(NullPlatform, TheDialogStartsFindsNothingAndAnUpdateFailsCleanly) {
    NullMachine<> m;
    EXPECT_TRUE(m.dlg.OnInitDialog());
    EXPECT_TRUE(m.dlg.OnDeviceChange(kDeviceArrival, 0));
    EXPECT_EQ(m.dlg.state.deviceMode, MODE_NONE);
    EXPECT_FALSE(m.dlg.state.deviceReady);
    EXPECT_TRUE(m.dlg.state.devicePath.empty());
    // An enumeration that works and lists nothing is no error.
    EXPECT_FALSE(Logged(m.dlg, "USBFound handle error")) << m.dlg.LogText();

    m.dlg.OnBnClickedBrowse();  // the chooser is cancelled
    EXPECT_FALSE(m.dlg.state.fileSelected);
    m.dlg.OnBnClickedUpdate();
    EXPECT_TRUE(Logged(m.dlg, "Error opening input file.")) << m.dlg.LogText();
    EXPECT_EQ(m.dlg.state.statusPicture, PICTURE_FAIL);
}

// The ID strings a new platform writes with the ports' helpers are what the core reads:
// a stick listed through them is found, and its open then fails on the null device port.
class OneStickEnumerator : public NullDiskEnumerator {
  public:
    bool EnumerateDisks(std::vector<DiskRecord>& disks) override {
        disks = {{"/dev/stick", UsbStorageHardwareId(" Parvo ", "Flash Stick\n", "1.00"),
                  UsbParentInstanceId("0a81\n", "5001", "S123"), "1-1"}};
        return true;
    }
};

TEST(NullPlatform, IdsBuiltByThePortsHelpersAreReadByTheCore) {
    EXPECT_EQ(UsbStorageHardwareId(" Parvo ", "Flash\tStick\n", "1.00"),
              "USBSTOR\\DiskParvo___Flash_Stick_____1.00");
    EXPECT_EQ(UsbStorageHardwareId("A vendor too long", "", "12345"),
              "USBSTOR\\DiskA_vendor_too_long________________12345");
    EXPECT_EQ(UsbParentInstanceId(" 0a81\n", "5001", "ab c"), "USB\\VID_0A81&PID_5001\\ab c");
    EXPECT_EQ(UsbParentInstanceId(0x2175, 0x320, "X"), "USB\\VID_2175&PID_0320\\X");

    NullMachine<OneStickEnumerator> m;
    COrlimbISPDlg& dlg = m.dlg;
    dlg.Detect();
    EXPECT_TRUE(Logged(dlg, "VID:0A81 PID:5001")) << dlg.LogText();
    EXPECT_TRUE(Logged(dlg, "SN:S123")) << dlg.LogText();
    EXPECT_EQ(dlg.state.deviceMode, MODE_NONE);
}

// The station runs over the null platform as the dialog does: a row for the port asked for,
// no stick on it, and every engine stopped when the station goes.
TEST(NullPlatform, StationRunsAndFindsNoStick) {
    class Rows : public StationObserver {
      public:
        void RowChanged(const StickRow& row, unsigned) override {
            std::lock_guard lock(mutex);
            seen.push_back(row);
        }
        void StationNote(std::string_view) override {}
        std::mutex mutex;
        std::vector<StickRow> seen;
    } observer;
    NullStationPlatform platform;
    station::StationOptions options;
    options.onlyPorts = {"1-1.3"};
    options.tick = std::chrono::milliseconds(5);
    {
        station::Station station(platform, observer, options);
        station.Start();
        for (int i = 0; i < 200 && station.Rows().empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::vector<StickRow> rows = station.Rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].port, "1-1.3");
        EXPECT_FALSE(rows[0].present);
        EXPECT_FALSE(station.AnyUnderWay());
    }
    std::lock_guard lock(observer.mutex);
    for (const StickRow& row : observer.seen) {
        EXPECT_FALSE(row.present);
    }
}

}  // namespace
}  // namespace parvo::null_platform

// One whole update through libudev, the real SG_IO path and the udev monitor, with the
// simulated stick answering on its sg node: application code hands over, the stick comes
// back in OTA code, the automatic update programs EF64 and the stick starts the new code.

#include <gtest/gtest.h>
#include <poll.h>
#include <scsi/sg.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "expected_runs.h"
#include "linux_dialog.h"
#include "simulated_stick.h"
#include "stick_testbed.h"
#include "udev_disk_monitor.h"

namespace parvo::linux_platform::test {
namespace {

std::string Hex4(std::uint16_t value) {
    char text[5];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// SG_IO and the USB transport below it carry no direction for a zero-length phase, so the
// stick's firmware never sees one; the simulated stick checks it, and is given the one each
// such command is defined with.
sim::Direction ZeroLengthDirection(std::span<const std::uint8_t> cdb) {
    const std::uint8_t command = cdb.size() > 1 ? cdb[1] : 0;
    const bool out = command == 0x56 || command == 0x24 || command == 0x25;
    return out ? sim::Direction::Out : sim::Direction::In;
}

// The simulated stick behind the testbed's sg node, re-plugged with its new identity
// whenever it restarts.
class PluggedStick {
  public:
    PluggedStick(StickTestbed& bed, sim::SimulatedStick& stick) : bed_(bed), stick_(stick) {
        Plug();
    }

    // After a restart: removal and arrival, as the kernel and udevd announce them.
    bool ReplugIfRestarted() {
        if (!stick_.TakeRestart()) {
            return false;
        }
        bed_.Uevent(disk_, "remove");
        bed_.Remove(disk_);
        Plug();
        bed_.Uevent(disk_, "add");
        bed_.Uevent(disk_.genericSysPath, "add");
        return true;
    }

  private:
    void Plug() {
        const sim::Identity identity = stick_.identity();
        UsbDiskSpec described;
        described.idVendor = Hex4(identity.vendorId);
        described.idProduct = Hex4(identity.productId);
        described.serial = identity.serial;
        disk_ = bed_.AddUsbDisk(described, "sdb", nextDiskSeq_++);
        bed_.SetResponder(disk_, [this](const SgRequest& request) { return Answer(request); });
    }

    SgReply Answer(const SgRequest& request) {
        std::lock_guard lock(mutex_);
        std::vector<std::uint8_t> data = request.dataOut;
        data.resize(request.length);
        const bool in = request.direction == SG_DXFER_FROM_DEV;
        const sim::Direction direction = request.length == 0 ? ZeroLengthDirection(request.cdb)
                                         : in                ? sim::Direction::In
                                                             : sim::Direction::Out;
        const sim::Reply reply = stick_.Handle(request.cdb, direction, data.data(), request.length);
        SgReply answer;
        if (reply.status == sim::Reply::NotCompleted) {
            answer.hostStatus = 0x03;  // DID_TIME_OUT
        } else if (reply.status == sim::Reply::CheckCondition) {
            answer.status = 0x02;
            answer.driverStatus = 0x08;
            answer.sense.assign(reply.sense.begin(), reply.sense.end());
        }
        if (in) {
            answer.dataIn = std::move(data);
        }
        return answer;
    }

    StickTestbed& bed_;
    sim::SimulatedStick& stick_;
    FakeDisk disk_;
    std::uint64_t nextDiskSeq_ = 300;
    std::mutex mutex_;
};

void DeliverDeviceChanges(UdevDiskMonitor& monitor, COrlimbISPDlg& dlg) {
    pollfd watched{monitor.fd(), POLLIN, 0};
    while (::poll(&watched, 1, 500) > 0) {
        for (const unsigned event : monitor.DrainEvents()) {
            dlg.OnDeviceChange(event, 0);
        }
    }
}

TEST(WholeUpdate, RunsThroughTheLinuxAdapters) {
    const sim::HeaderSpec oldFirmware{{100, 1, 0, 0}, {1, 0, 0, 0}, "PARVO"};
    const sim::HeaderSpec newFirmware{{100, 2, 0, 0}, {1, 0, 0, 0}, "PARVO"};
    const sim::HeaderSpec otaCode{{1, 0, 0, 0}, {7, 8, 9, 10}, "PARVO OTA"};
    sim::SimulatedStick stick(sim::StickCode::Application);
    stick.SetEf64Firmware(oldFirmware);
    stick.SetEf32Firmware(otaCode);

    StickTestbed bed;
    UdevDiskMonitor monitor;
    ASSERT_TRUE(monitor.IsOpen());
    PluggedStick plugged(bed, stick);
    monitor.DrainEvents();

    LinuxDialog dialog(bed);
    const std::vector<std::uint8_t> infoPage(256, 0xFF);  // plain, never sent
    dialog.resources.results[134] = {ResourceLookup::Loaded, infoPage};
    const std::vector<std::uint8_t> ef64Info = sim::MakeEf64InfoImage();
    const std::vector<std::uint8_t> ota = sim::MakeOtaImage(otaCode);
    const std::vector<std::uint8_t> ef32Info = sim::MakeEf32InfoImage();
    dialog.resources.results[138] = {ResourceLookup::Loaded, ef64Info};
    dialog.resources.results[156] = {ResourceLookup::Loaded, ota};
    dialog.resources.results[161] = {ResourceLookup::Loaded, ef32Info};
    dialog.files.files["/fw.binx"] = sim::MakeBinx(newFirmware);
    dialog.controls.chosen = "/fw.binx";
    COrlimbISPDlg& dlg = dialog.dlg;

    dlg.OnInitDialog();
    ASSERT_TRUE(dlg.state.deviceReady) << dlg.LogText();
    ASSERT_TRUE(dlg.state.applicationCode);
    dlg.OnBnClickedBrowse();
    dlg.OnTimer(1);  // the version checks
    ASSERT_EQ(dlg.state.ef64State, EF64_OLD) << dlg.LogText();

    dlg.OnBnClickedUpdate();  // hands over to the OTA code
    ASSERT_TRUE(plugged.ReplugIfRestarted()) << dlg.LogText();
    DeliverDeviceChanges(monitor, dlg);
    ASSERT_TRUE(dlg.state.deviceReady);
    ASSERT_FALSE(dlg.state.applicationCode);

    for (int tick = 0; tick < 5 && !std::ranges::count(dialog.controls.events, "post update");
         ++tick) {
        dlg.OnTimer(1);
    }
    ASSERT_EQ(std::ranges::count(dialog.controls.events, "post update"), 1);
    dlg.OnBnClickedUpdate();

    const std::vector<std::string> expected = parvo::test::Concat(
        {{"Run Code at OTA "}, parvo::test::kEf64RunLog, {"PASS.", "Updat FW.... PASS !!"}});
    EXPECT_EQ(dialog.LogLines(), expected);
    EXPECT_EQ(dlg.state.statusPicture, PICTURE_PASS);
    EXPECT_EQ(stick.Ef64().header, sim::MakeHeader(newFirmware));
    EXPECT_TRUE(stick.Ef64().verifies);
    EXPECT_TRUE(stick.Ef64InfoVerifies());
    EXPECT_TRUE(plugged.ReplugIfRestarted());
    EXPECT_EQ(stick.code(), sim::StickCode::Application);
}

}  // namespace
}  // namespace parvo::linux_platform::test

#include "udev_disk_monitor.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

#include "stick_testbed.h"

namespace parvo::linux_platform::test {
namespace {

// The events that arrive until `count` are there, or 2 s have passed without one.
std::vector<unsigned> EventsAfterWait(UdevDiskMonitor& monitor, std::size_t count) {
    std::vector<unsigned> events;
    pollfd watched{monitor.fd(), POLLIN, 0};
    while (events.size() < count && ::poll(&watched, 1, 2000) > 0) {
        for (unsigned event : monitor.DrainEvents()) {
            events.push_back(event);
        }
    }
    return events;
}

// The disk and its sg node each announce their arrival and removal (udevd may finish the
// sg node, which the tool opens, after the disk); other events of the stick are dropped.
TEST(UdevDiskMonitor, TurnsDiskAndSgNodeArrivalAndRemovalIntoDeviceChangeEvents) {
    StickTestbed bed;
    UdevDiskMonitor monitor;
    ASSERT_TRUE(monitor.IsOpen());
    const FakeDisk stick = bed.AddUsbDisk(UsbDiskSpec{}, "sdb", 70);
    monitor.DrainEvents();  // whatever adding the devices announced by itself
    const std::string scsiUnit = stick.sysPath.substr(0, stick.sysPath.rfind("/block/"));

    bed.Uevent(stick, "add");
    bed.Uevent(scsiUnit, "add");
    bed.Uevent(stick.genericSysPath, "add");
    bed.Uevent(stick, "change");
    bed.Uevent(stick.genericSysPath, "change");
    bed.Uevent(stick.genericSysPath, "remove");
    bed.Uevent(scsiUnit, "remove");
    bed.Uevent(stick, "remove");
    const std::vector<unsigned> expected = {0x8000, 0x8000, 0x8004, 0x8004};
    EXPECT_EQ(EventsAfterWait(monitor, expected.size()), expected);
    EXPECT_TRUE(monitor.DrainEvents().empty());
}

}  // namespace
}  // namespace parvo::linux_platform::test

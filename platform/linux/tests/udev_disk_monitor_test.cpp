#include "udev_disk_monitor.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

#include "ports/device_change.h"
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

// A stick arrives once udevd has announced both its disk and its sg node, in either order;
// it leaves with its disk. A disk with no sg node, or of no SCSI unit, arrives alone.
TEST(UdevDiskMonitor, StickArrivesWithTheLaterOfDiskAndSgNodeAndLeavesWithItsDisk) {
    StickTestbed bed;
    UdevDiskMonitor monitor;
    ASSERT_TRUE(monitor.IsOpen());
    const FakeDisk stick = bed.AddUsbDisk(UsbDiskSpec{}, "sdb", 70);
    UsbDiskSpec withoutGeneric;
    withoutGeneric.withGeneric = false;
    const FakeDisk bare = bed.AddUsbDisk(withoutGeneric, "sdc", 71);
    const FakeDisk loop = bed.AddVirtualDisk("loop0", 72);
    monitor.DrainEvents();  // whatever adding the devices announced by itself
    const std::string scsiUnit = stick.sysPath.substr(0, stick.sysPath.rfind("/block/"));

    bed.Uevent(stick, "add");  // its sg node is there but not yet announced
    bed.Uevent(scsiUnit, "add");
    bed.Uevent(stick.genericSysPath, "add");  // arrival
    bed.Uevent(stick, "change");
    bed.Uevent(stick.genericSysPath, "change");
    bed.Uevent(stick.genericSysPath, "remove");
    bed.Uevent(stick, "remove");              // removal
    bed.Uevent(stick.genericSysPath, "add");  // the other order
    bed.Uevent(stick, "add");                 // arrival
    bed.Uevent(bare, "add");                  // arrival
    bed.Uevent(loop, "add");                  // arrival
    const std::vector<unsigned> expected = {kDeviceArrival, kDeviceRemoveComplete, kDeviceArrival,
                                            kDeviceArrival, kDeviceArrival};
    EXPECT_EQ(EventsAfterWait(monitor, expected.size()), expected);
    EXPECT_TRUE(monitor.DrainEvents().empty());
}

}  // namespace
}  // namespace parvo::linux_platform::test

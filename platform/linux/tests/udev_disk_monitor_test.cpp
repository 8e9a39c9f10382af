#include "udev_disk_monitor.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <ostream>
#include <string>
#include <vector>

#include "ports/device_change.h"
#include "stick_testbed.h"

namespace parvo::linux_platform {

void PrintTo(const UdevDiskMonitor::DiskEvent& event, std::ostream* out) {
    *out << (event.event == kDeviceArrival ? "arrival" : "removal") << " at '" << event.portPath
         << "'";
}

namespace test {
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

// Each event names the port of the USB device its disk is on, the removal too, which
// comes once the device is gone from sysfs; a disk off USB has none.
TEST(UdevDiskMonitor, EachEventNamesThePortOfItsDisk) {
    StickTestbed bed;
    UdevDiskMonitor monitor;
    ASSERT_TRUE(monitor.IsOpen());
    const FakeDisk atRoot = bed.AddUsbDisk(UsbDiskSpec{}, "sdb", 70);
    UsbDiskSpec behindHub;
    behindHub.port = "1-2.4";
    const FakeDisk hubbed = bed.AddUsbDisk(behindHub, "sdc", 71);
    const FakeDisk loop = bed.AddVirtualDisk("loop0", 72);
    monitor.DrainEvents();

    bed.Uevent(hubbed.genericSysPath, "add");
    bed.Uevent(atRoot, "add");
    bed.Uevent(hubbed, "add");  // the later of its two: arrival
    bed.Uevent(atRoot.genericSysPath, "add");
    bed.Uevent(loop, "add");
    // The removal is read once the device has gone, as udevd's comes after the kernel's.
    bed.Uevent(hubbed, "remove");
    bed.Remove(hubbed);
    using Event = UdevDiskMonitor::DiskEvent;
    const std::vector<Event> expected = {{kDeviceArrival, "1-2.4"},
                                         {kDeviceArrival, "1-1"},
                                         {kDeviceArrival, ""},
                                         {kDeviceRemoveComplete, "1-2.4"}};
    std::vector<Event> events;
    pollfd watched{monitor.fd(), POLLIN, 0};
    while (events.size() < expected.size() && ::poll(&watched, 1, 2000) > 0) {
        for (Event& event : monitor.DrainDiskEvents()) {
            events.push_back(std::move(event));
        }
    }
    EXPECT_EQ(events, expected);
}

}  // namespace
}  // namespace test
}  // namespace parvo::linux_platform

#include "udev_disk_monitor.h"

#include <gtest/gtest.h>
#include <poll.h>

#include "stick_testbed.h"

namespace parvo::linux_platform::test {
namespace {

// The events pending once the monitor's descriptor turns readable (or nothing arrives).
std::vector<unsigned> EventsAfterWait(UdevDiskMonitor& monitor) {
    pollfd watched{monitor.fd(), POLLIN, 0};
    if (::poll(&watched, 1, 2000) <= 0) {
        return {};
    }
    return monitor.DrainEvents();
}

TEST(UdevDiskMonitor, TurnsDiskArrivalAndRemovalIntoDeviceChangeEvents) {
    StickTestbed bed;
    UdevDiskMonitor monitor;
    ASSERT_TRUE(monitor.IsOpen());
    const FakeDisk stick = bed.AddUsbDisk(UsbDiskSpec{}, "sdb", 70);
    monitor.DrainEvents();  // whatever adding the devices announced by itself

    bed.Uevent(stick, "add");
    EXPECT_EQ(EventsAfterWait(monitor), std::vector<unsigned>{0x8000});
    bed.Uevent(stick, "change");
    bed.Uevent(stick, "remove");
    EXPECT_EQ(EventsAfterWait(monitor), std::vector<unsigned>{0x8004});
    EXPECT_TRUE(monitor.DrainEvents().empty());
}

}  // namespace
}  // namespace parvo::linux_platform::test

// One detection over 64 USB disks on umockdev's sysfs: libudev's enumeration, the three
// strings per disk and the test open of the stick. Run under umockdev-wrapper.

#include <benchmark/benchmark.h>

#include <string>

#include "device/usb_found.h"
#include "linux_dialog.h"
#include "stick_testbed.h"
#include "udev_handles.h"

namespace parvo::linux_platform::test {
namespace {

std::string BlockName(int index) {
    std::string name = "sd";
    if (index >= 26) {
        name += static_cast<char>('a' + index / 26 - 1);
    }
    return name + static_cast<char>('a' + index % 26);
}

void AddDisks(StickTestbed& bed, int sticks) {
    for (int i = 0; i < 64; ++i) {
        UsbDiskSpec described;
        if (i >= sticks) {
            described.idVendor = "0781";
            described.idProduct = "5567";
        }
        described.serial = "SERIAL" + std::to_string(i);
        bed.AddUsbDisk(described, BlockName(i), 100 + static_cast<std::uint64_t>(i));
    }
}

// `sticks` of the 64 disks are accepted sticks (each one opened), the rest another
// vendor's.
void UsbFoundOver64Disks(benchmark::State& state) {
    const int sticks = static_cast<int>(state.range(0));
    StickTestbed bed;
    AddDisks(bed, sticks);
    LinuxDialog dialog(bed);
    for (auto _ : state) {
        dialog.dlg.ClearLog();
        benchmark::DoNotOptimize(USBFound(dialog.dlg));
    }
    if (dialog.LogLines().back() != (sticks > 0 ? "USB device found!" : "USB device not found!")) {
        state.SkipWithError("detection did not end as expected");
    }
}
BENCHMARK(UsbFoundOver64Disks)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

// Its two parts: the enumeration alone, and one open and close of the stick.
void EnumerateDisksOver64Disks(benchmark::State& state) {
    StickTestbed bed;
    AddDisks(bed, 1);
    UdevDiskEnumerator enumerator;
    std::vector<DiskRecord> disks;
    for (auto _ : state) {
        benchmark::DoNotOptimize(enumerator.EnumerateDisks(disks));
    }
    if (disks.size() != 64) {
        state.SkipWithError("not every disk was listed");
    }
}
BENCHMARK(EnumerateDisksOver64Disks)->Unit(benchmark::kMillisecond);

// One open and close of the stick; without udevd's by-diskseq link the open finds the
// disk by a scan of every block disk.
void OpenStick(benchmark::State& state, bool withLink) {
    StickTestbed bed;
    AddDisks(bed, 1);
    if (!withLink) {
        bed.LinkDiskSeq(100, "");
    }
    SgDeviceIo io{TestEnvironment(bed)};
    for (auto _ : state) {
        OpenFailure failure;
        const int id = io.Open("/dev/disk/by-diskseq/100", OpenAccess::Query, failure);
        if (id == kInvalidDeviceId) {
            state.SkipWithError("the stick did not open");
            break;
        }
        io.Close(id);
    }
}

void OpenStickAmong64Disks(benchmark::State& state) {
    OpenStick(state, true);
}
BENCHMARK(OpenStickAmong64Disks)->Unit(benchmark::kMillisecond);

void OpenStickAmong64DisksWithoutLink(benchmark::State& state) {
    OpenStick(state, false);
}
BENCHMARK(OpenStickAmong64DisksWithoutLink)->Unit(benchmark::kMillisecond);

// The floor under the enumeration: libudev listing the same 64 disks and nothing more,
// mostly umockdev's cost of redirecting each sysfs access.
void LibudevScanOver64Disks(benchmark::State& state) {
    StickTestbed bed;
    AddDisks(bed, 1);
    UdevPtr context(udev_new());
    std::size_t count = 0;
    for (auto _ : state) {
        UdevEnumeratePtr enumerate(udev_enumerate_new(context.get()));
        udev_enumerate_add_match_subsystem(enumerate.get(), "block");
        udev_enumerate_scan_devices(enumerate.get());
        count = 0;
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
            ++count;
        }
    }
    if (count != 64) {
        state.SkipWithError("not every disk was listed");
    }
}
BENCHMARK(LibudevScanOver64Disks)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace parvo::linux_platform::test

BENCHMARK_MAIN();

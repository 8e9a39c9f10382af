#include "bare_enumeration.h"
#include "device/usb_found.h"
#include "measures.h"
#include "udev_handles.h"

namespace parvo::figures {

bool MeasureDetection(StickConductor& stick, const Setup& setup, DetectionFigure& figure,
                      std::string& error) {
    ToolUnderTest tool(setup.firmware);
    if (!PlugAndFind(stick, setup, tool, error)) {
        return false;
    }
    linux_platform::UdevPtr context(udev_new());
    linux_platform::UdevDiskEnumerator enumerator;
    std::vector<DiskRecord> disks;
    if (!context || !enumerator.EnumerateDisks(disks)) {
        error = "libudev cannot enumerate the disks";
        return false;
    }
    for (const DiskRecord& disk : disks) {
        figure.usbDisks += disk.hardwareId.starts_with(kUsbStorageMarker) ? 1 : 0;
    }
    // The two alternate, so that whatever else the machine does weighs on both alike.
    for (int run = 0; run < setup.runs; ++run) {
        tool.dialog().ClearLog();
        auto begun = Clock::now();
        const DeviceMode mode = USBFound(tool.dialog());
        figure.ours.Add(Milliseconds(Clock::now() - begun));
        if (mode == MODE_NONE) {
            error = "the detection did not find the stick:\n" + tool.dialog().LogText();
            return false;
        }
        begun = Clock::now();
        figure.disks = EnumerateDisksBare(context.get());
        figure.bare.Add(Milliseconds(Clock::now() - begun));
    }
    return true;
}

}  // namespace parvo::figures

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
    // The tool's detection is timed as it runs all along, with the records of the disks it
    // has seen; a new enumerator's first listing, which reads them all, beside it. They
    // alternate with the bare enumeration so that whatever else the machine does weighs on each
    // alike.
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
        linux_platform::UdevDiskEnumerator fresh;
        begun = Clock::now();
        fresh.EnumerateDisks(disks);
        figure.coldEnumeration.Add(Milliseconds(Clock::now() - begun));
    }
    return true;
}

}  // namespace parvo::figures

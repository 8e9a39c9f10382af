#pragma once

// The core's dialog over the Linux adapters, with the test doubles of the other ports.

#include <string>
#include <vector>

#include "fake_platform.h"
#include "fake_unmounter.h"
#include "sg_device_io.h"
#include "udev_disk_enumerator.h"

namespace parvo::linux_platform::test {

struct LinuxDialog {
    explicit LinuxDialog(StickTestbed& bed) : devices(TestEnvironment(bed)) {}

    UdevDiskEnumerator disks;
    SgDeviceIo devices;
    parvo::test::FakeResources resources;
    parvo::test::FakeFiles files;
    parvo::test::FakeControls controls;
    parvo::test::RecordingDiagnostics diagnostics;
    COrlimbISPDlg dlg{Ports{disks, devices, resources, files, controls, diagnostics}};

    std::vector<std::string> LogLines() const { return parvo::test::SplitLogLines(dlg.LogText()); }
};

}  // namespace parvo::linux_platform::test

// Discovery over a fake enumeration the input makes up: any number of disks with any IDs,
// paths and query failures, and each test open answered as the input says. Whatever the
// disks, the log stays text (a device's bytes escaped, never a line break of its own), the
// mode and the path belong to one stick that opened, and nothing is left open.
#include <cstdio>
#include <cstdlib>

#include "device/usb_found.h"
#include "fake_platform.h"
#include "fuzz_input.h"

namespace parvo::test {
namespace {

[[noreturn]] void Finding(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "finding: %s %s\n", what, detail.c_str());
    std::abort();
}

// A device port whose opens succeed or fail as the input says, one holder at a time.
class ScriptedOpens : public DeviceIo {
  public:
    explicit ScriptedOpens(FuzzInput& in) : in_(in) {}
    OpenRefusalWords RefusalWords() const override { return test::kLinuxRefusalWords; }
    int Open(std::string_view path, OpenAccess, OpenFailure& failure) override {
        const unsigned choice = in_.Below(8);
        if (open_ || choice >= 5) {
            failure.error = open_ || choice == 5 ? OpenError::Busy
                            : choice == 6        ? OpenError::PermissionDenied
                                                 : OpenError::NotFound;
            return kInvalidDeviceId;
        }
        open_ = true;
        lastOpened = path;
        return 1;
    }
    TransportOutcome Submit(int, const ScsiRequest&) override {
        Finding("detection sent a command");
    }
    void Close(int) override { open_ = false; }
    bool open() const { return open_; }
    std::string lastOpened;

  private:
    FuzzInput& in_;
    bool open_ = false;
};

std::string HexText(FuzzInput& in) {
    switch (in.Below(4)) {
        case 0:
            return in.Text(8);  // anything at all
        case 1: {
            char text[8];
            std::snprintf(text, sizeof text, "%04x", in.Word());
            return text;
        }
        default:
            return in.Flag() ? "0a81" : "2175";
    }
}

std::string ProductText(FuzzInput& in) {
    static const char* const kProducts[] = {"0320", "0321", "5001"};
    const unsigned choice = in.Below(5);
    return choice < 3 ? kProducts[choice] : HexText(in);
}

std::string LongText(FuzzInput& in) {
    const std::size_t length = in.Word() % 400;
    const auto bytes = in.Bytes(length);
    return std::string(bytes.begin(), bytes.end());
}

DiskRecord DiskFrom(FuzzInput& in, int index) {
    DiskRecord disk;
    disk.interfacePath =
        in.Below(8) == 0 ? LongText(in) : "/dev/disk/by-diskseq/" + std::to_string(index);
    disk.hardwareId = in.Below(6) == 0 ? LongText(in)
                                       : UsbStorageHardwareId(in.Text(12), in.Text(20), in.Text(6));
    disk.parentInstanceId =
        in.Below(6) == 0 ? LongText(in)
                         : UsbParentInstanceId(HexText(in), ProductText(in),
                                               in.Below(4) == 0 ? LongText(in) : in.Text(40));
    const unsigned failure = in.Below(16);
    disk.failure = failure == 13   ? DiskQueryFailure::HardwareId
                   : failure == 14 ? DiskQueryFailure::Parent
                   : failure == 15 ? DiskQueryFailure::DeviceId
                                   : DiskQueryFailure::None;
    return disk;
}

// Characters of `line` as the platform's wide buffers count them, or nothing when it is
// no whole UTF-8 or holds a control character (a lone "\r" line aside).
std::optional<std::size_t> TextUnits(std::string_view line) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < line.size();) {
        const auto lead = static_cast<unsigned char>(line[i]);
        std::size_t length = lead < 0x80             ? 1
                             : (lead & 0xE0) == 0xC0 ? 2
                             : (lead & 0xF0) == 0xE0 ? 3
                             : (lead & 0xF8) == 0xF0 ? 4
                                                     : 0;
        if (length == 0 || i + length > line.size() || lead < 0x20 || lead == 0x7F) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(line[i + k]) & 0xC0) != 0x80) {
                return std::nullopt;
            }
        }
        units += length == 4 ? 2 : 1;
        i += length;
    }
    return units;
}

void Judge(const COrlimbISPDlg& dlg, const ScriptedOpens& devices,
           const std::vector<DiskRecord>& disks) {
    const UpdaterState& s = dlg.state;
    if (devices.open()) {
        Finding("detection left a disk open");
    }
    for (const std::string& line : SplitLogLines(dlg.LogText())) {
        const auto units = TextUnits(line);
        if (line != "\r" && !units) {
            Finding("a log line is no plain text:", line);
        }
        if (line.starts_with("SN:") && units && *units > 79) {
            Finding("the serial's line is longer than its buffer:", line);
        }
    }
    if (s.deviceMode == MODE_NONE) {
        return;
    }
    if (s.deviceMode != MODE_MASK_CODE && s.deviceMode != MODE_PROTECT_CODE &&
        s.deviceMode != MODE_APP_OTA_CODE) {
        Finding("detection gave a mode of no stick");
    }
    if (s.deviceReady == (s.deviceMode == MODE_MASK_CODE)) {
        Finding("readiness does not follow the mode");
    }
    // The path and the mode are the last opened stick's.
    if (s.devicePath.view() != devices.lastOpened) {
        Finding("the path kept is not the last stick that opened:", std::string(s.devicePath));
    }
    bool modeOfPath = false;
    for (const DiskRecord& disk : disks) {
        const std::size_t pid = disk.parentInstanceId.find("PID_");
        modeOfPath =
            modeOfPath || (disk.interfacePath == s.devicePath.view() && pid != std::string::npos &&
                           ParseHex4(disk.parentInstanceId.substr(pid + 4)) == s.deviceMode);
    }
    if (!modeOfPath) {
        Finding("the mode is not that of the stick whose path is kept");
    }
}

}  // namespace
}  // namespace parvo::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace parvo;
    test::FuzzInput in(data, size);
    test::ScriptedOpens devices(in);
    test::FakeDisks disks;
    test::FakeResources resources;
    test::FakeFiles files;
    test::FakeControls controls;
    test::RecordingDiagnostics diagnostics;
    COrlimbISPDlg dlg(Ports{disks, devices, resources, files, controls, diagnostics});
    disks.available = in.Below(16) != 0;
    for (unsigned n = in.Below(8); n > 0; --n) {
        disks.disks.push_back(test::DiskFrom(in, static_cast<int>(n)));
    }
    // Twice, as two arrivals would: what the first kept must not mislead the second.
    for (int pass = 0; pass < 2; ++pass) {
        devices.lastOpened.clear();
        dlg.ClearLog();
        dlg.OnDeviceChange(kDeviceArrival, 0);
        test::Judge(dlg, devices, disks.disks);
    }
    return 0;
}

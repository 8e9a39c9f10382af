// What the Linux adapter reads from sysfs and the kernel's tables and parses: a disk's
// diskseq attribute, a mountinfo line, a /proc/swaps table, and the USB attributes it turns
// into the disk record's IDs. Beyond not crashing, each parse must give back what was
// written: a diskseq path names the number it was made from, a mount point, a mount's source
// and a swap file escaped as the kernel escapes them read back whole, and the core reads the
// vendor ID, the product ID and the serial the adapter wrote into the parent ID.
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "device/usb_found.h"
#include "fuzz_input.h"
#include "mount_table.h"
#include "stick_disk.h"
#include "udev_disk_enumerator.h"

namespace parvo::linux_platform {
namespace {

[[noreturn]] void Finding(const char* what, const std::string& detail) {
    std::fprintf(stderr, "finding: %s '%s'\n", what, detail.c_str());
    std::abort();
}

bool AllOf(std::string_view text, int (*test)(int)) {
    return std::all_of(text.begin(), text.end(),
                       [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

void DiskSeq(const std::string& text) {
    const auto value = ParseDiskSeq(text);
    std::string_view digits = text;
    while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) {
        digits.remove_suffix(1);
    }
    const bool number = !digits.empty() && AllOf(digits, isdigit);
    if (value && !number) {
        Finding("a diskseq that is no number was read as one:", text);
    }
    if (number && digits.size() <= 19 && value != std::stoull(std::string(digits))) {
        Finding("a diskseq number was not read:", text);
    }
    if (value && ParseDiskSeqPath(DiskSeqPath(*value)) != value) {
        Finding("a diskseq path does not name its number:", DiskSeqPath(*value));
    }
    (void)ParseDiskSeqPath(text);
}

// The kernel's escape of a mount point in mountinfo: space, tab, newline and backslash as
// a backslash and three octal digits.
std::string Escaped(std::string_view path) {
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
            out += octal;
        } else {
            out += c;
        }
    }
    return out;
}

// A mount point read back from a mountinfo line, its reversed text as the mount's source;
// a swap file's path from a /proc/swaps table.
void MountInfo(const std::string& raw, std::string point, unsigned major, unsigned minor) {
    (void)ParseMountInfoLine(raw);
    (void)ParseSwaps(raw);
    point.erase(std::remove(point.begin(), point.end(), '\0'), point.end());
    if (point.empty()) {
        return;
    }
    const std::string source(point.rbegin(), point.rend());
    const std::string line = "36 35 " + std::to_string(major) + ":" + std::to_string(minor) +
                             " / " + Escaped(point) + " rw,nosuid shared:1 master:2 - vfat " +
                             Escaped(source) + " rw";
    const auto entry = ParseMountInfoLine(line);
    if (!entry || entry->mountPoint != point || entry->device != makedev(major, minor) ||
        entry->source != source) {
        Finding("a mountinfo line does not read back:", line);
    }
    const std::string swaps = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n" +
                              Escaped(point) + " file\t\t1048572\t\t0\t\t-2\n";
    if (ParseSwaps(swaps) != std::vector<std::string>{point}) {
        Finding("a /proc/swaps line does not read back:", swaps);
    }
}

bool IsHex4(std::string_view text) {
    return text.size() == 4 && AllOf(text, isxdigit);
}

void UsbIds(const std::string& vendor, const std::string& model, const std::string& revision,
            const std::string& idVendor, const std::string& idProduct, const std::string& serial) {
    const std::string hardwareId = UsbStorageHardwareId(vendor, model, revision);
    const std::string_view fields =
        std::string_view(hardwareId).substr(kUsbStorageHardwareIdPrefix.size());
    if (!hardwareId.starts_with(kUsbStorageHardwareIdPrefix) || fields.size() < 28 ||
        !AllOf(fields, isgraph)) {
        Finding("a hardware ID is not in the core's grammar:", hardwareId);
    }
    // The adapter passes the serial trimmed, as udev would.
    std::string_view instance = serial;
    while (!instance.empty() && isspace(static_cast<unsigned char>(instance.back()))) {
        instance.remove_suffix(1);
    }
    while (!instance.empty() && isspace(static_cast<unsigned char>(instance.front()))) {
        instance.remove_prefix(1);
    }
    const std::string parent = UsbParentInstanceId(idVendor, idProduct, instance);
    auto trimmed = [](std::string_view t) {
        while (!t.empty() && isspace(static_cast<unsigned char>(t.back()))) {
            t.remove_suffix(1);
        }
        return t;
    };
    const std::string_view vid = trimmed(idVendor);
    const std::string_view pid = trimmed(idProduct);
    if (!IsHex4(vid) || !IsHex4(pid)) {
        return;
    }
    // Read back as the core reads it.
    const std::size_t vidAt = parent.find("VID_");
    const std::size_t pidAt = parent.find("PID_");
    if (vidAt == std::string::npos || pidAt == std::string::npos ||
        ParseHex4(parent.substr(vidAt + 4)) != std::stoul(std::string(vid), nullptr, 16) ||
        ParseHex4(parent.substr(pidAt + 4)) != std::stoul(std::string(pid), nullptr, 16) ||
        (pidAt + 9 <= parent.size() ? parent.substr(pidAt + 9) : std::string()) != instance) {
        Finding("the core does not read back the parent ID the adapter wrote:", parent);
    }
}

// The inquiry data and the uevent's PRODUCT line the adapter reads in place of four
// attributes: any bytes are safe, and what a kernel writes reads back.
void KernelRecords(const std::string& raw, const std::string& vendor, const std::string& model,
                   const std::string& revision, std::uint16_t idVendor, std::uint16_t idProduct) {
    if (const auto identity = ScsiIdentityOfInquiry(raw)) {
        if (identity->vendor->size() > 8 || identity->model->size() > 16 ||
            identity->revision->size() > 4 || std::stoi(*identity->type) > 31) {
            Finding("an inquiry field outgrew its place:", raw);
        }
    }
    (void)UsbIdsOfUevent(raw);

    std::string inquiry(36, ' ');
    inquiry[0] = 0;
    const auto put = [&](std::size_t at, std::size_t width, const std::string& text) {
        inquiry.replace(at, std::min(width, text.size()), text.substr(0, width));
        const std::string written = inquiry.substr(at, width);
        return written.substr(0, written.find('\0'));
    };
    const std::string wantVendor = put(8, 8, vendor);
    const std::string wantModel = put(16, 16, model);
    const std::string wantRevision = put(32, 4, revision);
    const auto identity = ScsiIdentityOfInquiry(inquiry);
    if (!identity || *identity->type != "0" || *identity->vendor != wantVendor ||
        *identity->model != wantModel || *identity->revision != wantRevision) {
        Finding("inquiry data does not read back:", inquiry);
    }

    char line[64];
    std::snprintf(line, sizeof line, "DEVTYPE=usb_device\nPRODUCT=%x/%x/100\nTYPE=0/0/0\n",
                  idVendor, idProduct);
    if (UsbIdsOfUevent(line) != std::pair(idVendor, idProduct)) {
        Finding("a PRODUCT line does not read back:", line);
    }
}

}  // namespace
}  // namespace parvo::linux_platform

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace parvo::linux_platform;
    parvo::test::FuzzInput in(data, size);
    DiskSeq(in.Text(40));
    const std::string raw = in.Text(255);
    const std::string point = in.Text(255);
    const unsigned major = in.Word();
    const unsigned minor = in.Word();
    MountInfo(raw, point, major, minor);
    const std::string vendor = in.Text(40);
    const std::string model = in.Text(40);
    const std::string revision = in.Text(40);
    const std::string idVendor = in.Text(8);
    const std::string idProduct = in.Text(8);
    UsbIds(vendor, model, revision, idVendor, idProduct, in.Text(255));
    const std::string record = in.Text(80);
    KernelRecords(record, vendor, model, revision, static_cast<std::uint16_t>(in.Word()),
                  static_cast<std::uint16_t>(in.Word()));
    return 0;
}

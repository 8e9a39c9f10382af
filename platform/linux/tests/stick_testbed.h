#pragma once

// A umockdev testbed of USB and other disks as the kernel shows them in sysfs, with
// device nodes whose ioctls are answered in the test (BLKGETDISKSEQ on the block node,
// SG_IO on the scsi_generic node) and udevd's /dev/disk/by-diskseq links. The test
// process must run under umockdev's preload (umockdev-wrapper).

#include <umockdev.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace parvo::linux_platform::test {

// One SG_IO request as it reached the sg node.
struct SgRequest {
    std::vector<std::uint8_t> cdb;
    int direction = 0;  // SG_DXFER_*
    std::uint32_t length = 0;
    bool hasBuffer = false;
    unsigned timeoutMs = 0;
    unsigned senseCapacity = 0;
    std::vector<std::uint8_t> dataOut;  // the bytes sent, for SG_DXFER_TO_DEV
};

// How the node answers it.
struct SgReply {
    int error = 0;  // non-zero: the ioctl fails with this errno
    std::uint8_t status = 0;
    std::uint16_t hostStatus = 0;
    std::uint16_t driverStatus = 0;
    std::vector<std::uint8_t> sense;
    std::vector<std::uint8_t> dataIn;  // copied into the caller's buffer
    int resid = 0;                     // bytes of the data phase the device did not move
};

using SgResponder = std::function<SgReply(const SgRequest&)>;

struct UsbDiskSpec {
    std::optional<std::string> idVendor = "0a81";
    std::optional<std::string> idProduct = "5001";
    std::optional<std::string> serial = "0123456789AB";
    std::string driver = "usb-storage";
    std::string scsiVendor = "Parvo";
    std::string scsiModel = "Flash Stick";
    std::optional<std::string> scsiRevision = "1.00";
    std::optional<std::string> scsiType = "0";  // the unit's peripheral type: 0 is a disk
    bool withGeneric = true;                    // false: no sg node, as without the sg driver
    std::string controller = "/devices/pci0000:00/0000:00:14.0";  // the USB host controller
    // The port path, "1-1.3" for port 3 of a hub on root port 1 of bus 1, with a directory
    // for each hub above it; by default the next root port of bus 1 ("1-1", "1-2", ...).
    std::optional<std::string> port;
    // The records a kernel keeps beside those attributes and cuts them from: the unit's
    // inquiry data and the USB device's PRODUCT line. Written only for values a device
    // could give (four hexadecimal digits, fields that fit the inquiry).
    bool kernelRecords = true;
};

// What the testbed made for one disk.
struct FakeDisk {
    std::string sysPath;
    std::string blockNode;    // /dev/sdX
    std::string genericNode;  // /dev/sgN, empty for a disk without one
    std::string genericSysPath;
    std::uint64_t diskSeq = 0;
    std::string devNumber;  // major:minor of the block node
};

struct FakePartition {
    std::string node;       // /dev/sdXN
    std::string devNumber;  // major:minor
};

class StickTestbed {
  public:
    StickTestbed();
    ~StickTestbed();
    StickTestbed(const StickTestbed&) = delete;
    StickTestbed& operator=(const StickTestbed&) = delete;

    // A USB disk on its own port, with a SCSI device, block disk `blockName` and sg node.
    FakeDisk AddUsbDisk(const UsbDiskSpec& described, const std::string& blockName,
                        std::uint64_t diskSeq);
    // A further unit (LUN 1) of the USB stick behind `stick`, as a CD-ROM with block disk
    // `blockName` (srN) and its own sg node; it goes when the stick is removed.
    FakeDisk AddUsbCdRom(const FakeDisk& stick, const std::string& blockName,
                         std::uint64_t diskSeq);
    // A SATA unit under a PCI controller: a disk, or with type "5" a CD-ROM drive.
    FakeDisk AddSataDisk(const std::string& blockName, std::uint64_t diskSeq,
                         const std::string& scsiType = "0");
    // A disk with no parent device and no sg node.
    FakeDisk AddVirtualDisk(const std::string& blockName, std::uint64_t diskSeq);

    // Partition `number` of `disk`, with its node.
    FakePartition AddPartition(const FakeDisk& disk, int number);

    // A mountinfo table of this machine's own, which starts with a root and a proc
    // filesystem of other devices; the open reads it in place of /proc/self/mountinfo.
    std::string MountInfoPath() const { return mountInfo_; }
    // Adds a mount of the block device `devNumber` from `source` at `mountPoint`.
    void Mount(const std::string& devNumber, const std::string& source,
               const std::string& mountPoint);
    // Takes away every mount at `mountPoint`; false if there was none.
    bool Unmount(const std::string& mountPoint);

    // Removes the whole USB device (or the disk) behind `disk` from sysfs and /dev.
    void Remove(const FakeDisk& disk);
    void Uevent(const FakeDisk& disk, const char* action);
    void Uevent(const std::string& sysPath, const char* action);

    // Points udevd's /dev/disk/by-diskseq/N link at /dev/`blockName`, or takes it away
    // (empty name): each added disk gets its link and loses it on removal, as under udevd.
    void LinkDiskSeq(std::uint64_t diskSeq, const std::string& blockName);

    // The sequence number the block node reports when asked (by default the sysfs one).
    void SetReportedDiskSeq(const FakeDisk& disk, std::uint64_t diskSeq);
    // Writes a sysfs attribute of the device at `sysPath` (/sys/devices/...).
    void SetAttribute(const std::string& sysPath, const std::string& name,
                      const std::string& value);
    // Replaces the answers of the disk's sg node (by default GOOD with no data).
    void SetResponder(const FakeDisk& disk, SgResponder responder);
    const std::vector<SgRequest>& Requests(const FakeDisk& disk) const;

    UMockdevTestbed* testbed() const { return testbed_; }

    struct Node;  // one emulated device node and its ioctl handler

  private:
    // With `newTarget` false the SCSI host and target of `scsiAddress` exist already.
    FakeDisk AddDisk(const std::string& parentPath, const std::string& scsiAddress,
                     const std::string& blockName, std::uint64_t diskSeq, bool withGeneric,
                     const std::string& scsiAttributes, const std::string& removeRoot,
                     bool newTarget = true);
    void AddRecord(const std::string& record);
    Node& AttachNode(const std::string& devnode);
    void WriteMountInfo() const;

    UMockdevTestbed* testbed_ = nullptr;
    std::map<std::string, std::unique_ptr<Node>> nodes_;            // by device node
    std::map<std::string, std::vector<std::string>> removeRoots_;   // sys path -> nodes
    std::map<std::string, std::string> removeRootOf_;               // disk sys path -> root
    std::map<std::string, std::vector<std::uint64_t>> diskSeqsOf_;  // root -> disks' links
    // A USB disk's sys path -> its USB interface's path and SCSI host number.
    std::map<std::string, std::pair<std::string, std::string>> usbHostOf_;
    std::vector<std::string> added_;  // sys paths, in order
    struct MountLine {
        std::string devNumber, source, mountPoint;
    };
    std::vector<MountLine> mounts_;
    std::string mountInfo_;
    int nextPort_ = 1;
    int nextHost_ = 0;
    unsigned nextMinor_ = 0;
};

}  // namespace parvo::linux_platform::test

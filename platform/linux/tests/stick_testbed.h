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

// A device-mapper device dm-N with its dm/name and dm/uuid (whose prefix, CRYPT- or LVM-,
// says what made it), or, with an empty uuid, an md array mdN.
struct HolderDevice {
    std::string name;  // dm-0, md127
    std::string dmName;
    std::string dmUuid;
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
    // Adds a mount of the block device `devNumber` from `source` at `mountPoint`: for a
    // btrfs volume an anonymous number (0:N) with the partition's node as its source.
    void Mount(const std::string& devNumber, const std::string& source,
               const std::string& mountPoint);
    // Takes away every mount at `mountPoint`; false if there was none.
    bool Unmount(const std::string& mountPoint);

    // A /proc/swaps table of this machine's own, empty but for its header; the open reads
    // it in place of /proc/swaps.
    std::string SwapsPath() const { return swaps_; }
    void AddSwap(const std::string& file);

    // A loop device /dev/`name` bound to `backingFile` (a node or a file's path), as the
    // kernel shows it: a disk of its own with loop/backing_file.
    FakePartition AddLoop(const std::string& name, const std::string& backingFile);
    // Unbinds it, as udisks2's Loop.Delete does: its loop/ directory goes.
    bool DetachLoop(const std::string& node);

    // A device stacked on the block devices `below` (nodes the testbed made), which list it
    // in their holders/ directories as the kernel does.
    FakePartition AddHolder(const HolderDevice& device, const std::vector<std::string>& below);
    // Takes away the encrypted device-mapper device stacked on `node`, as udisks2's
    // Encrypted.Lock does; false if there was none.
    bool LockEncrypted(const std::string& node);
    // The real path of `sysPath` (/sys/...) in the testbed, for a test to spoil a file.
    std::string RealSysPath(const std::string& sysPath) const;
    // The sysfs directory of a block node the testbed made.
    std::string SysPathOf(const std::string& node) const { return sysPathOf_.at(node); }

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
    std::vector<std::string> swapFiles_;
    std::string swaps_;
    void WriteSwaps() const;
    std::map<std::string, std::string> sysPathOf_;  // block node -> its sysfs directory
    struct Holder {
        std::string node, sysPath;
        std::vector<std::string> below;  // sys paths
        bool encrypted = false;
    };
    std::vector<Holder> holders_;
    unsigned nextDmMinor_ = 0;
    int nextPort_ = 1;
    int nextHost_ = 0;
    unsigned nextMinor_ = 0;
};

}  // namespace parvo::linux_platform::test

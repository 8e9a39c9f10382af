/*
 * Builds a fake Linux device tree in a umockdev testbed: USB sticks with an optional CD-ROM unit,
 * SATA and virtual disks, partitions, loop, device-mapper and md holders, plus mountinfo and swaps
 * files under the testbed root. Each Add method composes udev-style "P:/N:/E:/A:/H:/L:" records
 * and passes them to AddRecord, which remembers every device path. The Add methods then create
 * holders directories, by-diskseq links and per-devnode ioctl handlers. The handlers run on
 * umockdev's worker thread and answer BLKGETDISKSEQ and SG_IO from a Node whose mutex it shares
 * with the test thread. Remove tears a disk's whole remove-root group down again: handlers first,
 * then diskseq links, then devices from children to parents.
 */
#include "stick_testbed.h"

#include <linux/fs.h>
#include <scsi/sg.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace parvo::linux_platform::test {

// Per-devnode state shared by the test thread and HandleIoctl. It is held by unique_ptr in nodes_,
// so its address, given to the signal as user data, stays fixed while nodes_ grows.
struct StickTestbed::Node {
    std::string devnode;
    UMockdevIoctlBase* handler = nullptr;
    std::mutex mutex;  // the handler runs on umockdev's worker thread
    // The value BLKGETDISKSEQ reports. It starts as the disk's diskseq and changes only through
    // SetReportedDiskSeq.
    std::uint64_t diskSeq = 0;
    // Until a test sets its own, every SG_IO is answered with a value-initialized SgReply.
    SgResponder responder = [](const SgRequest&) { return SgReply{}; };
    // Every SG_IO seen on this node, in arrival order. Each one is recorded before the responder
    // runs.
    std::vector<SgRequest> requests;
};

namespace {

// Resolves `len` bytes behind the pointer at `offset` of `data`; the copy is written
// back to the caller when the ioctl completes.
UMockdevIoctlData* Resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t len) {
    GError* error = nullptr;
    UMockdevIoctlData* child = umockdev_ioctl_data_resolve(data, offset, len, &error);
    // On failure the GError is freed and nullptr is returned; each caller either fails the ioctl
    // with EFAULT or skips that pointer.
    if (error != nullptr) {
        g_error_free(error);
        return nullptr;
    }
    return child;
}

// Writes the node's 64-bit diskSeq into the caller's 8-byte argument under the node lock, so a
// concurrent SetReportedDiskSeq is never half-seen.
void AnswerDiskSeq(StickTestbed::Node& node, UMockdevIoctlClient* client) {
    UMockdevIoctlData* value = Resolve(umockdev_ioctl_client_get_arg(client), 0, 8);
    if (value == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    {
        std::lock_guard lock(node.mutex);
        std::memcpy(value->data, &node.diskSeq, sizeof node.diskSeq);
    }
    g_object_unref(value);
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Reads the caller's sg_io_hdr_t and follows its cmdp, dxferp and sbp pointers through the
// resolved header block. It records the request, asks the node's responder for a reply and writes
// status, data and sense back into the caller's memory before completing.
void AnswerSgIo(StickTestbed::Node& node, UMockdevIoctlClient* client) {
    UMockdevIoctlData* block =
        Resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(sg_io_hdr_t));
    if (block == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    sg_io_hdr_t header;
    // A local copy of the header keeps the caller's original values, because block->data is
    // overwritten with the reply's fields further down.
    std::memcpy(&header, block->data, sizeof header);
    SgRequest request;
    request.direction = header.dxfer_direction;
    request.length = header.dxfer_len;
    request.hasBuffer = header.dxferp != nullptr;
    request.timeoutMs = header.timeout;
    request.senseCapacity = header.mx_sb_len;
    // If the CDB pointer cannot be resolved, request.cdb stays empty and the command is still
    // recorded and answered.
    UMockdevIoctlData* cdb = Resolve(block, offsetof(sg_io_hdr_t, cmdp), header.cmd_len);
    if (cdb != nullptr) {
        request.cdb.assign(cdb->data, cdb->data + header.cmd_len);
        g_object_unref(cdb);
    }
    UMockdevIoctlData* buffer = nullptr;
    // The data buffer is resolved only when there is both a length and a pointer. For
    // SG_DXFER_TO_DEV its bytes become dataOut; for SG_DXFER_FROM_DEV it is kept to receive the
    // reply.
    if (header.dxfer_len != 0 && header.dxferp != nullptr) {
        buffer = Resolve(block, offsetof(sg_io_hdr_t, dxferp), header.dxfer_len);
        if (buffer != nullptr && header.dxfer_direction == SG_DXFER_TO_DEV) {
            request.dataOut.assign(buffer->data, buffer->data + header.dxfer_len);
        }
    }

    // The responder is copied under the lock and called after the lock is released, so the node
    // mutex is never held while test code runs.
    SgResponder responder;
    {
        std::lock_guard lock(node.mutex);
        node.requests.push_back(request);
        responder = node.responder;
    }
    const SgReply reply = responder(request);
    if (buffer != nullptr && header.dxfer_direction == SG_DXFER_FROM_DEV) {
        // dataIn is cut to dxfer_len. For example, 100 reply bytes into a 64-byte buffer copy 64,
        // and a 10-byte reply leaves bytes 10..63 as they were. resid is not derived from this
        // count; reply.resid is reported as given.
        std::copy_n(reply.dataIn.begin(),
                    std::min<std::size_t>(reply.dataIn.size(), header.dxfer_len), buffer->data);
    }
    if (buffer != nullptr) {
        g_object_unref(buffer);
    }
    // A reply errno makes the ioctl return -1 with that errno, and none of the header's status
    // fields are written.
    if (reply.error != 0) {
        g_object_unref(block);
        umockdev_ioctl_client_complete(client, -1, reply.error);
        return;
    }
    // Written through block->data, the resolved copy of the caller's header, so the caller sees
    // these fields after completion.
    auto* answered = reinterpret_cast<sg_io_hdr_t*>(block->data);
    answered->status = reply.status;
    // masked_status is the status shifted right one bit. For example, BUSY 0x08 gives 0x04.
    answered->masked_status = static_cast<unsigned char>((reply.status >> 1) & 0x7F);
    answered->host_status = reply.hostStatus;
    answered->driver_status = reply.driverStatus;
    answered->resid = reply.resid;
    // Starts at zero, so a reply without sense, or a caller without a sense buffer, reports no
    // sense bytes.
    answered->sb_len_wr = 0;
    if (!reply.sense.empty() && header.sbp != nullptr && header.mx_sb_len != 0) {
        // Sense is capped at the caller's mx_sb_len. For example, 20 reply bytes with a capacity
        // of 18 write 18 and set sb_len_wr to 18.
        const std::size_t count = std::min<std::size_t>(reply.sense.size(), header.mx_sb_len);
        UMockdevIoctlData* sense = Resolve(block, offsetof(sg_io_hdr_t, sbp), header.mx_sb_len);
        if (sense != nullptr) {
            std::copy_n(reply.sense.begin(), count, sense->data);
            g_object_unref(sense);
        }
        answered = reinterpret_cast<sg_io_hdr_t*>(block->data);
        answered->sb_len_wr = static_cast<unsigned char>(count);
    }
    g_object_unref(block);
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Signal handler for every ioctl on an attached node. It completes each client itself and returns
// TRUE. Requests other than BLKGETDISKSEQ and SG_IO fail with ENOTTY.
gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto& node = *static_cast<StickTestbed::Node*>(data);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    if (request == BLKGETDISKSEQ) {
        AnswerDiskSeq(node, client);
    } else if (request == SG_IO) {
        AnswerSgIo(node, client);
    } else {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
    }
    return TRUE;
}

}  // namespace

// Throws if umockdev cannot make a testbed. The mountinfo and swaps paths lie under the testbed
// root and are written at once: mountinfo with only the root and /proc lines, and swaps with only
// its header.
StickTestbed::StickTestbed() : testbed_(umockdev_testbed_new()) {
    if (testbed_ == nullptr) {
        throw std::runtime_error("umockdev testbed could not be made");
    }
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    mountInfo_ = std::string(root) + "/mountinfo";
    swaps_ = std::string(root) + "/swaps";
    g_free(root);
    WriteMountInfo();
    WriteSwaps();
}

// Each handler is detached from its devnode before its reference is dropped, and the testbed is
// released last.
StickTestbed::~StickTestbed() {
    for (auto& [devnode, node] : nodes_) {
        umockdev_testbed_detach_ioctl(testbed_, devnode.c_str(), nullptr);
        g_object_unref(node->handler);
    }
    g_object_unref(testbed_);
}

// Every "P: " path in the record is stored in added_ with a "/sys" prefix, in record order, before
// the record is given to umockdev. If umockdev refuses the record, this throws with umockdev's
// message.
void StickTestbed::AddRecord(const std::string& record) {
    // Every device is remembered, so that removal can take children before parents:
    // umockdev leaves a removed parent's children in /sys/class.
    for (std::size_t at = 0; (at = record.find("P: ", at)) != std::string::npos; at += 3) {
        // The path runs from after "P: " to the newline. For example, "P: /devices/x\n" at 0 has
        // its newline at 13, so substr(3, 10) gives "/devices/x".
        const std::size_t end = record.find('\n', at);
        added_.push_back("/sys" + record.substr(at + 3, end - at - 3));
    }
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
        const std::string message = error ? error->message : "unknown error";
        if (error != nullptr) {
            g_error_free(error);
        }
        throw std::runtime_error("umockdev record refused: " + message);
    }
}

// Makes a Node with its own ioctl handler, passes the Node as user data and attaches the handler
// to devnode. On failure the handler is released and this throws, and the unique_ptr frees the
// Node. The returned reference lives as long as the nodes_ entry.
StickTestbed::Node& StickTestbed::AttachNode(const std::string& devnode) {
    auto node = std::make_unique<Node>();
    node->devnode = devnode;
    node->handler = umockdev_ioctl_base_new();
    g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(HandleIoctl), node.get());
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, devnode.c_str(), node->handler, &error)) {
        const std::string message = error ? error->message : "unknown error";
        if (error != nullptr) {
            g_error_free(error);
        }
        g_object_unref(node->handler);
        throw std::runtime_error("umockdev ioctl handler refused: " + message);
    }
    Node& result = *node;
    nodes_[devnode] = std::move(node);
    return result;
}

// Builds one record chain and adds it in a single AddRecord call. The chain holds the SCSI host
// and target when newTarget is set, then the SCSI device with its attributes, an optional
// scsi_generic node and the block disk. removeRoot names the group that Remove takes together; an
// empty value makes the disk its own group.
FakeDisk StickTestbed::AddDisk(const std::string& parentPath, const std::string& scsiAddress,
                               const std::string& blockName, std::uint64_t diskSeq,
                               bool withGeneric, const std::string& scsiAttributes,
                               const std::string& removeRoot, bool newTarget) {
    FakeDisk disk;
    disk.diskSeq = diskSeq;
    disk.blockNode = "/dev/" + blockName;
    // Each disk takes the next multiple of 16 as its minor, leaving the 15 minors after it for
    // partitions. For example, the second disk is 8:16 and its partition 1 is 8:17.
    const unsigned minor = 16 * nextMinor_++;
    std::string record;
    // Without a SCSI address the disk has no parent device and sits under the virtual block tree.
    std::string diskParent = "/devices/virtual/block";
    if (!scsiAddress.empty()) {
        // The host number is the address up to the first colon. For example, "3:0:0:0" gives
        // host3, target3:0:0 and .../host3/target3:0:0/3:0:0:0.
        const std::string host = scsiAddress.substr(0, scsiAddress.find(':'));
        const std::string hostPath = parentPath + "/host" + host;
        const std::string targetPath = hostPath + "/target" + host + ":0:0";
        const std::string scsiPath = targetPath + "/" + scsiAddress;
        if (newTarget) {
            record += "P: " + hostPath + "\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_host\n\n";
            record += "P: " + targetPath + "\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_target\n\n";
        }
        record += "P: " + scsiPath + "\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_device\n" +
                  scsiAttributes + "\n";
        diskParent = scsiPath + "/block";
        if (withGeneric) {
            // The kernel hands out the lowest free sg minor, so a newcomer takes a
            // departed disk's sgN.
            int index = 0;
            // Scans for the lowest sgN that has no attached node. Remove erases nodes, which frees
            // an index for the next disk.
            while (nodes_.contains("/dev/sg" + std::to_string(index))) {
                ++index;
            }
            const std::string name = "sg" + std::to_string(index);
            disk.genericNode = "/dev/" + name;
            disk.genericSysPath = "/sys" + scsiPath + "/scsi_generic/" + name;
            // With contents the node is a plain file: umockdev would make an empty one a
            // pty, which it cannot give to a later disk of the same name.
            record += "P: " + scsiPath + "/scsi_generic/" + name + "\nN: " + name + "=00" +
                      "\nE: SUBSYSTEM=scsi_generic\nE: DEVNAME=/dev/" + name +
                      "\nE: MAJOR=21\nE: MINOR=" + std::to_string(index) +
                      "\nA: dev=21:" + std::to_string(index) + "\n\n";
        }
    }
    disk.sysPath = "/sys" + diskParent + "/" + blockName;
    disk.devNumber = "8:" + std::to_string(minor);
    record += "P: " + diskParent + "/" + blockName + "\nN: " + blockName +
              "\nE: SUBSYSTEM=block\nE: DEVTYPE=disk\nE: DEVNAME=/dev/" + blockName +
              "\nE: MAJOR=8\nE: MINOR=" + std::to_string(minor) +
              "\nA: dev=8:" + std::to_string(minor) + "\nA: diskseq=" + std::to_string(diskSeq) +
              "\nA: removable=1\n\n";
    AddRecord(record);
    // The kernel gives every block device a holders/ directory, empty until something is
    // stacked on it.
    std::filesystem::create_directories(RealSysPath(disk.sysPath) + "/holders");
    // sysPathOf_ maps a /dev node to its /sys path. AddPartition fills it too, and AddHolder,
    // LockEncrypted and DetachLoop read it.
    sysPathOf_[disk.blockNode] = disk.sysPath;

    Node& blockNode = AttachNode(disk.blockNode);
    blockNode.diskSeq = diskSeq;
    // removeRoots_ lists, per group, the devnodes whose handlers Remove detaches.
    std::vector<std::string>& nodes = removeRoots_[removeRoot.empty() ? disk.sysPath : removeRoot];
    nodes.push_back(disk.blockNode);
    if (!disk.genericNode.empty()) {
        AttachNode(disk.genericNode);
        nodes.push_back(disk.genericNode);
    }
    removeRootOf_[disk.sysPath] = removeRoot.empty() ? disk.sysPath : removeRoot;
    // diskSeqsOf_ lets Remove drop the by-diskseq link of every disk in the group, such as both
    // the stick and its CD-ROM.
    diskSeqsOf_[removeRootOf_[disk.sysPath]].push_back(diskSeq);
    LinkDiskSeq(diskSeq, blockName);
    return disk;
}

namespace {

// True only for a present value of exactly four hex digits.
bool IsHex4(const std::optional<std::string>& text) {
    return text && text->size() == 4 &&
           std::all_of(text->begin(), text->end(), [](char c) { return std::isxdigit(c) != 0; });
}

// The kernel's PRODUCT line writes the IDs in lower case without leading zeros.
std::string WithoutLeadingZeros(const std::string& hex) {
    std::string lower;
    for (char c : hex) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // For example, "0A5F" becomes "a5f", and "0000" becomes "0" instead of an empty string.
    const std::size_t first = lower.find_first_not_of('0');
    return first == std::string::npos ? "0" : lower.substr(first);
}

// The unit's standard inquiry data (36 bytes, fields padded with blanks) as a binary
// attribute, when the described values fit it; else nothing, as for a unit the kernel
// kept none of.
std::string InquiryRecord(const UsbDiskSpec& described) {
    // No record is made if type or revision is missing, vendor exceeds 8 characters, model exceeds
    // 16, revision exceeds 4, or type is not one or two decimal digits.
    if (!described.scsiType || !described.scsiRevision || described.scsiVendor.size() > 8 ||
        described.scsiModel.size() > 16 || described.scsiRevision->size() > 4 ||
        described.scsiType->empty() || described.scsiType->size() > 2 ||
        !std::all_of(described.scsiType->begin(), described.scsiType->end(),
                     [](char c) { return std::isdigit(c) != 0; })) {
        return {};
    }
    std::string data(36, ' ');
    // The type is parsed as decimal. For example, "5" puts 0x05 in byte 0.
    data[0] = static_cast<char>(std::stoi(*described.scsiType));
    data[1] = static_cast<char>(0x80);  // removable
    data[2] = 2;
    data[3] = 2;
    // In SPC standard inquiry data, the additional length counts the bytes after byte 4: 36 - 5 =
    // 31.
    data[4] = 31;
    data[5] = data[6] = data[7] = 0;
    // Vendor fills bytes 8-15, model 16-31 and revision 32-35; whatever is shorter keeps the blank
    // padding.
    data.replace(8, described.scsiVendor.size(), described.scsiVendor);
    data.replace(16, described.scsiModel.size(), described.scsiModel);
    data.replace(32, described.scsiRevision->size(), *described.scsiRevision);
    // Each byte becomes two upper-case hex digits, so the 36 bytes give 72 characters.
    std::string hex = "H: inquiry=";
    for (unsigned char c : data) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", c);
        hex += digits;
    }
    return hex + "\n";
}

}  // namespace

FakeDisk StickTestbed::AddUsbDisk(const UsbDiskSpec& described, const std::string& blockName,
                                  std::uint64_t diskSeq) {
    // Without a described port, sticks take "1-1", "1-2" and so on, in the order they are added.
    const std::string port = described.port ? *described.port : "1-" + std::to_string(nextPort_++);
    // usbB/B-P/B-P.H/...: each hub's device directory holds the devices on its ports.
    std::string usbPath = described.controller + "/usb" + port.substr(0, port.find('-'));
    for (std::size_t dot = port.find('.'); dot != std::string::npos;
         dot = port.find('.', dot + 1)) {
        usbPath += "/" + port.substr(0, dot);
    }
    usbPath += "/" + port;
    const std::string interfacePath = usbPath + "/" + port + ":1.0";
    std::string record = "P: " + usbPath + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    if (described.idVendor) {
        record += "A: idVendor=" + *described.idVendor + "\n";
    }
    if (described.idProduct) {
        record += "A: idProduct=" + *described.idProduct + "\n";
    }
    if (described.serial) {
        record += "A: serial=" + *described.serial + "\n";
    }
    // PRODUCT is written only with kernelRecords and two four-digit hex IDs. For example, "0781"
    // and "5567" give "781/5567/100".
    if (described.kernelRecords && IsHex4(described.idVendor) && IsHex4(described.idProduct)) {
        record += "E: PRODUCT=" + WithoutLeadingZeros(*described.idVendor) + "/" +
                  WithoutLeadingZeros(*described.idProduct) + "/100\n";
    }
    record += "\nP: " + interfacePath + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n" +
              "A: bInterfaceClass=08\nL: driver=../../../../../../bus/usb/drivers/" +
              described.driver + "\n\n";
    AddRecord(record);

    std::string scsiAttributes =
        "A: vendor=" + described.scsiVendor + "\nA: model=" + described.scsiModel + "\n";
    if (described.scsiRevision) {
        scsiAttributes += "A: rev=" + *described.scsiRevision + "\n";
    }
    if (described.scsiType) {
        scsiAttributes += "A: type=" + *described.scsiType + "\n";
    }
    if (described.kernelRecords) {
        scsiAttributes += InquiryRecord(described);
    }
    // Each USB stick gets its own SCSI host number. Its remove root is the USB device directory,
    // so Remove takes the whole stick subtree, CD-ROM unit included.
    const std::string host = std::to_string(nextHost_++);
    FakeDisk disk = AddDisk(interfacePath, host + ":0:0:0", blockName, diskSeq,
                            described.withGeneric, scsiAttributes, "/sys" + usbPath);
    // Keeps the interface path and host number so AddUsbCdRom can put LUN 1 under the same SCSI
    // host.
    usbHostOf_[disk.sysPath] = {interfacePath, host};
    return disk;
}

FakeDisk StickTestbed::AddUsbCdRom(const FakeDisk& stick, const std::string& blockName,
                                   std::uint64_t diskSeq) {
    // at() throws for a disk that was not made by AddUsbDisk.
    const auto& [interfacePath, host] = usbHostOf_.at(stick.sysPath);
    // newTarget is false, so the existing host and target are reused. The CD-ROM joins the stick's
    // remove group and always gets an sg node.
    return AddDisk(interfacePath, host + ":0:0:1", blockName, diskSeq, true,
                   "A: vendor=Parvo\nA: model=Autorun CD\nA: rev=1.00\nA: type=5\n",
                   removeRootOf_.at(stick.sysPath), false);
}

FakeDisk StickTestbed::AddSataDisk(const std::string& blockName, std::uint64_t diskSeq,
                                   const std::string& scsiType) {
    // SATA disks draw host numbers from the same counter as USB sticks, so the numbers never
    // collide.
    const std::string host = std::to_string(nextHost_++);
    return AddDisk("/devices/pci0000:00/0000:00:17.0/ata" + host, host + ":0:0:0", blockName,
                   diskSeq, true,
                   "A: vendor=ATA\nA: model=Some SSD\nA: rev=0001\nA: type=" + scsiType + "\n", "");
}

FakeDisk StickTestbed::AddVirtualDisk(const std::string& blockName, std::uint64_t diskSeq) {
    return AddDisk("", "", blockName, diskSeq, false, "", "");
}

FakePartition StickTestbed::AddPartition(const FakeDisk& disk, int number) {
    // The partition minor is the disk's minor plus the number. For example, disk 8:16 with
    // partition 2 gives sdX2 at 8:18.
    const std::string diskName = disk.blockNode.substr(disk.blockNode.rfind('/') + 1);
    const std::string name = diskName + std::to_string(number);
    const unsigned minor = std::stoul(disk.devNumber.substr(disk.devNumber.find(':') + 1)) +
                           static_cast<unsigned>(number);
    // substr(4) drops "/sys" from the disk path to get the record path.
    AddRecord("P: " + disk.sysPath.substr(4) + "/" + name + "\nN: " + name +
              "=00\nE: SUBSYSTEM=block\nE: DEVTYPE=partition\nE: DEVNAME=/dev/" + name +
              "\nE: MAJOR=8\nE: MINOR=" + std::to_string(minor) + "\nA: dev=8:" +
              std::to_string(minor) + "\nA: partition=" + std::to_string(number) + "\n\n");
    const std::string sysPath = disk.sysPath + "/" + name;
    std::filesystem::create_directories(RealSysPath(sysPath) + "/holders");
    sysPathOf_["/dev/" + name] = sysPath;
    return {"/dev/" + name, "8:" + std::to_string(minor)};
}

namespace {

// A block disk of its own with no parent device, as loop, device-mapper and md devices are.
std::string VirtualDiskRecord(const std::string& name, unsigned major, unsigned minor) {
    const std::string number = std::to_string(major) + ":" + std::to_string(minor);
    // With contents the node is a plain file, not a pty.
    return "P: /devices/virtual/block/" + name + "\nN: " + name + "=00\nE: SUBSYSTEM=block" +
           "\nE: DEVTYPE=disk\nE: DEVNAME=/dev/" + name + "\nE: MAJOR=" + std::to_string(major) +
           "\nE: MINOR=" + std::to_string(minor) + "\nA: dev=" + number + "\n\n";
}

// Reads the first run of digits in the name. For example, "loop3" gives 3 and "md127" gives 127; a
// name without digits gives 0.
unsigned NumberIn(const std::string& name) {
    const std::size_t digits = name.find_first_of("0123456789");
    return digits == std::string::npos ? 0 : static_cast<unsigned>(std::stoul(name.substr(digits)));
}

// Parent directories are created first, because the sysfs files written here live in directories
// umockdev did not make.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    g_file_set_contents(path.c_str(), text.c_str(), static_cast<gssize>(text.size()), nullptr);
}

}  // namespace

// Maps a "/sys/..." path into the testbed's sys directory by dropping its first four characters,
// so the argument must start with "/sys".
std::string StickTestbed::RealSysPath(const std::string& sysPath) const {
    gchar* sysDir = umockdev_testbed_get_sys_dir(testbed_);
    const std::string path = sysDir + sysPath.substr(4);
    g_free(sysDir);
    return path;
}

// Loop devices use major 7, with the minor taken from the digits in the name.
FakePartition StickTestbed::AddLoop(const std::string& name, const std::string& backingFile) {
    const unsigned minor = NumberIn(name);
    AddRecord(VirtualDiskRecord(name, 7, minor));
    const std::string sysPath = "/sys/devices/virtual/block/" + name;
    std::filesystem::create_directories(RealSysPath(sysPath) + "/holders");
    WriteFile(RealSysPath(sysPath) + "/loop/backing_file", backingFile + "\n");
    sysPathOf_["/dev/" + name] = sysPath;
    return {"/dev/" + name, "7:" + std::to_string(minor)};
}

// Removing the loop directory is how a detached loop looks. Returns false when nothing was there,
// for example on a second call.
bool StickTestbed::DetachLoop(const std::string& node) {
    return std::filesystem::remove_all(RealSysPath(sysPathOf_.at(node)) + "/loop") != 0;
}

// A non-empty dmUuid makes a device-mapper device (major 253, minors counted from nextDmMinor_);
// otherwise it is an md device (major 9, minor from the name) at raid1 level.
FakePartition StickTestbed::AddHolder(const HolderDevice& device,
                                      const std::vector<std::string>& below) {
    const bool deviceMapper = !device.dmUuid.empty();
    const unsigned major = deviceMapper ? 253 : 9;
    const unsigned minor = deviceMapper ? nextDmMinor_++ : NumberIn(device.name);
    AddRecord(VirtualDiskRecord(device.name, major, minor));
    const std::string sysPath = "/sys/devices/virtual/block/" + device.name;
    const std::string real = RealSysPath(sysPath);
    std::filesystem::create_directories(real + "/holders");
    if (deviceMapper) {
        WriteFile(real + "/dm/name", device.dmName + "\n");
        WriteFile(real + "/dm/uuid", device.dmUuid + "\n");
    } else {
        WriteFile(real + "/md/level", "raid1\n");
    }
    // A holder counts as encrypted when its dm uuid begins with "CRYPT-"; LockEncrypted removes
    // only such holders.
    Holder holder{"/dev/" + device.name, sysPath, {}, device.dmUuid.starts_with("CRYPT-")};
    // Each lower device gets a holders/<name> link to the holder, and the holder gets a
    // slaves/<lower> link back. Both links are relative paths.
    for (const std::string& node : below) {
        const std::string holders = RealSysPath(sysPathOf_.at(node)) + "/holders";
        std::filesystem::create_directory_symlink(std::filesystem::relative(real, holders),
                                                  holders + "/" + device.name);
        // The empty .keep file makes WriteFile create the slaves directory before the first link
        // goes into it; the file is removed after the loop.
        WriteFile(real + "/slaves/.keep", "");
        std::filesystem::create_directory_symlink(
            std::filesystem::relative(RealSysPath(sysPathOf_.at(node)), real + "/slaves"),
            real + "/slaves/" + node.substr(5));
        holder.below.push_back(sysPathOf_.at(node));
    }
    std::filesystem::remove(real + "/slaves/.keep");
    holders_.push_back(holder);
    sysPathOf_[holder.node] = sysPath;
    return {holder.node, std::to_string(major) + ":" + std::to_string(minor)};
}

// Finds the first encrypted holder stacked on the node and removes it: its holders links on each
// lower device, the device itself, its /sys/block link and its added_ entry. Returns false if no
// such holder exists.
bool StickTestbed::LockEncrypted(const std::string& node) {
    const std::string below = sysPathOf_.at(node);
    const auto holder = std::ranges::find_if(holders_, [&](const Holder& h) {
        return h.encrypted && std::ranges::find(h.below, below) != h.below.end();
    });
    if (holder == holders_.end()) {
        return false;
    }
    const std::string name = holder->node.substr(5);
    for (const std::string& sysPath : holder->below) {
        std::filesystem::remove(RealSysPath(sysPath) + "/holders/" + name);
    }
    umockdev_testbed_remove_device(testbed_, holder->sysPath.c_str());
    std::filesystem::remove(RealSysPath("/sys/block/" + name));
    std::erase(added_, holder->sysPath);
    holders_.erase(holder);
    return true;
}

void StickTestbed::AddSwap(const std::string& file) {
    swapFiles_.push_back(file);
    WriteSwaps();
}

// For example, "/swap file" is written as "/swap\040file" padded to 40 columns, while a path of 40
// or more characters gets a single space. Entries under /dev/ are typed partition and all others
// file.
void StickTestbed::WriteSwaps() const {
    // As the kernel writes it: the file escaped as in mountinfo and padded to 40 columns.
    std::string table = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";
    for (const std::string& file : swapFiles_) {
        std::string escaped;
        for (const char c : file) {
            escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
        }
        escaped.resize(std::max<std::size_t>(escaped.size() + 1, 40), ' ');
        table += escaped + (file.starts_with("/dev/") ? "partition" : "file     ") +
                 "\t1048572\t\t0\t\t-2\n";
    }
    g_file_set_contents(swaps_.c_str(), table.c_str(), static_cast<gssize>(table.size()), nullptr);
}

void StickTestbed::Mount(const std::string& devNumber, const std::string& source,
                         const std::string& mountPoint) {
    mounts_.push_back({devNumber, source, mountPoint});
    WriteMountInfo();
}

// Removes every line with that mount point and rewrites the file. Returns whether any line was
// removed.
bool StickTestbed::Unmount(const std::string& mountPoint) {
    const std::size_t removed = std::erase_if(
        mounts_, [&](const MountLine& line) { return line.mountPoint == mountPoint; });
    WriteMountInfo();
    return removed != 0;
}

// The root and /proc lines are always present. Added mounts get IDs from 100 upward with parent
// 22, in the order they were mounted.
void StickTestbed::WriteMountInfo() const {
    std::string table =
        "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "23 22 0:20 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n";
    int id = 100;
    for (const MountLine& line : mounts_) {
        // The kernel writes a space in a path as \040.
        std::string escaped;
        for (const char c : line.mountPoint) {
            escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
        }
        table += std::to_string(id++) + " 22 " + line.devNumber + " / " + escaped +
                 " rw,nosuid,nodev,relatime shared:200 - vfat " + line.source +
                 " rw,uid=1000,gid=1000,fmask=0022,dmask=0022,codepage=437\n";
    }
    g_file_set_contents(mountInfo_.c_str(), table.c_str(), static_cast<gssize>(table.size()),
                        nullptr);
}

// Takes the whole group the disk belongs to, not just the disk. Calling it twice for the same disk
// throws, because removeRootOf_.at no longer finds it.
void StickTestbed::Remove(const FakeDisk& disk) {
    const std::string root = removeRootOf_.at(disk.sysPath);
    // Handlers are detached before the devices go, so no ioctl reaches a freed Node.
    for (const std::string& devnode : removeRoots_[root]) {
        umockdev_testbed_detach_ioctl(testbed_, devnode.c_str(), nullptr);
        auto it = nodes_.find(devnode);
        if (it != nodes_.end()) {
            g_object_unref(it->second->handler);
            nodes_.erase(it);
        }
    }
    removeRoots_.erase(root);
    for (const std::uint64_t diskSeq : diskSeqsOf_[root]) {
        LinkDiskSeq(diskSeq, "");
    }
    diskSeqsOf_.erase(root);
    removeRootOf_.erase(disk.sysPath);
    // Walks added_ backwards, so children recorded after their parents are removed first.
    for (auto it = added_.rbegin(); it != added_.rend(); ++it) {
        if (*it == root || it->starts_with(root + "/")) {
            umockdev_testbed_remove_device(testbed_, it->c_str());
            // Nor does it take the /sys/block link, which the next sdX would need.
            if (it->find("/block/") != std::string::npos) {
                gchar* sysDir = umockdev_testbed_get_sys_dir(testbed_);
                const std::string name = it->substr(it->rfind('/') + 1);
                ::unlink((std::string(sysDir) + "/block/" + name).c_str());
                g_free(sysDir);
            }
        }
    }
    // Drops the removed paths from added_, so a later Remove never visits them again.
    std::erase_if(added_, [&](const std::string& path) {
        return path == root || path.starts_with(root + "/");
    });
}

void StickTestbed::Uevent(const FakeDisk& disk, const char* action) {
    Uevent(disk.sysPath, action);
}

void StickTestbed::Uevent(const std::string& sysPath, const char* action) {
    umockdev_testbed_uevent(testbed_, sysPath.c_str(), action);
}

// Replaces dev/disk/by-diskseq/<seq> under the testbed root with a relative link to
// ../../<blockName>. An empty name only removes the link.
void StickTestbed::LinkDiskSeq(std::uint64_t diskSeq, const std::string& blockName) {
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    const std::filesystem::path directory = std::filesystem::path(root) / "dev/disk/by-diskseq";
    g_free(root);
    const std::filesystem::path link = directory / std::to_string(diskSeq);
    std::filesystem::create_directories(directory);
    std::filesystem::remove(link);
    if (!blockName.empty()) {
        std::filesystem::create_symlink("../../" + blockName, link);
    }
}

void StickTestbed::SetAttribute(const std::string& sysPath, const std::string& name,
                                const std::string& value) {
    umockdev_testbed_set_attribute(testbed_, sysPath.c_str(), name.c_str(), value.c_str());
}

// Changes only what BLKGETDISKSEQ reports; the diskseq attribute and the by-diskseq link keep the
// original value.
void StickTestbed::SetReportedDiskSeq(const FakeDisk& disk, std::uint64_t diskSeq) {
    Node& node = *nodes_.at(disk.blockNode);
    std::lock_guard lock(node.mutex);
    node.diskSeq = diskSeq;
}

// The disk must have a generic node, otherwise at() throws. The new responder applies from the
// next SG_IO on.
void StickTestbed::SetResponder(const FakeDisk& disk, SgResponder responder) {
    Node& node = *nodes_.at(disk.genericNode);
    std::lock_guard lock(node.mutex);
    node.responder = std::move(responder);
}

// Returns the SG_IO requests recorded on the disk's generic node, in arrival order.
const std::vector<SgRequest>& StickTestbed::Requests(const FakeDisk& disk) const {
    return nodes_.at(disk.genericNode)->requests;
}

}  // namespace parvo::linux_platform::test

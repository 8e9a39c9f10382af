#include "udev_disk_enumerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include "device/usb_found.h"
#include "linux_dialog.h"
#include "stick_testbed.h"

namespace parvo::linux_platform::test {
namespace {

std::tuple<std::string, std::string, std::string, DiskQueryFailure> Fields(const DiskRecord& r) {
    return {r.interfacePath, r.hardwareId, r.parentInstanceId, r.failure};
}

UsbDiskSpec Usb(const char* vendor, const char* product, std::optional<std::string> serial,
                bool kernelRecords = true) {
    UsbDiskSpec described;
    described.idVendor = vendor;
    described.idProduct = product;
    described.serial = std::move(serial);
    described.kernelRecords = kernelRecords;
    return described;
}

// The stick in each of its modes among other disks. With `kernelRecords` the USB disks
// also carry the inquiry data and PRODUCT line the kernel cuts their attributes from.
void AddMixedDisks(StickTestbed& bed, bool kernelRecords = true) {
    bed.AddVirtualDisk("loop0", 1);
    bed.AddSataDisk("sda", 2);
    bed.AddSataDisk("sr0", 3, "5");  // a CD-ROM drive: no disk of the list
    bed.AddUsbDisk(Usb("0a81", "0320", "MASK0001", kernelRecords), "sdb", 11);
    bed.AddUsbDisk(Usb("2175", "0321", "PROT0001", kernelRecords), "sdc", 12);
    bed.AddUsbDisk(Usb("0a81", "5001", "0123456789AB", kernelRecords), "sdd", 13);
    bed.AddUsbDisk(Usb("0a81", "5001", "00000000EF32A1B2", kernelRecords), "sde", 14);
    bed.AddUsbDisk(Usb("0781", "5567", "4C530001", kernelRecords), "sdf", 15);
    bed.AddUsbDisk(Usb("0a81", "5001", std::nullopt, kernelRecords), "sdg", 16);
}

// The records of a machine whose only disk is this USB disk.
std::vector<DiskRecord> EnumerateAlone(const UsbDiskSpec& described) {
    StickTestbed bed;
    bed.AddUsbDisk(described, "sdb", 21);
    UdevDiskEnumerator enumerator;
    std::vector<DiskRecord> disks;
    EXPECT_TRUE(enumerator.EnumerateDisks(disks));
    return disks;
}

// The stick in each of its modes among other disks, listed in sys-path order.
class MixedDisks : public ::testing::Test {
  protected:
    void SetUp() override { AddMixedDisks(bed); }
    StickTestbed bed;
};

TEST_F(MixedDisks, GivesEachDiskItsStringsInSysPathOrder) {
    UdevDiskEnumerator enumerator;
    std::vector<DiskRecord> disks;
    ASSERT_TRUE(enumerator.EnumerateDisks(disks));

    const std::string stick = "USBSTOR\\DiskParvo___Flash_Stick_____1.00";
    using F = DiskQueryFailure;
    const std::vector<std::tuple<std::string, std::string, std::string, F>> expected = {
        {"/dev/disk/by-diskseq/11", stick, "USB\\VID_0A81&PID_0320\\MASK0001", F::None},
        {"/dev/disk/by-diskseq/12", stick, "USB\\VID_2175&PID_0321\\PROT0001", F::None},
        {"/dev/disk/by-diskseq/13", stick, "USB\\VID_0A81&PID_5001\\0123456789AB", F::None},
        {"/dev/disk/by-diskseq/14", stick, "USB\\VID_0A81&PID_5001\\00000000EF32A1B2", F::None},
        {"/dev/disk/by-diskseq/15", stick, "USB\\VID_0781&PID_5567\\4C530001", F::None},
        // Without a serial number the device is named by its port.
        {"/dev/disk/by-diskseq/16", stick, "USB\\VID_0A81&PID_5001\\1-6", F::None},
        {"/dev/disk/by-diskseq/2", "SCSI\\DiskATA_____Some_SSD________", "SCSI\\0:0:0:0", F::None},
        {"/dev/disk/by-diskseq/1", "BLOCK\\LOOP0", "ROOT\\BLOCK\\LOOP0", F::None},
    };
    std::vector<std::tuple<std::string, std::string, std::string, F>> actual;
    for (const DiskRecord& disk : disks) {
        actual.push_back(Fields(disk));
    }
    EXPECT_EQ(actual, expected);
}

// The inquiry data and the PRODUCT line spare four of a disk's reads; what is read from
// them must be what the attributes say.
TEST(UdevDiskEnumerator, ReadsTheKernelsRecordsAsTheAttributesThatAreCutFromThem) {
    std::vector<DiskRecord> fromAttributes;
    std::vector<DiskRecord> fromRecords;
    for (const bool kernelRecords : {false, true}) {
        StickTestbed bed;
        AddMixedDisks(bed, kernelRecords);
        UdevDiskEnumerator enumerator;
        ASSERT_TRUE(enumerator.EnumerateDisks(kernelRecords ? fromRecords : fromAttributes));
    }
    ASSERT_EQ(fromRecords.size(), fromAttributes.size());
    for (std::size_t i = 0; i < fromRecords.size(); ++i) {
        EXPECT_EQ(Fields(fromRecords[i]), Fields(fromAttributes[i]));
    }
}

TEST(UdevDiskEnumerator, CutsTheAttributesFromTheInquiryData) {
    const std::string standard =
        std::string("\x00\x80\x02\x02\x1f\0\0\0", 8) + "Parvo   Flash Stick     1.00";
    struct Case {
        const char* name;
        std::string inquiry;
        std::optional<std::array<std::string, 4>> expected;  // type, vendor, model, rev
    };
    const Case cases[] = {
        {"standard 36 bytes", standard, {{"0", "Parvo   ", "Flash Stick     ", "1.00"}}},
        {"with vendor data after",
         standard + std::string(60, 'x'),
         {{"0", "Parvo   ", "Flash Stick     ", "1.00"}}},
        // The peripheral qualifier's bits are no part of the type.
        {"qualifier bits",
         "\x25" + standard.substr(1),
         {{"5", "Parvo   ", "Flash Stick     ", "1.00"}}},
        {"RBC", "\x0e" + standard.substr(1), {{"14", "Parvo   ", "Flash Stick     ", "1.00"}}},
        // As "%.8s" prints it: up to the first NUL.
        {"NUL in the vendor",
         standard.substr(0, 13) + std::string(1, '\0') + standard.substr(14),
         {{"0", "Parvo", "Flash Stick     ", "1.00"}}},
        {"one byte short", standard.substr(0, 35), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto identity = ScsiIdentityOfInquiry(c.inquiry);
        ASSERT_EQ(identity.has_value(), c.expected.has_value());
        if (identity) {
            EXPECT_EQ((std::array<std::string, 4>{*identity->type, *identity->vendor,
                                                  *identity->model, *identity->revision}),
                      *c.expected);
        }
    }
}

TEST(UdevDiskEnumerator, ReadsTheIdsFromTheProductLine) {
    using Ids = std::pair<std::uint16_t, std::uint16_t>;
    const std::pair<std::string, std::optional<Ids>> cases[] = {
        {"MAJOR=189\nDEVTYPE=usb_device\nPRODUCT=a81/5001/100\nTYPE=0/0/0\n", Ids{0x0A81, 0x5001}},
        {"PRODUCT=0/ffff/0", Ids{0, 0xFFFF}},
        {"PRODUCT=1d6b/104/601\n", Ids{0x1D6B, 0x0104}},
        {"MAJOR=189\nTYPE=0/0/0\n", std::nullopt},   // none
        {"XPRODUCT=a81/5001/100\n", std::nullopt},   // not the key
        {"PRODUCT=A81/5001/100\n", std::nullopt},    // the kernel writes lower case
        {"PRODUCT=10a81/5001/100\n", std::nullopt},  // beyond 16 bits
        {"PRODUCT=a81/5001\n", std::nullopt},        // cut short
        {"PRODUCT=a81//100\n", std::nullopt},
        {"PRODUCT=a81/5001/100", Ids{0x0A81, 0x5001}},  // no final newline
    };
    for (const auto& [uevent, expected] : cases) {
        SCOPED_TRACE(uevent);
        EXPECT_EQ(UsbIdsOfUevent(uevent), expected);
    }
}

// An attachment keeps its record for as long as its sequence number stays; another number
// at the same place is another disk, read anew, and a record that failed is read again.
TEST(UdevDiskEnumerator, ReadsADiskAgainOnlyWhenItIsAnotherAttachment) {
    StickTestbed bed;
    UsbDiskSpec described;
    described.scsiRevision.reset();  // not readable yet
    described.kernelRecords = false;
    const FakeDisk disk = bed.AddUsbDisk(described, "sdb", 21);
    const std::string unit = disk.sysPath.substr(0, disk.sysPath.rfind("/block/"));
    const std::string usbDevice = unit.substr(0, unit.rfind("/host"));
    const std::string device = usbDevice.substr(0, usbDevice.rfind('/'));
    UdevDiskEnumerator enumerator;
    std::vector<DiskRecord> disks;
    auto only = [&] {
        EXPECT_TRUE(enumerator.EnumerateDisks(disks));
        EXPECT_EQ(disks.size(), 1u);
        return disks.empty() ? DiskRecord{} : disks[0];
    };
    EXPECT_EQ(only().failure, DiskQueryFailure::HardwareId);

    bed.SetAttribute(unit, "rev", "2.00");
    EXPECT_EQ(only().hardwareId, "USBSTOR\\DiskParvo___Flash_Stick_____2.00");

    // Nothing of the same attachment is read again, at any later detection.
    bed.SetAttribute(device, "serial", "CHANGED");
    for (int detection = 1; detection <= 3; ++detection) {
        EXPECT_EQ(only().parentInstanceId, "USB\\VID_0A81&PID_5001\\0123456789AB")
            << "detection " << detection;
    }

    // Another disk in its place carries another number.
    bed.SetAttribute(disk.sysPath, "diskseq", "22");
    const DiskRecord other = only();
    EXPECT_EQ(other.interfacePath, "/dev/disk/by-diskseq/22");
    EXPECT_EQ(other.parentInstanceId, "USB\\VID_0A81&PID_5001\\CHANGED");
}

// Each disk under a USB interface is named by its USB device's port, behind however many
// hubs and whichever driver drives it; a disk off USB has no port. The port stays with a
// record that is kept.
TEST(UdevDiskEnumerator, NamesEachUsbDiskByItsPort) {
    StickTestbed bed;
    bed.AddSataDisk("sda", 1);
    bed.AddVirtualDisk("loop0", 2);
    bed.AddUsbDisk(UsbDiskSpec{}, "sdb", 11);  // root port 1 of bus 1
    UsbDiskSpec behindHub;
    behindHub.port = "1-2.3";
    bed.AddUsbDisk(behindHub, "sdc", 12);
    UsbDiskSpec twoHubsNoSerial;
    twoHubsNoSerial.port = "2-1.4.12";
    twoHubsNoSerial.serial.reset();
    bed.AddUsbDisk(twoHubsNoSerial, "sdd", 13);
    UsbDiskSpec uas;
    uas.port = "1-3";
    uas.driver = "uas";
    bed.AddUsbDisk(uas, "sde", 14);
    UsbDiskSpec underHost1x;
    underHost1x.port = "3-1";
    underHost1x.controller = "/devices/platform/host1x/usb-controller";
    bed.AddUsbDisk(underHost1x, "sdf", 15);

    UdevDiskEnumerator enumerator;
    for (int pass = 0; pass < 2; ++pass) {  // read, then kept
        SCOPED_TRACE(pass);
        std::vector<DiskRecord> disks;
        ASSERT_TRUE(enumerator.EnumerateDisks(disks));
        std::map<std::string, std::string> ports;
        for (const DiskRecord& disk : disks) {
            ports[disk.interfacePath] = disk.portPath;
        }
        const std::map<std::string, std::string> expected = {
            {"/dev/disk/by-diskseq/1", ""},          {"/dev/disk/by-diskseq/2", ""},
            {"/dev/disk/by-diskseq/11", "1-1"},      {"/dev/disk/by-diskseq/12", "1-2.3"},
            {"/dev/disk/by-diskseq/13", "2-1.4.12"}, {"/dev/disk/by-diskseq/14", "1-3"},
            {"/dev/disk/by-diskseq/15", "3-1"},
        };
        EXPECT_EQ(ports, expected);
        // A device without a serial is named by the same port.
        ASSERT_EQ(disks.size(), expected.size());
        EXPECT_TRUE(std::any_of(disks.begin(), disks.end(), [](const DiskRecord& disk) {
            return disk.parentInstanceId == "USB\\VID_0A81&PID_5001\\2-1.4.12";
        }));
    }
}

// The port is read from the path alone, which must be a USB interface's under its own
// device with the SCSI host right below it.
TEST(UdevDiskEnumerator, ReadsThePortFromTheSysPathAlone) {
    const std::string usb = "/sys/devices/pci0000:00/0000:00:14.0/usb1";
    const std::string unit = "/host4/target4:0:0/4:0:0:0";
    const std::pair<std::string, std::string> cases[] = {
        {usb + "/1-1/1-1:1.0" + unit + "/block/sdb", "1-1"},
        {usb + "/1-1/1-1.3/1-1.3:1.0" + unit + "/block/sdb", "1-1.3"},
        {usb + "/1-1/1-1.3/1-1.3:1.0" + unit + "/scsi_generic/sg2", "1-1.3"},
        {"/devices/platform/host1x/usb3/3-10/3-10:2.1" + unit + "/block/sdc", "3-10"},
        // Not a USB device's interface above the host.
        {"/sys/devices/pci0000:00/0000:00:17.0/ata1" + unit + "/block/sda", ""},
        {usb + "/1-0:1.0" + unit + "/block/sdb", ""},       // a root hub is no port
        {usb + "/1-1/1-2:1.0" + unit + "/block/sdb", ""},   // another device's interface
        {usb + "/1-1/1-1:1" + unit + "/block/sdb", ""},     // no interface number
        {usb + "/1-1/1-1.:1.0" + unit + "/block/sdb", ""},  // an empty hub port
        {usb + "/1-1/1-1:1.0/block/sdb", ""},               // no SCSI host
        {"/sys/devices/virtual/block/loop0", ""},
        {"", ""},
    };
    for (const auto& [path, port] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(UsbPortPathOf(path), port);
    }
}

// The whole detection over the real adapters: every stick is opened through its sg node,
// the last one that opened decides the mode.
TEST_F(MixedDisks, DetectionLogsEveryUsbDiskAndOpensEachStick) {
    LinuxDialog dialog(bed);
    EXPECT_EQ(USBFound(dialog.dlg), MODE_APP_OTA_CODE);
    const std::vector<std::string> expected = {"VID:0A81 PID:0320",
                                               "SN:MASK0001",
                                               "Open N-TORVA USB device Passed.",
                                               "Run Code at Mask Code",
                                               "VID:2175 PID:0321",
                                               "SN:PROT0001",
                                               "Open N-TORVA USB device Passed.",
                                               "Run Code at Protect_Code",
                                               "VID:0A81 PID:5001",
                                               "SN:0123456789AB",
                                               "Open N-TORVA USB device Passed.",
                                               "Run Code at Application/OTA Code",
                                               "Run Code at Application Code",
                                               "VID:0A81 PID:5001",
                                               "SN:00000000EF32A1B2",
                                               "Open N-TORVA USB device Passed.",
                                               "Run Code at Application/OTA Code",
                                               "Run Code at OTA Code",
                                               "VID:0781 PID:5567",
                                               "SN:4C530001",
                                               "VID:0A81 PID:5001",
                                               "SN:1-6",
                                               "Open N-TORVA USB device Passed.",
                                               "Run Code at Application/OTA Code",
                                               "Run Code at Application Code",
                                               "USB device found!"};
    EXPECT_EQ(dialog.LogLines(), expected);
    EXPECT_EQ(dialog.dlg.state.devicePath, "/dev/disk/by-diskseq/16");
}

// A missing attribute is the failure of the query that needs it; the strings of that
// query and of those after it stay empty.
TEST(UdevDiskEnumerator, MissingAttributeIsTheMatchingFailure) {
    struct Case {
        const char* name;
        void (*change)(UsbDiskSpec&);
        std::string hardwareId;
        DiskQueryFailure failure;
    };
    const std::string stick = "USBSTOR\\DiskParvo___Flash_Stick_____1.00";
    const Case cases[] = {
        {"no SCSI revision", [](UsbDiskSpec& s) { s.scsiRevision.reset(); }, "",
         DiskQueryFailure::HardwareId},
        {"no idVendor", [](UsbDiskSpec& s) { s.idVendor.reset(); }, stick,
         DiskQueryFailure::DeviceId},
        {"no idProduct", [](UsbDiskSpec& s) { s.idProduct.reset(); }, stick,
         DiskQueryFailure::DeviceId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UsbDiskSpec described;
        c.change(described);
        const std::vector<DiskRecord> disks = EnumerateAlone(described);
        ASSERT_EQ(disks.size(), 1u);
        EXPECT_EQ(disks[0].failure, c.failure);
        EXPECT_EQ(disks[0].hardwareId, c.hardwareId);
        EXPECT_EQ(disks[0].parentInstanceId, "");
    }
}

// Only usb-storage makes a disk read as USB mass storage: the same stick driven by
// another driver (UAS) is some other disk.
TEST(UdevDiskEnumerator, UsbDiskOfAnotherDriverIsNoMassStorageDisk) {
    UsbDiskSpec described;
    described.driver = "uas";
    const std::vector<DiskRecord> disks = EnumerateAlone(described);
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_FALSE(disks[0].hardwareId.starts_with("USBSTOR\\Disk")) << disks[0].hardwareId;
}

// Of a stick's SCSI units only a disk is the stick: direct access (0) or RBC (14). Its
// CD-ROM unit (5), or a unit of unknown type, is left out.
TEST(UdevDiskEnumerator, OnlyDiskUnitsOfAStickCount) {
    const std::pair<std::optional<std::string>, std::size_t> cases[] = {
        {"0", 1}, {"14", 1}, {"5", 0}, {"1", 0}, {std::nullopt, 0}};
    for (const auto& [type, count] : cases) {
        SCOPED_TRACE(type.value_or("no type"));
        UsbDiskSpec described;
        described.scsiType = type;
        EXPECT_EQ(EnumerateAlone(described).size(), count);
    }
}

// A stick whose CD-ROM unit (LUN 1, sorted after its disk) would be taken for the stick
// would be opened there: the detection must log and open the disk alone.
TEST(UdevDiskEnumerator, CdRomUnitOfAnAcceptedStickIsNeverTheStick) {
    StickTestbed bed;
    const FakeDisk stick = bed.AddUsbDisk(UsbDiskSpec{}, "sdb", 21);
    bed.AddUsbCdRom(stick, "sr0", 22);
    LinuxDialog dialog(bed);
    EXPECT_EQ(USBFound(dialog.dlg), MODE_APP_OTA_CODE);
    const std::vector<std::string> expected = {"VID:0A81 PID:5001",
                                               "SN:0123456789AB",
                                               "Open N-TORVA USB device Passed.",
                                               "Run Code at Application/OTA Code",
                                               "Run Code at Application Code",
                                               "USB device found!"};
    EXPECT_EQ(dialog.LogLines(), expected);
    EXPECT_EQ(dialog.dlg.state.devicePath, "/dev/disk/by-diskseq/21");
}

// The SCSI host above the disk is found by its own path component, not by a bus further
// up whose name begins the same way.
TEST(UdevDiskEnumerator, StickBelowABusNamedHostIsStillFound) {
    UsbDiskSpec described;
    described.controller = "/devices/platform/host1x/usb-controller";
    const std::vector<DiskRecord> disks = EnumerateAlone(described);
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(disks[0].hardwareId, "USBSTOR\\DiskParvo___Flash_Stick_____1.00");
    EXPECT_EQ(disks[0].parentInstanceId, "USB\\VID_0A81&PID_5001\\0123456789AB");
}

}  // namespace
}  // namespace parvo::linux_platform::test

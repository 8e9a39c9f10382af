#include "station/port_view.h"

#include <gtest/gtest.h>

#include "station/command_watch.h"

namespace parvo::station {
namespace {

DiskRecord Disk(std::string path, std::string port, std::string parent,
                std::string hardware = UsbStorageHardwareId("Parvo", "Flash", "1.00")) {
    DiskRecord record;
    record.interfacePath = std::move(path);
    record.hardwareId = std::move(hardware);
    record.parentInstanceId = std::move(parent);
    record.portPath = std::move(port);
    return record;
}

class FixedDisks : public DiskEnumerator {
  public:
    bool EnumerateDisks(std::vector<DiskRecord>& disks) override {
        disks = records;
        return listable;
    }
    std::vector<DiskRecord> records;
    bool listable = true;
};

// What a port's engine sees: only its own port's disks, whichever serial or code the
// sticks of other ports have, and its stick's identity as it changes with its code.
TEST(PortDiskView, ShowsOnlyItsOwnPort) {
    FixedDisks machine;
    machine.records = {
        Disk("/dev/a", "1-1.1", "USB\\VID_0A81&PID_5001\\BATCH7"),
        Disk("/dev/b", "1-1.2", "USB\\VID_0A81&PID_5001\\BATCH7"),  // the same serial
        Disk("/dev/c", "1-1.10", "USB\\VID_0A81&PID_5001\\OTHER"),  // not 1-1.1
        Disk("/dev/d", "", "SCSI\\DISK"),
    };
    PortDiskView view(machine, "1-1.1");
    std::vector<DiskRecord> seen;
    ASSERT_TRUE(view.EnumerateDisks(seen));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].interfacePath, "/dev/a");
    EXPECT_TRUE(view.stickPresent());
    EXPECT_EQ(view.stick().serial, "BATCH7");

    // Restarted into its OTA code: another product ID and serial, the same port.
    machine.records[0] = Disk("/dev/e", "1-1.1", "USB\\VID_0A81&PID_5001\\00000000EF320001");
    ASSERT_TRUE(view.EnumerateDisks(seen));
    EXPECT_EQ(view.stick().serial, "00000000EF320001");

    // Gone from its port while the others stay.
    machine.records.erase(machine.records.begin());
    ASSERT_TRUE(view.EnumerateDisks(seen));
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(view.stickPresent());
    EXPECT_EQ(view.listings(), 3u);

    // A listing that fails tells the dialog so, and nothing of the port.
    machine.listable = false;
    EXPECT_FALSE(view.EnumerateDisks(seen));
    EXPECT_TRUE(seen.empty());
}

TEST(PortDiskView, IdentifiesOnlyTheSticksCodes) {
    const struct {
        DiskRecord record;
        bool stick;
        std::uint16_t productId;
    } cases[] = {
        {Disk("/dev/a", "1-1", "USB\\VID_0A81&PID_5001\\S"), true, 0x5001},
        {Disk("/dev/a", "1-1", "USB\\VID_2175&PID_0320\\S"), true, 800},
        {Disk("/dev/a", "1-1", "USB\\VID_0A81&PID_0321\\S"), true, 801},
        {Disk("/dev/a", "1-1", "USB\\VID_1D6B&PID_5001\\S"), false, 0},  // another vendor
        {Disk("/dev/a", "1-1", "USB\\VID_0A81&PID_1234\\S"), false, 0},  // another product
        {Disk("/dev/a", "1-1", "USB\\VID_0A81&PID_5001\\S", "SCSI\\DiskOther"), false, 0},
        {Disk("/dev/a", "1-1", "USB\\VID_0A81"), false, 0},  // cut short
    };
    for (const auto& [record, stick, productId] : cases) {
        StickIdentity identity;
        EXPECT_EQ(IdentifyStick(record, identity), stick) << record.parentInstanceId;
        if (stick) {
            EXPECT_EQ(identity.productId, productId);
            EXPECT_EQ(identity.serial, "S");
        }
    }
}

// Every command reads back as itself from the bytes the command set writes, in both
// dialects, so that the station's row follows what is really sent.
TEST(CommandWatch, EveryCommandReadsBackAsItself) {
    for (const IspDialect dialect : {IspDialect::MaskOrOta, IspDialect::Protect}) {
        for (int value = ISP_CMD_IDENTIFY; value <= ISP_CMD_CHECKSUM_EF32_INFO; ++value) {
            const auto command = static_cast<IspCommand>(value);
            CommandBlock block;
            block.Write(command, 0x1C, dialect);
            EXPECT_EQ(IspCommandOf(block.bytes(), dialect), command)
                << IspCommandName(command) << (dialect == IspDialect::Protect ? " (protect)" : "");
        }
    }
    const std::uint8_t execute[kExecuteBlockSize] = {kVendorOpcode, 0xA0, 0x02};
    EXPECT_EQ(IspCommandOf(execute, IspDialect::MaskOrOta), ISP_CMD_EXECUTE);
    const std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
    EXPECT_EQ(IspCommandOf(inquiry, IspDialect::MaskOrOta), std::nullopt);
}

}  // namespace
}  // namespace parvo::station

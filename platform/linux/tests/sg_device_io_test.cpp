#include "sg_device_io.h"

#include <gtest/gtest.h>
#include <scsi/sg.h>

#include <array>
#include <cerrno>
#include <numeric>

#include "open_failures.h"
#include "stick_testbed.h"

namespace parvo::linux_platform::test {
namespace {

// Opens as the Update command does; the refusal's category goes to `error`.
int OpenWith(SgDeviceIo& io, std::string_view path, OpenError& error,
             OpenAccess access = OpenAccess::Claim) {
    OpenFailure failure;
    const int id = io.Open(path, access, failure);
    error = failure.error;
    return id;
}

constexpr std::uint8_t kCheckCondition = 0x02;
constexpr std::uint16_t kDidNoConnect = 0x01;
constexpr std::uint16_t kDidTimeOut = 0x03;
constexpr std::uint16_t kDriverSense = 0x08;
constexpr std::uint16_t kDriverTimeout = 0x06;

class OneStick : public ::testing::Test {
  protected:
    void SetUp() override { stick = bed.AddUsbDisk(UsbDiskSpec{}, "sdb", 40); }
    void TearDown() override { ClearOpenFailures(); }

    int OpenStick(OpenError& error) { return OpenWith(io, "/dev/disk/by-diskseq/40", error); }

    StickTestbed bed;
    FakeDisk stick;
    SgDeviceIo io{[] { return false; }};  // the same answers whether or not udevd runs here
};

TEST_F(OneStick, CarriesEachPhaseInPlaceOverTheSgNode) {
    OpenError error = OpenError::Other;
    const int id = OpenStick(error);
    ASSERT_NE(id, kInvalidDeviceId);
    EXPECT_EQ(error, OpenError::None);

    bed.SetResponder(stick, [](const SgRequest& request) {
        SgReply reply;
        reply.dataIn.resize(request.length);
        std::iota(reply.dataIn.begin(), reply.dataIn.end(), std::uint8_t{7});
        return reply;
    });
    std::array<std::uint8_t, 16> cdb{0xFF, 0xA0, 0x04};
    std::array<std::uint8_t, 11> execute{0xFF, 0xA0, 0x02};
    std::array<std::uint8_t, 96> sense{};
    std::vector<std::uint8_t> in(64), out(65536);
    std::iota(out.begin(), out.end(), std::uint8_t{1});

    const auto submit = [&](std::span<const std::uint8_t> bytes, DataDirection direction,
                            std::uint8_t* data, std::uint32_t length) {
        ScsiRequest request;
        request.cdb = bytes;
        request.direction = direction;
        request.data = data;
        request.length = length;
        request.sense = sense;
        return io.Submit(id, request);
    };
    const TransportOutcome read = submit(cdb, DATA_IN, in.data(), 64);
    const TransportOutcome write = submit(cdb, DATA_OUT, out.data(), 65536);
    const TransportOutcome none = submit(execute, DATA_IN, in.data(), 0);
    for (const TransportOutcome& outcome : {read, write, none}) {
        EXPECT_TRUE(outcome.completed);
        EXPECT_EQ(outcome.scsiStatus, 0);
    }
    EXPECT_EQ(in[0], 7);
    EXPECT_EQ(in[63], 70);

    const std::vector<SgRequest>& requests = bed.Requests(stick);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].cdb, std::vector<std::uint8_t>(cdb.begin(), cdb.end()));
    EXPECT_EQ(requests[0].direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(requests[0].length, 64u);
    EXPECT_EQ(requests[1].direction, SG_DXFER_TO_DEV);
    EXPECT_EQ(requests[1].dataOut, out);
    // A zero-length phase is no transfer at all, whatever flag the core carries.
    EXPECT_EQ(requests[2].cdb.size(), 11u);
    EXPECT_EQ(requests[2].direction, SG_DXFER_NONE);
    EXPECT_EQ(requests[2].length, 0u);
    EXPECT_FALSE(requests[2].hasBuffer);
    for (const SgRequest& request : requests) {
        EXPECT_EQ(request.timeoutMs, 30000u);
        EXPECT_EQ(request.senseCapacity, 96u);
    }
    io.Close(id);
}

TEST_F(OneStick, MapsEachSgOutcome) {
    struct Case {
        const char* name;
        SgReply reply;
        TransportOutcome expected;
    };
    const std::vector<std::uint8_t> sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24};
    const Case cases[] = {
        {"GOOD", {}, {true, 0x00}},
        {"CHECK CONDITION with sense",
         {0, kCheckCondition, 0, kDriverSense, sense, {}},
         {true, kCheckCondition}},
        {"BUSY", {0, 0x08, 0, 0, {}, {}}, {true, 0x08}},
        {"DID_TIME_OUT", {0, 0, kDidTimeOut, 0, {}, {}}, {false, 0}},
        {"DID_NO_CONNECT", {0, 0, kDidNoConnect, 0, {}, {}}, {false, 0}},
        {"driver time-out", {0, 0, 0, kDriverTimeout, {}, {}}, {false, 0}},
        {"stick gone", {ENODEV, 0, 0, 0, {}, {}}, {false, 0}},
        // A header read that came back short would leave stale bytes to be taken for the
        // stick's header; a program write the stick took only in part must not pass.
        {"GOOD, data phase short", {0, 0, 0, 0, {}, {}, 1}, {false, 0}},
        {"CHECK CONDITION, nothing moved",
         {0, kCheckCondition, 0, kDriverSense, sense, {}, 64},
         {true, kCheckCondition}},
    };
    OpenError error;
    const int id = OpenStick(error);
    ASSERT_NE(id, kInvalidDeviceId);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bed.SetResponder(stick, [&](const SgRequest&) { return c.reply; });
        std::array<std::uint8_t, 16> cdb{0xFF, 0xA0, 0x04};
        std::array<std::uint8_t, 96> senseArea{};
        std::array<std::uint8_t, 64> header{};
        ScsiRequest request;
        request.cdb = cdb;
        request.data = header.data();
        request.length = header.size();
        request.sense = senseArea;
        const TransportOutcome outcome = io.Submit(id, request);
        EXPECT_EQ(outcome.completed, c.expected.completed);
        EXPECT_EQ(outcome.scsiStatus, c.expected.scsiStatus);
        EXPECT_TRUE(std::equal(c.reply.sense.begin(), c.reply.sense.end(), senseArea.begin()));
    }
}

TEST_F(OneStick, MapsEachRefusedOpen) {
    struct Case {
        const char* name;
        bool onGenericNode;
        int error;
        OpenError expected;
    };
    const Case cases[] = {
        {"block node without uaccess", false, EACCES, OpenError::PermissionDenied},
        {"sg node without uaccess", true, EACCES, OpenError::PermissionDenied},
        {"EPERM", false, EPERM, OpenError::PermissionDenied},
        {"disk mounted or held with O_EXCL", false, EBUSY, OpenError::Busy},
        {"sg node held exclusively", true, EBUSY, OpenError::Busy},
        {"node gone", false, ENOENT, OpenError::NotFound},
        {"device gone", true, ENXIO, OpenError::NotFound},
        {"anything else", false, EIO, OpenError::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FailOpen(c.onGenericNode ? stick.genericNode : stick.blockNode, c.error);
        OpenError error = OpenError::None;
        EXPECT_EQ(OpenStick(error), kInvalidDeviceId);
        EXPECT_EQ(error, c.expected);
        ClearOpenFailures();
    }
    // Nothing was left held: the stick opens once the refusals are gone.
    OpenError error;
    EXPECT_NE(OpenStick(error), kInvalidDeviceId);
}

// While udevd has not finished a disk that just (re-)enumerated, its nodes are not yet
// granted: the refusal is no lack of permission, and no advice to install the rule follows.
TEST_F(OneStick, RefusalBeforeUdevFinishedIsNoPermissionError) {
    SgDeviceIo withUdev([] { return true; });  // umockdev's disks are never finished by udevd
    for (const std::string& node : {stick.blockNode, stick.genericNode}) {
        SCOPED_TRACE(node);
        FailOpen(node, EACCES);
        OpenError error = OpenError::None;
        EXPECT_EQ(OpenWith(withUdev, "/dev/disk/by-diskseq/40", error), kInvalidDeviceId);
        EXPECT_EQ(error, OpenError::Other);
        ClearOpenFailures();
    }
}

TEST_F(OneStick, ClosedHandleReachesNothing) {
    OpenError error;
    const int id = OpenStick(error);
    ASSERT_NE(id, kInvalidDeviceId);
    io.Close(id);
    std::array<std::uint8_t, 16> cdb{0xFF};
    ScsiRequest request;
    request.cdb = cdb;
    EXPECT_FALSE(io.Submit(id, request).completed);
    EXPECT_TRUE(bed.Requests(stick).empty());
}

// /dev names are reused: after the stick leaves, another disk can take its sdX and sgN.
// A path kept from the earlier detection must not reach that disk.
TEST(SgDeviceIo, RefusesADiskThatTookTheSticksNodeNames) {
    StickTestbed bed;
    const FakeDisk stick = bed.AddUsbDisk(UsbDiskSpec{}, "sdb", 50);
    bed.Remove(stick);
    UsbDiskSpec other;
    other.idVendor = "0781";
    other.idProduct = "5567";
    const FakeDisk newcomer = bed.AddUsbDisk(other, "sdb", 51);
    ASSERT_EQ(newcomer.blockNode, stick.blockNode);

    SgDeviceIo io;
    OpenError error = OpenError::None;
    EXPECT_EQ(OpenWith(io, "/dev/disk/by-diskseq/50", error), kInvalidDeviceId);
    EXPECT_EQ(error, OpenError::NotFound);
    EXPECT_EQ(OpenWith(io, "/dev/sdb", error), kInvalidDeviceId);
    EXPECT_EQ(error, OpenError::NotFound);
    EXPECT_NE(OpenWith(io, "/dev/disk/by-diskseq/51", error), kInvalidDeviceId);

    // Nor while udevd lags and the stick's link still names sdb.
    bed.LinkDiskSeq(50, "sdb");
    EXPECT_EQ(OpenWith(io, "/dev/disk/by-diskseq/50", error), kInvalidDeviceId);
    EXPECT_EQ(error, OpenError::NotFound);
}

// udevd's by-diskseq link only spares the scan of every disk: whatever it names, the open
// reaches the disk of that sequence number or nothing.
TEST(SgDeviceIo, OpensTheStickWhateverTheDiskSeqLinkSays) {
    struct Case {
        const char* name;
        const char* linkTo;  // empty: no link
    };
    const Case cases[] = {
        {"link to the stick", "sdb"},
        {"no link yet", ""},
        {"link to another disk", "sdc"},
        {"link to a node that is gone", "sdz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StickTestbed bed;
        const FakeDisk stick = bed.AddUsbDisk(UsbDiskSpec{}, "sdb", 40);
        const FakeDisk other = bed.AddUsbDisk(UsbDiskSpec{}, "sdc", 41);
        bed.LinkDiskSeq(40, c.linkTo);

        SgDeviceIo io;
        OpenError error = OpenError::Other;
        const int id = OpenWith(io, "/dev/disk/by-diskseq/40", error);
        ASSERT_NE(id, kInvalidDeviceId);
        EXPECT_EQ(error, OpenError::None);
        std::array<std::uint8_t, 16> cdb{0xFF, 0x58};
        ScsiRequest request;
        request.cdb = cdb;
        EXPECT_TRUE(io.Submit(id, request).completed);
        EXPECT_EQ(bed.Requests(stick).size(), 1u);
        EXPECT_TRUE(bed.Requests(other).empty());
    }
}

// The name changed hands between the sysfs lookup and the open: the node opened reports
// another sequence number, and the open fails before the sg node is touched.
TEST(SgDeviceIo, RefusesANodeThatReportsAnotherDiskSeq) {
    StickTestbed bed;
    const FakeDisk stick = bed.AddUsbDisk(UsbDiskSpec{}, "sdb", 60);
    bed.SetReportedDiskSeq(stick, 61);
    FailOpen(stick.genericNode, EIO);  // would show as Other if the open got that far
    SgDeviceIo io;
    OpenError error = OpenError::None;
    EXPECT_EQ(OpenWith(io, "/dev/disk/by-diskseq/60", error), kInvalidDeviceId);
    EXPECT_EQ(error, OpenError::NotFound);
    ClearOpenFailures();
}

// The stick leaves while its sg node is being opened and another disk takes sdX and sgN:
// the sg node opened then belongs to the newcomer, and the open must not stand.
TEST(SgDeviceIo, RefusesWhenTheStickLeavesDuringTheOpen) {
    StickTestbed bed;
    const FakeDisk stick = bed.AddUsbDisk(UsbDiskSpec{}, "sdb", 80);
    FakeDisk newcomer;
    BeforeOpen(stick.genericNode, [&] {
        bed.Remove(stick);
        newcomer = bed.AddUsbDisk(UsbDiskSpec{}, "sdb", 81);
    });
    SgDeviceIo io;
    OpenError error = OpenError::None;
    EXPECT_EQ(OpenWith(io, "/dev/disk/by-diskseq/80", error), kInvalidDeviceId);
    EXPECT_EQ(error, OpenError::NotFound);
    EXPECT_EQ(newcomer.genericNode, stick.genericNode);
    ClearOpenFailures();
}

}  // namespace
}  // namespace parvo::linux_platform::test

// What the core reports to the diagnostics port: one record per failed attempt and per
// refused open, beside an activity log that stays as it was.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "device/isp_command_set.h"
#include "device/open_stick.h"
#include "device/send_scsi_command.h"
#include "device/usb_found.h"
#include "fake_platform.h"

namespace parvo {
namespace {

using Lines = std::vector<std::string>;

// The node every record in these tests is expected to name. Each case sets it as devicePath before
// acting.
constexpr const char* kNode = "/dev/disk/by-diskseq/7";
// A check condition carrying sense bytes, which DescribeFailedAttempt renders as key, ASC and
// ASCQ.
const TransportOutcome kInvalidField =
    TransportOutcome::DeviceStatus(kStatusCheckCondition, SenseCodes{0x05, 0x24, 0x00});
// A claim refusal because a volume stayed mounted. It carries the mount point and the platform's
// own message.
const OpenFailure kStayedMounted{OpenError::Mounted, "/media/op/PARVO", "target is busy"};

TEST(Diagnostics, EachFailedAttemptAndEachRefusedOpenIsOneRecord) {
    struct Case {
        const char* name;
        std::function<void(test::FakeDialog&)> act;
        Lines lines;  // the activity log, unchanged by the records
        std::vector<FailedAttempt> attempts;
        std::vector<RefusedOpen> opens;
    };
    // Aggregate initialisation zeroes the 14 remaining bytes. The record for this unnamed block
    // therefore shows all 16 bytes in hex.
    const std::array<std::uint8_t, 16> checksum = {0xFF, 0x58};
    const Case cases[] = {
        {"a command that fails once, by its ISP name",
         [](test::FakeDialog& f) {
             // The fake returns these outcomes in order, one per request. The first attempt fails,
             // the retry succeeds, and exactly one record with attempt 1 results. The activity log
             // still gets its usual failure line.
             f.devices.outcomes = {kInvalidField, TransportOutcome::Good()};
             DeviceHandle handle = OpenStick(f.dlg, OpenAccess::Query);
             CommandBlock block;
             EXPECT_TRUE(
                 SendIspCommand(f.dlg, handle, block, ISP_CMD_SELECT_KEY, KEY_SLOT_IMAGE, nullptr));
         },
         {"SendSCSICommand FAIL : >0x2<"},
         {{"ISP_CMD_SELECT_KEY", 1, kInvalidField, kNode}},
         {}},
        {"a block sent without a name, by its bytes",
         [&checksum](test::FakeDialog& f) {
             // The first send succeeds outright. The second send's first attempt times out and its
             // retry succeeds, so only that attempt is recorded.
             f.devices.outcomes = {TransportOutcome::Good(), test::LinuxTimeOut(),
                                   TransportOutcome::Good()};
             DeviceHandle handle = OpenStick(f.dlg, OpenAccess::Claim);
             EXPECT_TRUE(SendSCSICommand(16, checksum.data(), f.dlg, handle, nullptr, 0, DATA_IN));
             EXPECT_TRUE(SendSCSICommand(16, checksum.data(), f.dlg, handle, nullptr, 0, DATA_IN));
         },
         {"SendSCSICommand FAIL : >0x0<"},
         {{"FF 58 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, test::LinuxTimeOut(), kNode}},
         {}},
        {"a claim refused for a volume that stayed mounted",
         [](test::FakeDialog& f) {
             // A refused claim logs only the generic open failure. The mount point and the
             // platform's message go into the RefusedOpen record instead.
             f.devices.claimRefusal = kStayedMounted;
             EXPECT_FALSE(OpenStick(f.dlg, OpenAccess::Claim).IsValid());
         },
         {"Open USB device failed."},
         {},
         {{kNode, OpenAccess::Claim, kStayedMounted}}},
        {"a found stick held by another program",
         [](test::FakeDialog& f) {
             // An empty path makes USBFound work from the listed disks rather than a remembered
             // node.
             f.dlg.state.devicePath = "";
             f.disks.disks = {{kNode, "USBSTOR\\DiskVarnel__Parvo___1.00",
                               "USB\\VID_0A81&PID_5001\\1234567890AB", "1-1"}};
             // A refused query open during detection is recorded as Busy, with no mount point or
             // message.
             f.devices.refused[kNode] = true;
             EXPECT_EQ(USBFound(f.dlg), MODE_NONE);
         },
         {"VID:0A81 PID:5001", "SN:1234567890AB", "Open N-TORVA USB device failed.",
          "USB device not found!"},
         {},
         {{kNode, OpenAccess::Query, {OpenError::Busy, "", ""}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeDialog f;
        f.dlg.state.devicePath = kNode;
        c.act(f);
        EXPECT_EQ(f.LogLines(), c.lines);
        EXPECT_EQ(f.diagnostics.attempts, c.attempts);
        EXPECT_EQ(f.diagnostics.opens, c.opens);
    }
}

// The line each record reads as, wherever it is shown.
TEST(Diagnostics, ARecordReadsAsOneLine) {
    // A record reads as "<command> failed on <node>, attempt N:" followed by the outcome. An empty
    // node reads as "no stick". Carriage returns and line feeds in platform words, labels or
    // volume names become \x0D and \x0A escapes, so each record stays on one line.
    const struct {
        std::string line;
        std::string expected;
    } cases[] = {
        {DescribeFailedAttempt({"ISP_CMD_SELECT_KEY", 2, kInvalidField, kNode}),
         "ISP_CMD_SELECT_KEY failed on /dev/disk/by-diskseq/7, attempt 2: the stick answered "
         "status 0x02 (CHECK CONDITION), sense key 0x5 (ILLEGAL REQUEST), ASC 0x24, ASCQ 0x00"},
        {DescribeFailedAttempt({"ISP_CMD_EXECUTE", 1, test::LinuxStickGone(), ""}),
         "ISP_CMD_EXECUTE failed on no stick, attempt 1: the system call failed: errno 19 (No "
         "such device)"},
        // The platform's words, whatever their shape, reach the line as the adapter gave
        // them; only a line break a system message ends with is escaped, to keep one line.
        {DescribeFailedAttempt(
             {"ISP_CMD_EXECUTE", 1,
              TransportOutcome::SystemCallFailed(
                  31, "error 31 (A device attached to the system is not functioning.)\r\n"),
              kNode}),
         "ISP_CMD_EXECUTE failed on /dev/disk/by-diskseq/7, attempt 1: the system call failed: "
         "error 31 (A device attached to the system is not functioning.)\\x0D\\x0A"},
        {DescribeFailedAttempt({"ISP_CMD_SELECT_KEY", 2,
                                TransportOutcome::HostError(4, "SRB status 0x04 (error)"), kNode}),
         "ISP_CMD_SELECT_KEY failed on /dev/disk/by-diskseq/7, attempt 2: the host reported a "
         "transport error: SRB status 0x04 (error)"},
        {DescribeFailedAttempt({"ISP_CMD_SELECT_KEY", 1,
                                TransportOutcome::DriverError(0x06, "driver status 0x06"), kNode}),
         "ISP_CMD_SELECT_KEY failed on /dev/disk/by-diskseq/7, attempt 1: the driver reported a "
         "transport error: driver status 0x06"},
        // An adapter that gave no words: its bare code, never a meaning guessed for it.
        {DescribeFailedAttempt(
             {"ISP_CMD_EXECUTE", 1, TransportOutcome::SystemCallFailed(121, ""), kNode}),
         "ISP_CMD_EXECUTE failed on /dev/disk/by-diskseq/7, attempt 1: the system call failed: "
         "code 121"},
        {DescribeFailedAttempt(
             {"ISP_CMD_READ_EF64_HEADER", 3, TransportOutcome::ShortData(16), kNode}),
         "ISP_CMD_READ_EF64_HEADER failed on /dev/disk/by-diskseq/7, attempt 3: the stick "
         "answered GOOD, but the data phase came back short: residue 16 bytes"},
        {DescribeRefusedOpen({kNode, OpenAccess::Claim, kStayedMounted}),
         "claim open of /dev/disk/by-diskseq/7 refused: a filesystem stayed mounted at "
         "/media/op/PARVO: target is busy"},
        // A label is the user's to choose, line breaks and all: one line still, escaped.
        {DescribeRefusedOpen({kNode,
                              OpenAccess::Claim,
                              {OpenError::Mounted, "/media/op/A\r\nUpdat FW.... PASS !!",
                               "Error unmounting /media/op/A\r\nB: target is busy"}}),
         "claim open of /dev/disk/by-diskseq/7 refused: a filesystem stayed mounted at "
         "/media/op/A\\x0D\\x0AUpdat FW.... PASS !!: Error unmounting "
         "/media/op/A\\x0D\\x0AB: target is busy"},
        {DescribeRefusedOpen({kNode,
                              OpenAccess::Claim,
                              {OpenError::Held, "", "Not authorized to perform operation",
                               "the unlocked encrypted volume /dev/dm-0 (luks\n1)"}}),
         "claim open of /dev/disk/by-diskseq/7 refused: held by the unlocked encrypted volume "
         "/dev/dm-0 (luks\\x0A1), not released: Not authorized to perform operation"},
        {DescribeRefusedOpen({kNode,
                              OpenAccess::Claim,
                              {OpenError::Held, "",
                               "the mount table /proc/self/mountinfo cannot be read: Permission "
                               "denied"}}),
         "claim open of /dev/disk/by-diskseq/7 refused: what holds it could not be found out: "
         "the mount table /proc/self/mountinfo cannot be read: Permission denied"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.line, c.expected);
    }
}

}  // namespace
}  // namespace parvo

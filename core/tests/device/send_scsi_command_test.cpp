/*
 * Checks how SendSCSICommand and SendExecute hand command blocks to the device port and how they
 * retry. Each test opens a handle on a fake or recording device, sends a command, and compares the
 * log lines with the requests the port received. The fake's queued outcomes decide the attempts in
 * order, one outcome per attempt, so each case's outcome list also fixes how many requests should
 * arrive. The last test shows that a handle from a refused open still goes through three logged
 * attempts without a single request.
 */
#include "device/send_scsi_command.h"

#include <gtest/gtest.h>

#include "device/isp_command_set.h"
#include "fake_platform.h"

namespace parvo {
namespace {

using Lines = std::vector<std::string>;

TEST(SendSCSICommand, AttemptsThreeTimesAndCountsOnlyGoodAsSuccess) {
    const TransportOutcome good = TransportOutcome::Good();
    const TransportOutcome check = TransportOutcome::DeviceStatus(kStatusCheckCondition);
    const TransportOutcome busy = TransportOutcome::DeviceStatus(0x08);
    const TransportOutcome lost = test::LinuxTransferError();
    // The stick said GOOD, but part of the data phase never moved.
    const TransportOutcome shortPhase = TransportOutcome::ShortData(1);
    const struct {
        const char* name;
        std::vector<TransportOutcome> outcomes;
        bool result;
        Lines lines;
        std::size_t attempts;
    } cases[] = {
        {"good at once", {good}, true, {}, 1},
        {"not completed, then good", {lost, good}, true, {"SendSCSICommand FAIL : >0x0<"}, 2},
        {"CHECK CONDITION three times",
         {check, check, check},
         false,
         {"SendSCSICommand FAIL : >0x2<", "SendSCSICommand FAIL : >0x2<",
          "SendSCSICommand FAIL : >0x2<"},
         3},
        {"mixed failures",
         {lost, busy, lost},
         false,
         {"SendSCSICommand FAIL : >0x0<", "SendSCSICommand FAIL : >0x8<",
          "SendSCSICommand FAIL : >0x0<"},
         3},
        {"short data phase, then good",
         {shortPhase, good},
         true,
         {"SendSCSICommand FAIL : >0x0<"},
         2},
        {"two failures then good",
         {check, lost, good},
         true,
         {"SendSCSICommand FAIL : >0x2<", "SendSCSICommand FAIL : >0x0<"},
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeDialog f;
        f.devices.outcomes.assign(c.outcomes.begin(), c.outcomes.end());
        DeviceHandle handle = OpenDevice(f.devices, "/dev/stick", OpenAccess::Claim);
        // Only the first two bytes are set and the other fourteen are zero; with length 0 no data
        // moves.
        std::uint8_t cdb[16] = {0xFF, 0x58};
        EXPECT_EQ(
            SendSCSICommand(16, cdb, f.dlg, handle, f.dlg.state.transferBuffer.data(), 0, DATA_IN),
            c.result);
        EXPECT_EQ(f.LogLines(), c.lines);
        // Requests counted at the port equal attempts made, so success on the second try leaves
        // exactly two.
        EXPECT_EQ(f.devices.requests.size(), c.attempts);
    }
}

// The recorded data pointer must be the caller's own transferBuffer, which shows the buffer is
// passed in place. SendExecute builds its own 11-byte block with no data phase: length 0, a null
// pointer and DATA_IN.
TEST(SendSCSICommand, PassesBytesDirectionLengthAndTheCallersBufferInPlace) {
    test::FakeDialog f;
    DeviceHandle handle = OpenDevice(f.devices, "/dev/stick", OpenAccess::Claim);
    std::uint8_t block[16] = {0xFF, 0x29, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_TRUE(SendSCSICommand(16, block, f.dlg, handle, f.dlg.state.transferBuffer.data(), 65536,
                                DATA_OUT));
    SendExecute(f.dlg, handle);
    // Two requests for two calls mean each call succeeded on its first attempt with no outcome
    // queued.
    ASSERT_EQ(f.devices.requests.size(), 2u);
    const test::RecordedRequest& program = f.devices.requests[0];
    EXPECT_EQ(program.cdb, std::vector<std::uint8_t>(block, block + 16));
    EXPECT_EQ(program.direction, DATA_OUT);
    EXPECT_EQ(program.length, 65536u);
    EXPECT_EQ(program.data, f.dlg.state.transferBuffer.data());
    const test::RecordedRequest& execute = f.devices.requests[1];
    EXPECT_EQ(execute.cdb, (std::vector<std::uint8_t>{0xFF, 0xA0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(execute.direction, DATA_IN);
    EXPECT_EQ(execute.length, 0u);
    EXPECT_EQ(execute.data, nullptr);
}

// Records what the platform is handed on every attempt.
class RecordingDevice : public DeviceIo {
  public:
    // What one Submit was handed: the block's bytes, the timeout and the size of the sense area.
    struct Seen {
        std::vector<std::uint8_t> cdb;
        unsigned timeoutSeconds;
        std::size_t senseLength;
    };
    OpenRefusalWords RefusalWords() const override { return test::kLinuxRefusalWords; }
    // Any path opens, always as handle 1.
    int Open(std::string_view, OpenAccess, OpenFailure&) override { return 1; }
    // Every submission fails as a system call with errno 5, which drives SendExecute through all
    // three attempts.
    TransportOutcome Submit(int, const ScsiRequest& r) override {
        seen.push_back({{r.cdb.begin(), r.cdb.end()}, r.timeoutSeconds, r.sense.size()});
        return TransportOutcome::SystemCallFailed(5, "errno 5 (Input/output error)");
    }
    void Close(int) override {}
    std::vector<Seen> seen;
};

// Each retry resends the identical block with a 30-second timeout and a 96-byte sense area.
TEST(SendSCSICommand, EveryAttemptCarriesTheSameBlockThirtySecondsAndASenseArea) {
    test::FakeDialog f;
    RecordingDevice device;
    // The dialog is built over RecordingDevice while every other port comes from the fake, so only
    // device traffic is recorded here.
    COrlimbISPDlg dlg(Ports{f.disks, device, f.resources, f.files, f.controls, f.diagnostics});
    DeviceHandle handle = OpenDevice(device, "/dev/stick", OpenAccess::Claim);
    SendExecute(dlg, handle);
    ASSERT_EQ(device.seen.size(), 3u);
    for (const RecordingDevice::Seen& attempt : device.seen) {
        EXPECT_EQ(attempt.cdb,
                  (std::vector<std::uint8_t>{0xFF, 0xA0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(attempt.timeoutSeconds, 30u);
        EXPECT_EQ(attempt.senseLength, 96u);
    }
}

// A refused open gives an invalid handle, and the fake reports the refusal as Busy.
// SendSCSICommand still logs three failed attempts with status 0x0 but never submits. An empty
// path opens nothing, even for a Query.
TEST(SendSCSICommand, OnAHandleThatFailedToOpenReachesNoDevice) {
    test::FakeDialog f;
    f.devices.refused["/dev/stick"] = true;
    OpenFailure failure;
    DeviceHandle handle = OpenDevice(f.devices, "/dev/stick", OpenAccess::Claim, &failure);
    EXPECT_FALSE(handle.IsValid());
    EXPECT_EQ(failure.error, OpenError::Busy);
    std::uint8_t cdb[16] = {0xFF, 0x44};
    EXPECT_FALSE(SendSCSICommand(16, cdb, f.dlg, handle, nullptr, 0, DATA_IN));
    EXPECT_EQ(f.LogLines(), Lines(3, "SendSCSICommand FAIL : >0x0<"));
    EXPECT_TRUE(f.devices.requests.empty());
    EXPECT_FALSE(OpenDevice(f.devices, "", OpenAccess::Query).IsValid())
        << "an empty path names no stick";
}

}  // namespace
}  // namespace parvo

/*
 * Exercises SimulatedPlatform directly and, through SimDialog, under the core's own transport. It
 * covers enumeration among other disks, restarts that bring the stick back under new paths and
 * identities, exclusive opens, the desktop's volume, violation records, injected and seeded random
 * faults, and the transcript. Small helpers enumerate, open with a claim, probe the error an open
 * gives, and submit one Step as a raw ScsiRequest. Each test builds its own platform, and disks
 * enumerate in the order they were added. Many tests end by checking that no handle stays open and
 * no violation was recorded.
 */
#include "simulated_platform.h"

#include <gtest/gtest.h>

#include "device/send_scsi_command.h"
#include "sim_dialog.h"
#include "stick_exchange.h"

namespace parvo::sim::test {
namespace {

using Strings = std::vector<std::string>;
using Events = std::vector<unsigned>;

// A failed enumeration counts as a test failure here, but whatever records were filled are still
// returned.
std::vector<DiskRecord> Disks(SimulatedPlatform& platform) {
    std::vector<DiskRecord> disks;
    EXPECT_TRUE(platform.EnumerateDisks(disks));
    return disks;
}

// Reports kInvalidDeviceId as a test failure and returns the id either way.
int OpenOrFail(SimulatedPlatform& platform, const std::string& path) {
    OpenFailure failure;
    const int id = platform.Open(path, OpenAccess::Claim, failure);
    EXPECT_NE(id, kInvalidDeviceId) << path;
    return id;
}

// A handle that does open is closed at once, so probing leaves nothing open, and success reads as
// OpenError::None. This function hides the enumeration's name in this namespace, which is why the
// tests write parvo::OpenError.
OpenError OpenError(SimulatedPlatform& platform, const std::string& path) {
    OpenFailure failure;
    const int id = platform.Open(path, OpenAccess::Claim, failure);
    if (id != kInvalidDeviceId) {
        platform.Close(id);
    }
    return failure.error;
}

// The data buffer is zeroed and sized to step.length, and a zero length passes a null pointer. The
// Step direction is cast straight to DataDirection, so the two enumerations must share their
// values.
TransportOutcome Submit(SimulatedPlatform& platform, int id, const Step& step) {
    const std::vector<std::uint8_t> block = Block(step.block);
    std::vector<std::uint8_t> data(step.length);
    ScsiRequest request;
    request.cdb = block;
    request.direction = static_cast<DataDirection>(step.direction);
    request.data = step.length ? data.data() : nullptr;
    request.length = step.length;
    return platform.Submit(id, request);
}

// Under application code, this command restarts the stick into OTA code, as the tests below show.
const Step kExecute = {"FF A0 02 00 00 00 00 00 00 00 00", In, 0};

TEST(SimulatedPlatform, RestartReEnumeratesUnderANewPathWithTheOtaIdentity) {
    SimulatedPlatform platform;
    platform.AddOtherDisk();
    platform.AddStick(StickCode::Application);
    std::vector<DiskRecord> before = Disks(platform);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0].hardwareId.rfind("SCSI\\Disk", 0), 0u);
    EXPECT_EQ(before[1].hardwareId.rfind("USBSTOR\\Disk", 0), 0u);
    // The stick's parent instance ID carries its VID, PID and serial: 0A81:5001 and PARVO0000001
    // in application code.
    EXPECT_EQ(before[1].parentInstanceId, "USB\\VID_0A81&PID_5001\\PARVO0000001");

    const int id = OpenOrFail(platform, before[1].interfacePath);
    // One EXECUTE makes the stick leave and return, queuing a removal and then an arrival. It
    // comes back with serial 00000000EF320001 on a new interface path, while the other disk keeps
    // its path.
    EXPECT_TRUE(Submit(platform, id, kExecute).completed);
    EXPECT_EQ(platform.TakeDeviceEvents(), (Events{kDeviceRemoveComplete, kDeviceArrival}));

    std::vector<DiskRecord> after = Disks(platform);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].interfacePath, before[0].interfacePath);
    EXPECT_NE(after[1].interfacePath, before[1].interfacePath);
    EXPECT_EQ(after[1].parentInstanceId, "USB\\VID_0A81&PID_5001\\00000000EF320001");
    // The old handle outlives the attachment but reaches nothing; the old path is gone.
    EXPECT_FALSE(Submit(platform, id, {"FF 52 0…", In, 0}).completed);
    // The old path is gone even though its id is still open. Closing that stale id afterwards
    // records no violation.
    EXPECT_EQ(OpenError(platform, before[1].interfacePath), parvo::OpenError::NotFound);
    platform.Close(id);

    // The OTA code's jump brings the new firmware up under yet another path.
    const int ota = OpenOrFail(platform, after[1].interfacePath);
    EXPECT_TRUE(Submit(platform, ota, {"FF 56 0…", Out, 0}).completed);
    // Closing the OTA-code id after the stick has already jumped away is likewise no violation.
    platform.Close(ota);
    EXPECT_EQ(platform.TakeDeviceEvents(), (Events{kDeviceRemoveComplete, kDeviceArrival}));
    const std::vector<DiskRecord> back = Disks(platform);
    EXPECT_EQ(back[1].parentInstanceId, "USB\\VID_0A81&PID_5001\\PARVO0000001");
    EXPECT_NE(back[1].interfacePath, after[1].interfacePath);
    EXPECT_EQ(platform.openHandles(), 0);
    EXPECT_EQ(platform.violations(), Strings{});
}

// Each USB disk names its port; the stick keeps its own through a restart into other code
// and is moved only when told, leaving one port and arriving at the other.
TEST(SimulatedPlatform, EveryUsbDiskIsOnItsPortAndTheStickKeepsItsOwn) {
    using PortEvents = std::vector<std::pair<unsigned, std::string>>;
    const auto ports = [](const std::vector<DiskRecord>& disks) {
        Strings paths;
        for (const DiskRecord& disk : disks) {
            paths.push_back(disk.portPath);
        }
        return paths;
    };
    SimulatedPlatform platform;
    platform.AddOtherDisk();
    platform.AddUsbDisk(0x0781, 0x5567, "4C530001");
    platform.AddStick(StickCode::Application);
    platform.AddUsbDisk(0x0781, 0x5567, "4C530002", "3-2.1");
    // The first USB disk added without a port shows 1-2, while the stick shows 1-1 despite being
    // added after it. The last disk is given 3-2.1 explicitly, and the non-USB disk has no port.
    EXPECT_EQ(ports(Disks(platform)), (Strings{"", "1-2", "1-1", "3-2.1"}));

    // Moving a plugged stick queues a removal at the old port and an arrival at the new one.
    platform.SetStickPort("1-4.2");
    EXPECT_EQ(platform.TakeDeviceEventsWithPorts(),
              (PortEvents{{kDeviceRemoveComplete, "1-1"}, {kDeviceArrival, "1-4.2"}}));
    const int id = OpenOrFail(platform, Disks(platform)[2].interfacePath);
    // A restart keeps the port, with removal and arrival both at 1-4.2. Only the identity changes,
    // to the OTA serial.
    Submit(platform, id, kExecute);
    platform.Close(id);
    EXPECT_EQ(platform.TakeDeviceEventsWithPorts(),
              (PortEvents{{kDeviceRemoveComplete, "1-4.2"}, {kDeviceArrival, "1-4.2"}}));
    const std::vector<DiskRecord> disks = Disks(platform);
    EXPECT_EQ(disks[2].parentInstanceId, "USB\\VID_0A81&PID_5001\\00000000EF320001");
    EXPECT_EQ(ports(disks), (Strings{"", "1-2", "1-4.2", "3-2.1"}));

    // Away, it is only told where it will come back.
    platform.UnplugStick();
    platform.SetStickPort("2-1");
    // SetStickPort while unplugged queues nothing itself. The only events pair the unplug at 1-4.2
    // with the plug at 2-1.
    platform.PlugStick();
    EXPECT_EQ(platform.TakeDeviceEventsWithPorts(),
              (PortEvents{{kDeviceRemoveComplete, "1-4.2"}, {kDeviceArrival, "2-1"}}));
    EXPECT_EQ(platform.StickPort(), "2-1");
    EXPECT_EQ(platform.violations(), Strings{});
}

TEST(SimulatedPlatform, RestartCanWaitForTheDriverAndGoUnnotified) {
    SimulatedPlatform platform;
    platform.AddStick(StickCode::Application);
    // When restarts do not return at once, EXECUTE leaves the stick away, with only a removal
    // queued and no disks. PlugStick then brings it back in OTA code.
    platform.SetRestartsReturnAtOnce(false);
    int id = OpenOrFail(platform, Disks(platform)[0].interfacePath);
    Submit(platform, id, kExecute);
    platform.Close(id);
    EXPECT_EQ(platform.TakeDeviceEvents(), Events{kDeviceRemoveComplete});
    EXPECT_TRUE(Disks(platform).empty());
    EXPECT_FALSE(platform.StickPlugged());
    platform.PlugStick();
    EXPECT_EQ(platform.TakeDeviceEvents(), Events{kDeviceArrival});
    EXPECT_EQ(platform.stick().code(), StickCode::Ota);

    platform.SetRestartsReturnAtOnce(true);
    // With notifications off, the jump still returns the stick to application code and it
    // enumerates again, but no device events are queued.
    platform.SetRestartNotifications(false);
    id = OpenOrFail(platform, Disks(platform)[0].interfacePath);
    Submit(platform, id, {"FF 56 0…", Out, 0});
    platform.Close(id);
    EXPECT_EQ(platform.TakeDeviceEvents(), Events{});
    EXPECT_EQ(platform.stick().code(), StickCode::Application);
    ASSERT_EQ(Disks(platform).size(), 1u);
}

TEST(SimulatedPlatform, OpenIsExclusiveAndFollowsTheAttachment) {
    SimulatedPlatform platform;
    platform.AddStick(StickCode::Protect);
    const std::string path = Disks(platform)[0].interfacePath;
    const int id = OpenOrFail(platform, path);
    // A second claim while the first is held fails as Busy and adds no handle.
    EXPECT_EQ(OpenError(platform, path), parvo::OpenError::Busy);
    EXPECT_EQ(platform.openHandles(), 1);
    platform.Close(id);
    EXPECT_EQ(OpenError(platform, path), parvo::OpenError::None);

    // A stick held by another process also reads as Busy.
    platform.SetStickHeldElsewhere(true);
    EXPECT_EQ(OpenError(platform, path), parvo::OpenError::Busy);
    platform.SetStickHeldElsewhere(false);

    // UnplugStick(false) removes the stick without queuing a removal, yet PlugStick still queues
    // an arrival. The old path stays NotFound; only a path from a fresh enumeration opens.
    platform.UnplugStick(false);
    EXPECT_EQ(platform.TakeDeviceEvents(), Events{});
    EXPECT_EQ(OpenError(platform, path), parvo::OpenError::NotFound);
    platform.PlugStick();
    EXPECT_EQ(platform.TakeDeviceEvents(), Events{kDeviceArrival});
    EXPECT_EQ(OpenError(platform, path), parvo::OpenError::NotFound);
    EXPECT_EQ(OpenError(platform, Disks(platform)[0].interfacePath), parvo::OpenError::None);
    EXPECT_EQ(platform.openHandles(), 0);
    EXPECT_EQ(platform.violations(), Strings{});
}

// The desktop mounts the stick in application code only; a query leaves the volume be, a
// claim unmounts it unless a file is open on it, and nothing may change the stick under it.
TEST(SimulatedPlatform, TheDesktopsVolumeComesAndGoesWithTheStick) {
    SimulatedPlatform platform;
    platform.AddStick(StickCode::Application);
    platform.SetDesktopAutomount("/media/u/PARVO");
    EXPECT_EQ(platform.VolumeMountPoint(), "/media/u/PARVO");
    const std::string path = Disks(platform)[0].interfacePath;

    OpenFailure failure;
    // Query access opens without unmounting, so the EXECUTE sent next under the mounted volume is
    // recorded as a violation. The restart still takes effect.
    int id = platform.Open(path, OpenAccess::Query, failure);
    ASSERT_NE(id, kInvalidDeviceId);
    Submit(platform, id, kExecute);  // a restart under a mounted volume
    platform.Close(id);
    ASSERT_EQ(platform.violations().size(), 1u);
    EXPECT_EQ(platform.violations()[0],
              "EXECUTE sent while the stick's volume was mounted at /media/u/PARVO");
    // Back in OTA code: not mounted.
    EXPECT_EQ(platform.stick().code(), StickCode::Ota);
    // The desktop mounts only application code, so the OTA-code stick has no mount point.
    EXPECT_EQ(platform.VolumeMountPoint(), "");

    id = OpenOrFail(platform, Disks(platform)[0].interfacePath);
    Submit(platform, id, {"FF 56 0…", Out, 0});  // the jump back into application code
    platform.Close(id);
    // Returning to application code mounts the volume again, which is the second "mounted" event.
    EXPECT_EQ(platform.VolumeMountPoint(), "/media/u/PARVO");

    platform.SetVolumeInUse(true);
    const std::string again = Disks(platform)[0].interfacePath;
    // With a file open on the volume, a claim fails as Mounted and carries the mount point and the
    // unmount's reason.
    EXPECT_EQ(platform.Open(again, OpenAccess::Claim, failure), kInvalidDeviceId);
    EXPECT_EQ(failure.error, parvo::OpenError::Mounted);
    EXPECT_EQ(failure.mountPoint, "/media/u/PARVO");
    EXPECT_EQ(failure.reason, "target is busy");
    platform.SetVolumeInUse(false);
    // Once the volume is no longer in use, the claim unmounts it and succeeds. The one violation
    // is still the EXECUTE under the mount.
    id = OpenOrFail(platform, again);
    platform.Close(id);
    EXPECT_EQ(platform.VolumeMountPoint(), "");
    EXPECT_EQ(platform.volumeEvents(), (Strings{"mounted /media/u/PARVO", "mounted /media/u/PARVO",
                                                "unmounted /media/u/PARVO"}));
    EXPECT_EQ(platform.violations().size(), 1u);
}

TEST(SimulatedPlatform, RecordsVendorCommandsOffTheStickAndRequestsOnDeadIds) {
    SimulatedPlatform platform;
    platform.AddUsbDisk(0x0781, 0x5567, "4C530001");
    // The second argument gives the stick a vendor ID that the tool does not accept.
    platform.AddStick(StickCode::Application, 0x1234);  // not a vendor the tool accepts
    const std::vector<DiskRecord> disks = Disks(platform);
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].parentInstanceId, "USB\\VID_0781&PID_5567\\4C530001");

    const int other = OpenOrFail(platform, disks[0].interfacePath);
    // The other vendor's disk answers with SCSI status 0x02, CHECK CONDITION. A vendor command
    // reaching that disk, or the foreign-vendor stick, is recorded as a violation naming its path.
    EXPECT_EQ(Submit(platform, other, {"FF 62 07 0…", In, 0}).scsiStatus, 0x02);
    platform.Close(other);
    const int foreign = OpenOrFail(platform, disks[1].interfacePath);
    Submit(platform, foreign, {"FF 62 07 0…", In, 0});
    platform.Close(foreign);
    // A request on the closed id is not completed. That request and the second close are each
    // recorded as a violation.
    EXPECT_FALSE(Submit(platform, foreign, {"FF 62 07 0…", In, 0}).completed);
    platform.Close(foreign);
    EXPECT_EQ(platform.violations(),
              (Strings{"vendor command ff620700000000000000000000000000 reached " +
                           disks[0].interfacePath + ", which is not an accepted stick",
                       "vendor command ff620700000000000000000000000000 reached " +
                           disks[1].interfacePath + ", which is not an accepted stick",
                       "request on closed or unknown id " + std::to_string(foreign) +
                           ": ff620700000000000000000000000000",
                       "close of closed or unknown id " + std::to_string(foreign)}));
}

TEST(SimulatedPlatform, EnumerationFailuresLeaveTheQueriedStringsEmpty) {
    SimulatedPlatform platform;
    platform.AddOtherDisk();
    platform.AddStick(StickCode::Application);
    // Failures are set per enumeration index: 0 is the other disk and 1 is the stick.
    platform.FailQueryAt(0, DiskQueryFailure::Parent);
    platform.FailQueryAt(1, DiskQueryFailure::HardwareId);
    std::vector<DiskRecord> disks = Disks(platform);
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].failure, DiskQueryFailure::Parent);
    // A parent failure still fills the hardware ID. A hardware ID failure empties both strings.
    // The interface path is kept either way.
    EXPECT_FALSE(disks[0].hardwareId.empty());
    EXPECT_TRUE(disks[0].parentInstanceId.empty());
    EXPECT_EQ(disks[1].failure, DiskQueryFailure::HardwareId);
    EXPECT_TRUE(disks[1].hardwareId.empty() && disks[1].parentInstanceId.empty());
    EXPECT_FALSE(disks[1].interfacePath.empty());

    platform.SetEnumerationFails(true);
    // A failed enumeration returns false and clears the vector it was given, even though that
    // vector held two records.
    EXPECT_FALSE(platform.EnumerateDisks(disks));
    EXPECT_TRUE(disks.empty());
}

// Faults as the core's transport meets them: one "SendSCSICommand FAIL" line per failed
// attempt, three attempts at most.
TEST(SimulatedPlatform, InjectedFaultsThroughTheCoreTransport) {
    struct Case {
        FaultKind kind;
        int occurrence;
        bool firstSending, secondSending;
        int failLines;
    };
    // occurrence is which SELECT_KEY send the fault strikes. Up to two failed attempts are retried
    // away within one send. Fail3 uses all three attempts, so that send fails. FailAlways fails
    // both sends, three lines each, for 6. Vanish on the second send fails its three attempts.
    const Case cases[] = {
        {FaultKind::Fail1, 1, true, true, 1},          {FaultKind::Fail2, 1, true, true, 2},
        {FaultKind::Fail3, 1, false, true, 3},         {FaultKind::FailAlways, 1, false, false, 6},
        {FaultKind::CheckCondition, 1, true, true, 1}, {FaultKind::Timeout, 1, true, true, 1},
        {FaultKind::Fail3, 2, true, false, 3},         {FaultKind::Vanish, 2, true, false, 3},
    };
    for (const Case& c : cases) {
        SimDialog d;
        d.platform.AddStick(StickCode::Ota);
        d.platform.InjectFault("SELECT_KEY", c.kind, c.occurrence);
        const std::string path = Disks(d.platform)[0].interfacePath;
        DeviceHandle handle = OpenDevice(d.platform, path, OpenAccess::Claim);
        const std::vector<std::uint8_t> block = Block("FF 62 07 0…");
        const auto send = [&] {
            return SendSCSICommand(16, block.data(), d.dlg, handle,
                                   d.dlg.state.transferBuffer.data(), 0, DATA_IN);
        };
        EXPECT_EQ(send(), c.firstSending) << static_cast<int>(c.kind);
        EXPECT_EQ(send(), c.secondSending) << static_cast<int>(c.kind);
        const Strings lines = d.LogLines();
        // A failed attempt logs status 0x0 or 0x2, so both lines are counted together.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "SendSCSICommand FAIL : >0x0<") +
                      std::count(lines.begin(), lines.end(), "SendSCSICommand FAIL : >0x2<"),
                  c.failLines)
            << static_cast<int>(c.kind);
        handle.Close();
        // Vanish takes the stick away for good: one removal, no arrival, and nothing left to
        // enumerate.
        if (c.kind == FaultKind::Vanish) {
            EXPECT_EQ(d.platform.TakeDeviceEvents(), Events{kDeviceRemoveComplete});
            EXPECT_FALSE(d.platform.StickPlugged());
            EXPECT_TRUE(Disks(d.platform).empty());
        }
        EXPECT_EQ(d.platform.openHandles(), 0);
        EXPECT_EQ(d.platform.violations(), Strings{});
    }
}

TEST(SimulatedPlatform, TranscriptOfACorruptedHeaderRead) {
    SimDialog d;
    d.platform.AddStick(StickCode::Application);
    // The first send meets CHECK CONDITION and is retried to GOOD. The second send's reply arrives
    // corrupted, which the transcript marks as "(corrupted reply)".
    d.platform.stick().SetEf64Firmware({{100, 1, 0, 0}, {1, 0, 0, 0}, "PARVO"});
    d.platform.InjectFault("READ_EF64_HEADER", FaultKind::CheckCondition);
    d.platform.InjectFault("READ_EF64_HEADER", FaultKind::CorruptHeader, 2);
    DeviceHandle handle =
        OpenDevice(d.platform, Disks(d.platform)[0].interfacePath, OpenAccess::Claim);
    const std::vector<std::uint8_t> block = Block("FF A0 04 0…");
    std::uint8_t* header = d.dlg.state.transferBuffer.data();
    ASSERT_TRUE(SendSCSICommand(16, block.data(), d.dlg, handle, header, 64, DATA_IN));
    // Byte 11 holds the 100 of the firmware set above. The corrupted read inverts it: 100 ^ 0xFF =
    // 155.
    EXPECT_EQ(header[11], 100);
    ASSERT_TRUE(SendSCSICommand(16, block.data(), d.dlg, handle, header, 64, DATA_IN));
    EXPECT_EQ(header[11], 100 ^ 0xFF);
    handle.Close();
    const std::string path = Disks(d.platform)[0].interfacePath;
    const std::string read = "READ_EF64_HEADER ffa00400000000000000000000000000 in 64 ";
    EXPECT_EQ(FormatTranscript(d.platform.transcript()),
              read + "- CHECK CONDITION " + path + "\n" +  //
                  read + "d769fb9b GOOD " + path + "\n" +  //
                  read + "3f8d32db GOOD (corrupted reply) " + path + "\n");
}

// A lost answer: the stick carried the attempt out, the tool saw it not completed and
// retries. The retry meets the stick as that attempt left it.
TEST(SimulatedPlatform, ALostAnswersRetryMeetsTheStickAsTheAttemptLeftIt) {
    const std::vector<std::uint8_t> file = MakeBinx({{100, 2, 0, 0}, {1, 0, 0, 0}, "NEW"});
    // The body is the file past its 512-byte head. The information page sent later is bytes
    // 512..639 of the information image.
    std::vector<std::uint8_t> body(file.begin() + 512, file.end());
    std::vector<std::uint8_t> info = MakeEf64InfoImage();
    SimDialog d;
    d.platform.AddStick(StickCode::Ota);
    // A Lost fault lets the stick carry out one attempt (Lost1) or two (Lost2) while their answers
    // are lost. The transcript shows each lost answer as GOOD or CHECK CONDITION.
    d.platform.InjectFault("ERASE_EF64_MAIN", FaultKind::Lost1);
    d.platform.InjectFault("CHECKSUM_EF64_INFO", FaultKind::Lost1);
    d.platform.InjectFault("PROGRAM_EF64_MAIN", FaultKind::Lost2);
    d.platform.InjectFault("JUMP_EFLASH", FaultKind::Lost1);
    const std::string path = Disks(d.platform)[0].interfacePath;
    DeviceHandle handle = OpenDevice(d.platform, path, OpenAccess::Claim);
    const auto send = [&](const char* block, std::uint8_t* data, std::uint32_t length,
                          DataDirection direction) {
        const std::vector<std::uint8_t> bytes = Block(block);
        return SendSCSICommand(16, bytes.data(), d.dlg, handle, data, length, direction);
    };
    std::uint8_t* const none = d.dlg.state.transferBuffer.data();
    EXPECT_TRUE(send("FF 52 0…", none, 0, DATA_IN));  // erased again
    EXPECT_TRUE(send("FF 53 0…", none, 0, DATA_IN));
    // The information area was erased but not yet written, so the checksum is refused. The retries
    // after its lost answer meet the same refusal, and the send fails.
    EXPECT_FALSE(send("FF 59 0…", none, 0, DATA_IN));  // its refusal is refused again
    EXPECT_TRUE(send("FF 62 07 0…", none, 0, DATA_IN));
    EXPECT_TRUE(send("FF 5A 0…", body.data(), 65536, DATA_OUT));  // the same bytes twice more
    EXPECT_TRUE(send("FF 58 0…", none, 0, DATA_IN));
    EXPECT_TRUE(send("FF 62 1C 0…", none, 0, DATA_IN));
    EXPECT_TRUE(send("FF 5B 0…", info.data() + 512, 128, DATA_OUT));
    // The jump's first attempt is carried out and its answer lost. Its two retries find the stick
    // gone and are not completed, yet the stick ends in application code with EF64 verifying.
    EXPECT_FALSE(send("FF 56 0…", none, 0, DATA_OUT));  // the stick has already left
    EXPECT_EQ(d.platform.stick().code(), StickCode::Application);
    EXPECT_TRUE(d.platform.stick().Ef64().verifies);
    handle.Close();

    Strings attempts;
    for (const TranscriptEntry& e : d.platform.transcript()) {
        attempts.push_back(CommandNameOfRequest(e.cdb, e.length, StickCode::Ota) + " " + e.outcome);
    }
    const std::string lost = " NOT COMPLETED (answer lost: GOOD)";
    const std::string refused =
        "CHECKSUM_EF64_INFO CHECK CONDITION (area not written since its erase)";
    // Each lost answer adds one attempt. Each failed send shows three attempts, the most the
    // transport makes.
    EXPECT_EQ(
        attempts,
        (Strings{"ERASE_EF64_MAIN" + lost, "ERASE_EF64_MAIN GOOD", "ERASE_EF64_INFO GOOD",
                 "CHECKSUM_EF64_INFO NOT COMPLETED (answer lost: CHECK CONDITION)", refused,
                 refused, "SELECT_KEY GOOD", "PROGRAM_EF64_MAIN" + lost, "PROGRAM_EF64_MAIN" + lost,
                 "PROGRAM_EF64_MAIN GOOD", "CHECKSUM_EF64_MAIN GOOD", "SELECT_KEY GOOD",
                 "PROGRAM_EF64_INFO GOOD", "JUMP_EFLASH" + lost, "JUMP_EFLASH NOT COMPLETED",
                 "JUMP_EFLASH NOT COMPLETED"}));
    // The jump's restart is still reported once, as a removal followed by an arrival.
    EXPECT_EQ(d.platform.TakeDeviceEvents(), (Events{kDeviceRemoveComplete, kDeviceArrival}));
    EXPECT_EQ(d.platform.openHandles(), 0);
    EXPECT_EQ(d.platform.violations(), Strings{});
}

TEST(SimulatedPlatform, RandomFaultsRepeatWithTheirSeed) {
    const auto run = [](std::uint32_t seed) {
        SimulatedPlatform platform;
        platform.AddStick(StickCode::Application);
        // The same seed must give the same transcript, and a different seed a different one. The
        // transcript must hold both GOOD and NOT COMPLETED entries, so it is neither all faults
        // nor none.
        platform.SetRandomFaults(seed, 0.5);
        const int id = OpenOrFail(platform, Disks(platform)[0].interfacePath);
        for (int i = 0; i < 40; ++i) {
            // Raw submits with no retry layer, so every outcome lands in the transcript as it
            // happened.
            Submit(platform, id, {"FF A0 05 0…", In, 64});
        }
        platform.Close(id);
        return FormatTranscript(platform.transcript());
    };
    const std::string first = run(7);
    EXPECT_EQ(first, run(7));
    EXPECT_NE(first, run(8));
    EXPECT_NE(first.find("GOOD"), std::string::npos);
    EXPECT_NE(first.find("NOT COMPLETED"), std::string::npos);
}

}  // namespace
}  // namespace parvo::sim::test

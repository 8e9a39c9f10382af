/*
 * Implements the simulated disk platform. Each public setter forwards to the machine, the fault
 * plan or the transcript held in Impl, and the device-I/O ports send each request through
 * Impl::Exchange. Submit sleeps the configured latency and then calls SubmitAtOnce. SubmitAtOnce
 * runs the exchange, records path, request, success and outcome text in the transcript, and tells
 * the fault plan that the request ended. Exchange checks what the handle reaches and logs rule
 * violations. It then applies a planned fault before or after the stick answers, and lets the
 * machine follow any restart the answer began.
 */
#include "simulated_platform.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "simulated_machine.h"

namespace parvo::sim {
namespace {

// True only for the listed vendor and product pairs. For any other identity, Exchange records a
// violation but still hands the vendor command to the stick.
bool Accepted(std::uint16_t vendorId, std::uint16_t productId) {
    return (vendorId == 0x0A81 || vendorId == 0x2175) &&
           (productId == 0x0320 || productId == 0x0321 || productId == 0x5001);
}

// What the faults read as, in the codes and words the Linux adapter gives them, on every
// host the simulation runs on, so that the demo and the transcripts read as the Linux tool
// does: a transfer the USB host gave up on, a time-out, and a stick that is gone from under
// its node (ENODEV).
TransportOutcome TransferGaveUp() {
    return TransportOutcome::HostError(0x07, "host status 0x07 (DID_ERROR)");
}
TransportOutcome TimedOut() {
    return TransportOutcome::HostError(0x03, "host status 0x03 (DID_TIME_OUT)");
}
TransportOutcome StickGone() {
    return TransportOutcome::SystemCallFailed(19, "errno 19 (No such device)", true);
}

// Whether a command erases, programs or restarts the stick: never under a mounted volume.
bool ChangesTheStick(std::string_view name) {
    // ERASE and PROGRAM match as prefixes, so every variant of them counts, while JUMP_EFLASH and
    // EXECUTE must match whole. Exchange only logs a violation for these; the command is still
    // delivered.
    return name.starts_with("ERASE") || name.starts_with("PROGRAM") || name == "JUMP_EFLASH" ||
           name == "EXECUTE";
}

}  // namespace

// Built afresh on each call. Both the platform's RefusalWords and the station's device view hand
// out these same texts.
OpenRefusalWords SimulatedRefusalWords() {
    return {
        .permissionDenied =
            "Access to the stick was refused: install the tool's udev rule "
            "(70-parvo-stick.rules), then unplug the stick and plug it in again.",
        .busy =
            "The stick is in use by another program, so this tool cannot reach it. Close "
            "the other program (another update tool or a disk utility); the stick is then "
            "found by itself.",
    };
}

// Each piece of state has one owner: the machine its disks, handles and volume, the plan
// its faults and sendings, the transcript what was sent and every violation.
struct SimulatedPlatform::Impl {
    SimulatedMachine machine;
    FaultPlan faults;
    Transcript transcript;
    // Slept by Submit before every request; zero, the default, skips the sleep. SubmitAtOnce never
    // sleeps it.
    std::chrono::microseconds latency{0};

    // Fills outcome with the transcript's outcome text and path with what the handle reaches; both
    // arrive empty from SubmitAtOnce.
    TransportOutcome Exchange(int id, const ScsiRequest& request, std::string& outcome,
                              std::string& path);
};

// The defaulted destructor is defined after Impl is complete, as std::unique_ptr of an incomplete
// type requires.
SimulatedPlatform::SimulatedPlatform() : impl_(std::make_unique<Impl>()) {}
SimulatedPlatform::~SimulatedPlatform() = default;

SimulatedStick& SimulatedPlatform::AddStick(StickCode code, std::uint16_t vendorId,
                                            std::string applicationSerial) {
    return impl_->machine.AddStick(code, vendorId, std::move(applicationSerial));
}
void SimulatedPlatform::AddUsbDisk(std::uint16_t vendorId, std::uint16_t productId,
                                   std::string serial, std::string port) {
    impl_->machine.AddUsbDisk(vendorId, productId, std::move(serial), std::move(port));
}
void SimulatedPlatform::AddOtherDisk() {
    impl_->machine.AddOtherDisk();
}
bool SimulatedPlatform::HasStick() const {
    return impl_->machine.HasStick();
}
SimulatedStick& SimulatedPlatform::stick() {
    return impl_->machine.stick();
}
void SimulatedPlatform::SetStickPort(std::string port) {
    impl_->machine.SetStickPort(std::move(port));
}
const std::string& SimulatedPlatform::StickPort() const {
    return impl_->machine.stickPort();
}
void SimulatedPlatform::SetPathPrefix(std::string prefix) {
    impl_->machine.SetPathPrefix(std::move(prefix));
}

void SimulatedPlatform::SetStickHeldElsewhere(bool held) {
    impl_->machine.SetStickHeldElsewhere(held);
}
void SimulatedPlatform::SetDesktopAutomount(std::string mountPoint) {
    impl_->machine.SetDesktopAutomount(std::move(mountPoint));
}
void SimulatedPlatform::SetVolumeInUse(bool inUse) {
    impl_->machine.SetVolumeInUse(inUse);
}
const std::string& SimulatedPlatform::VolumeMountPoint() const {
    return impl_->machine.mountPoint();
}
const std::vector<std::string>& SimulatedPlatform::volumeEvents() const {
    return impl_->machine.volumeEvents();
}
void SimulatedPlatform::SetEnumerationFails(bool fails) {
    impl_->machine.SetEnumerationFails(fails);
}
void SimulatedPlatform::FailQueryAt(std::size_t index, DiskQueryFailure failure) {
    impl_->machine.FailQueryAt(index, failure);
}

void SimulatedPlatform::UnplugStick(bool notify) {
    impl_->machine.Unplug(notify);
}
void SimulatedPlatform::PlugStick(bool notify) {
    impl_->machine.Plug(notify);
}
bool SimulatedPlatform::StickPlugged() const {
    return impl_->machine.StickPresent();
}
void SimulatedPlatform::SetRestartNotifications(bool notify) {
    impl_->machine.SetRestartNotifications(notify);
}
void SimulatedPlatform::SetRestartsReturnAtOnce(bool atOnce) {
    impl_->machine.SetRestartsReturnAtOnce(atOnce);
}
// Keeps only the event code of each pair the machine hands over, in the same order.
std::vector<unsigned> SimulatedPlatform::TakeDeviceEvents() {
    std::vector<unsigned> events;
    for (const auto& [event, port] : impl_->machine.TakeDeviceEvents()) {
        events.push_back(event);
    }
    return events;
}
std::vector<std::pair<unsigned, std::string>> SimulatedPlatform::TakeDeviceEventsWithPorts() {
    return impl_->machine.TakeDeviceEvents();
}

void SimulatedPlatform::InjectFault(const std::string& command, FaultKind kind, int occurrence) {
    impl_->faults.Inject(command, kind, occurrence);
}
const std::vector<FaultPlan::Fault>& SimulatedPlatform::InjectedFaults() const {
    return impl_->faults.injected();
}
void SimulatedPlatform::DisarmFault(std::size_t index) {
    impl_->faults.Disarm(index);
}
int SimulatedPlatform::FaultSendings(const std::string& command) const {
    return impl_->faults.Sendings(command);
}
void SimulatedPlatform::SetRandomFaults(std::uint32_t seed, double probability) {
    impl_->faults.SetRandom(seed, probability);
}
void SimulatedPlatform::SetLatency(std::chrono::microseconds perCommand) {
    impl_->latency = perCommand;
}
std::chrono::microseconds SimulatedPlatform::Latency() const {
    return impl_->latency;
}

const std::vector<TranscriptEntry>& SimulatedPlatform::transcript() const {
    return impl_->transcript.entries();
}
void SimulatedPlatform::ClearTranscript() {
    impl_->transcript.Clear();
}
const std::vector<std::string>& SimulatedPlatform::violations() const {
    return impl_->transcript.violations();
}
int SimulatedPlatform::openHandles() const {
    return impl_->machine.openHandles();
}

bool SimulatedPlatform::EnumerateDisks(std::vector<DiskRecord>& records) {
    return impl_->machine.EnumerateDisks(records);
}

int SimulatedPlatform::Open(std::string_view path, OpenAccess access, OpenFailure& failure) {
    return impl_->machine.Open(path, access, failure);
}

// A close the machine rejects is not reported to the caller; it is only logged as a violation.
void SimulatedPlatform::Close(int id) {
    if (!impl_->machine.Close(id)) {
        impl_->transcript.Violation("close of closed or unknown id " + std::to_string(id));
    }
}

TransportOutcome SimulatedPlatform::Submit(int id, const ScsiRequest& request) {
    // count() > 0 skips the sleep for a zero or negative duration.
    if (impl_->latency.count() > 0) {
        std::this_thread::sleep_for(impl_->latency);
    }
    return SubmitAtOnce(id, request);
}

TransportOutcome SimulatedPlatform::SubmitAtOnce(int id, const ScsiRequest& request) {
    std::string outcomeText;
    std::string path;
    // Exchange runs first, so the path and outcome text it fills are ready before the transcript
    // records them.
    const TransportOutcome outcome = impl_->Exchange(id, request, outcomeText, path);
    const bool good = outcome.category == TransportCategory::Good;
    impl_->transcript.Record(std::move(path), request, good, std::move(outcomeText));
    // Reached for every request, including ones on unknown ids or a gone stick, since every path
    // through Exchange returns here.
    impl_->faults.Ended(id, request, good);
    return outcome;
}

// One request from the handle to the stick and back: what it reaches, the fault it meets,
// the stick's answer and the restart that answer may begin.
TransportOutcome SimulatedPlatform::Impl::Exchange(int id, const ScsiRequest& request,
                                                   std::string& outcome, std::string& path) {
    // A vendor command is one whose first CDB byte is 0xFF; an empty CDB is never one.
    const bool vendor = !request.cdb.empty() && request.cdb[0] == 0xFF;
    // Reaches also fills path, which the transcript records even when nothing is reached.
    const SimulatedMachine::Reach reach = machine.Reaches(id, path);
    if (reach == SimulatedMachine::Reach::Nothing) {
        transcript.Violation("request on closed or unknown id " + std::to_string(id) + ": " +
                             CdbHex(request.cdb));
        outcome = "NOT COMPLETED";
        // An unknown or closed id never reaches the fault plan's Meet, so no fault is used up on
        // it.
        return {};
    }
    // A handle whose stick is no longer there fails as ENODEV, with no violation recorded and no
    // fault met.
    if (reach == SimulatedMachine::Reach::Gone) {
        outcome = "NOT COMPLETED";
        return StickGone();
    }
    // Copies at most request.sense.size() bytes of the 18-byte sense and reads the codes from just
    // those bytes; for example, a 14-byte buffer receives bytes 0 to 13. Setting the outcome text
    // here makes every check condition read the same in the transcript.
    auto checkCondition = [&](const std::array<std::uint8_t, 18>& sense) {
        const std::size_t written = std::min(sense.size(), request.sense.size());
        std::copy_n(sense.begin(), written, request.sense.begin());
        outcome = "CHECK CONDITION";
        return TransportOutcome::DeviceStatus(kStatusCheckCondition,
                                              ReadSenseCodes(request.sense.first(written)));
    };
    if (reach == SimulatedMachine::Reach::OtherDisk) {
        if (vendor) {
            transcript.Violation("vendor command " + CdbHex(request.cdb) + " reached " + path +
                                 ", which is not an accepted stick");
        }
        // Another disk answers every command with this fixed sense, after any vendor-command
        // violation has been recorded.
        std::array<std::uint8_t, 18> sense{0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20};
        return checkCondition(sense);
    }

    // Any reach other than Nothing, Gone and OtherDisk is taken as the stick itself.
    SimulatedStick& stick = machine.stick();
    const Identity identity = stick.identity();
    if (vendor && !Accepted(identity.vendorId, identity.productId)) {
        transcript.Violation("vendor command " + CdbHex(request.cdb) + " reached " + path +
                             ", which is not an accepted stick");
    }
    // The name depends on the stick's code as well as on the CDB and length.
    const std::string name = CommandNameOfRequest(request.cdb, request.length, stick.code());
    // An empty mount point means that no volume is mounted.
    if (!machine.mountPoint().empty() && ChangesTheStick(name)) {
        transcript.Violation(name + " sent while the stick's volume was mounted at " +
                             machine.mountPoint());
    }
    // Meet is asked after the violation checks, so a faulted request is still checked. It returns
    // no value when no fault applies.
    const std::optional<FaultKind> fault = faults.Meet(id, request, name);
    if (fault) {
        switch (*fault) {
            case FaultKind::Fail1:
            case FaultKind::Fail2:
            case FaultKind::Fail3:
            // All four fail kinds act alike here: the transfer gives up before the stick sees the
            // request.
            case FaultKind::FailAlways:
                outcome = "NOT COMPLETED";
                return TransferGaveUp();
            case FaultKind::Timeout:
                outcome = "TIMEOUT";
                return TimedOut();
            // The stick never sees the request; only the aborted sense comes back.
            case FaultKind::CheckCondition: {
                std::array<std::uint8_t, 18> sense{0x70, 0, 0x0B, 0, 0, 0, 0, 10};  // aborted
                return checkCondition(sense);
            }
            case FaultKind::Vanish:
                // The stick is removed without handling the request, and the plan is told that the
                // sending is over.
                machine.Vanish();
                faults.EndSending();
                outcome = "NOT COMPLETED";
                return StickGone();
            case FaultKind::CorruptHeader:
            case FaultKind::Lost1:
            case FaultKind::Lost2:
            case FaultKind::Lost3:
                break;  // below, once the stick has answered
        }
    }

    // The stick acts on the request even when its answer will be lost or corrupted.
    const Reply reply = stick.Handle(request.cdb, static_cast<Direction>(request.direction),
                                     request.data, request.length);
    TransportOutcome result = TransportOutcome::Good();
    // Comparing the optional with a kind is false when no fault was met.
    if (fault == FaultKind::Lost1 || fault == FaultKind::Lost2 || fault == FaultKind::Lost3) {
        // The stick has done what it was asked (a restart included), but the host never
        // hears of it. Whatever its status was, the host sees the request not completed,
        // as a transport that gave up on the exchange.
        outcome = std::string("NOT COMPLETED (answer lost: ") +
                  (reply.status == Reply::Good             ? "GOOD"
                   : reply.status == Reply::CheckCondition ? "CHECK CONDITION"
                                                           : "NOT COMPLETED") +
                  ")";
        result = TransferGaveUp();
    } else if (reply.status == Reply::CheckCondition) {
        result = checkCondition(reply.sense);
        // Appends to the "CHECK CONDITION" text set by checkCondition, giving "CHECK CONDITION
        // (reason)".
        outcome += std::string(" (") + reply.reason + ")";
    } else if (reply.status == Reply::NotCompleted) {
        outcome = "NOT COMPLETED";
        result = TransferGaveUp();
    } else {
        outcome = "GOOD";
        // Corruption needs a data-in reply with a buffer of at least 15 bytes. Otherwise a
        // CorruptHeader fault passes the reply through unchanged and the outcome stays GOOD.
        if (fault == FaultKind::CorruptHeader && request.direction == DATA_IN &&
            request.length >= 15 && request.data != nullptr) {
            // Tag and version inverted: a header the tool must not trust.
            for (int i = 7; i < 15; ++i) {
                // Bytes 7 through 14, eight in all, are flipped in the caller's own buffer.
                request.data[i] ^= 0xFF;
            }
            outcome = "GOOD (corrupted reply)";
        }
    }
    // Runs on every path that reached the stick's Handle, lost and corrupted answers included, so
    // a restart the stick began takes effect even when the host never heard of it.
    machine.FollowRestart();
    return result;
}

}  // namespace parvo::sim

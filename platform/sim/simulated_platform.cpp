#include "simulated_platform.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <utility>

namespace parvo::sim {
namespace {

enum class DiskKind { Stick, UsbDisk, OtherDisk };

struct Disk {
    DiskKind kind;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string serial;
    bool plugged = true;
    std::string path;  // of the current attachment; empty while away
};

struct Handle {
    std::size_t disk;
    std::string path;  // the attachment it was opened on
};

struct Fault {
    std::string command;
    FaultKind kind;
    int occurrence;
};

// The fault acting on the sending in progress, over its attempts.
struct ActiveFault {
    FaultKind kind;
    int attemptsLeft;  // negative: every attempt
};

bool Accepted(std::uint16_t vendorId, std::uint16_t productId) {
    return (vendorId == 0x0A81 || vendorId == 0x2175) &&
           (productId == 0x0320 || productId == 0x0321 || productId == 0x5001);
}

std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    char two[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

std::uint32_t Digest(const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr || length == 0) {
        return 0;
    }
    std::uint32_t hash = 2166136261u;
    for (std::uint32_t i = 0; i < length; ++i) {
        hash = (hash ^ data[i]) * 16777619u;
    }
    return hash;
}

// Whether a command erases, programs or restarts the stick: never under a mounted volume.
bool ChangesTheStick(std::string_view name) {
    return name.starts_with("ERASE") || name.starts_with("PROGRAM") || name == "JUMP_EFLASH" ||
           name == "EXECUTE";
}

int AttemptsOf(FaultKind kind) {
    switch (kind) {
        case FaultKind::Fail2:
            return 2;
        case FaultKind::Fail3:
            return 3;
        case FaultKind::FailAlways:
            return -1;
        default:
            return 1;
    }
}

}  // namespace

struct SimulatedPlatform::Impl {
    std::vector<Disk> disks;  // in enumeration order
    std::optional<SimulatedStick> stick;
    std::size_t stickDisk = 0;
    bool vanished = false;
    bool heldElsewhere = false;
    bool enumerationFails = false;
    std::map<std::size_t, DiskQueryFailure> queryFailures;
    bool restartNotify = true;
    bool restartReturnsAtOnce = true;
    std::vector<unsigned> events;
    unsigned attachments = 0;

    std::string automountAt;
    std::string mountPoint;  // of the stick's volume; empty while not mounted
    bool volumeInUse = false;
    std::vector<std::string> volumeEvents;

    std::map<int, Handle> handles;
    int nextId = 3;

    std::vector<Fault> faults;
    std::map<std::string, int> sendings;
    std::optional<ActiveFault> active;
    std::vector<std::uint8_t> lastCdb;
    int lastId = kInvalidDeviceId;
    std::uint32_t lastLength = 0;
    bool lastGood = true;
    std::optional<std::mt19937> random;
    double probability = 0;
    std::chrono::microseconds latency{0};

    std::vector<TranscriptEntry> transcript;
    std::vector<std::string> violations;

    void Attach(Disk& disk) { disk.path = "/sim/disk" + std::to_string(++attachments); }

    void Automount() {
        if (!automountAt.empty() && mountPoint.empty() && StickPresent() &&
            stick->code() == StickCode::Application) {
            mountPoint = automountAt;
            volumeEvents.push_back("mounted " + mountPoint);
        }
    }
    void Leave(bool notify) {
        disks[stickDisk].path.clear();
        mountPoint.clear();  // a mount goes with its disk
        if (notify) {
            events.push_back(kDeviceRemoveComplete);
        }
    }
    void Arrive(bool notify) {
        Attach(disks[stickDisk]);
        Automount();
        if (notify) {
            events.push_back(kDeviceArrival);
        }
    }
    bool StickPresent() const { return stick && disks[stickDisk].plugged && !vanished; }

    // A retry is the same block sent again on the same handle right after it failed.
    bool IsRetry(int id, const ScsiRequest& request) const {
        return !lastGood && id == lastId && request.length == lastLength &&
               std::equal(request.cdb.begin(), request.cdb.end(), lastCdb.begin(), lastCdb.end());
    }

    void StartSending(const std::string& name) {
        active.reset();
        const int n = ++sendings[name];
        for (const Fault& fault : faults) {
            if (fault.command == name &&
                (fault.occurrence == n ||
                 (fault.kind == FaultKind::FailAlways && fault.occurrence <= n))) {
                active = ActiveFault{fault.kind, AttemptsOf(fault.kind)};
                return;
            }
        }
        // A random fault leaves the stick in place: a random vanish would end every run at
        // its first draw, so the stick is pulled only where a test asks for it by name.
        if (random && std::uniform_real_distribution<double>(0, 1)(*random) < probability) {
            static constexpr FaultKind kKinds[] = {FaultKind::Fail1,   FaultKind::Fail2,
                                                   FaultKind::Fail3,   FaultKind::CheckCondition,
                                                   FaultKind::Timeout, FaultKind::CorruptHeader};
            const FaultKind kind = kKinds[std::uniform_int_distribution<std::size_t>(
                0, std::size(kKinds) - 1)(*random)];
            active = ActiveFault{kind, AttemptsOf(kind)};
        }
    }

    // Takes one attempt of the active fault, if any.
    std::optional<FaultKind> TakeFault() {
        if (!active || active->attemptsLeft == 0) {
            return std::nullopt;
        }
        if (active->attemptsLeft > 0) {
            --active->attemptsLeft;
        }
        return active->kind;
    }

    TransportOutcome Submit(int id, const ScsiRequest& request, std::string& outcome,
                            std::string& path);
};

SimulatedPlatform::SimulatedPlatform() : impl_(std::make_unique<Impl>()) {}
SimulatedPlatform::~SimulatedPlatform() = default;

SimulatedStick& SimulatedPlatform::AddStick(StickCode code, std::uint16_t vendorId,
                                            std::string applicationSerial) {
    impl_->stick.emplace(code, vendorId, std::move(applicationSerial));
    impl_->stickDisk = impl_->disks.size();
    impl_->disks.push_back({DiskKind::Stick, 0, 0, "", true, ""});
    impl_->Attach(impl_->disks.back());
    return *impl_->stick;
}

void SimulatedPlatform::AddUsbDisk(std::uint16_t vendorId, std::uint16_t productId,
                                   std::string serial) {
    impl_->disks.push_back({DiskKind::UsbDisk, vendorId, productId, std::move(serial), true, ""});
    impl_->Attach(impl_->disks.back());
}

void SimulatedPlatform::AddOtherDisk() {
    impl_->disks.push_back({DiskKind::OtherDisk, 0, 0, "", true, ""});
    impl_->Attach(impl_->disks.back());
}

bool SimulatedPlatform::HasStick() const {
    return impl_->stick.has_value();
}
SimulatedStick& SimulatedPlatform::stick() {
    return *impl_->stick;
}

void SimulatedPlatform::SetStickHeldElsewhere(bool held) {
    impl_->heldElsewhere = held;
}
void SimulatedPlatform::SetDesktopAutomount(std::string mountPoint) {
    impl_->automountAt = std::move(mountPoint);
    impl_->Automount();
}
void SimulatedPlatform::SetVolumeInUse(bool inUse) {
    impl_->volumeInUse = inUse;
}
const std::string& SimulatedPlatform::VolumeMountPoint() const {
    return impl_->mountPoint;
}
const std::vector<std::string>& SimulatedPlatform::volumeEvents() const {
    return impl_->volumeEvents;
}
void SimulatedPlatform::SetEnumerationFails(bool fails) {
    impl_->enumerationFails = fails;
}
void SimulatedPlatform::FailQueryAt(std::size_t index, DiskQueryFailure failure) {
    impl_->queryFailures[index] = failure;
}

void SimulatedPlatform::UnplugStick(bool notify) {
    if (StickPlugged()) {
        impl_->disks[impl_->stickDisk].plugged = false;
        impl_->Leave(notify);
    }
}

void SimulatedPlatform::PlugStick(bool notify) {
    if (HasStick() && !StickPlugged()) {
        impl_->disks[impl_->stickDisk].plugged = true;
        impl_->vanished = false;
        impl_->Arrive(notify);
    }
}

bool SimulatedPlatform::StickPlugged() const {
    return impl_->StickPresent();
}

void SimulatedPlatform::SetRestartNotifications(bool notify) {
    impl_->restartNotify = notify;
}
void SimulatedPlatform::SetRestartsReturnAtOnce(bool atOnce) {
    impl_->restartReturnsAtOnce = atOnce;
}

std::vector<unsigned> SimulatedPlatform::TakeDeviceEvents() {
    return std::exchange(impl_->events, {});
}

void SimulatedPlatform::InjectFault(const std::string& command, FaultKind kind, int occurrence) {
    impl_->faults.push_back({command, kind, occurrence});
}

void SimulatedPlatform::SetRandomFaults(std::uint32_t seed, double probability) {
    impl_->random.emplace(seed);
    impl_->probability = probability;
}

void SimulatedPlatform::SetLatency(std::chrono::microseconds perCommand) {
    impl_->latency = perCommand;
}

const std::vector<TranscriptEntry>& SimulatedPlatform::transcript() const {
    return impl_->transcript;
}
void SimulatedPlatform::ClearTranscript() {
    impl_->transcript.clear();
}
const std::vector<std::string>& SimulatedPlatform::violations() const {
    return impl_->violations;
}
int SimulatedPlatform::openHandles() const {
    return static_cast<int>(impl_->handles.size());
}

bool SimulatedPlatform::EnumerateDisks(std::vector<DiskRecord>& records) {
    records.clear();
    if (impl_->enumerationFails) {
        return false;
    }
    for (std::size_t i = 0; i < impl_->disks.size(); ++i) {
        const Disk& disk = impl_->disks[i];
        if (disk.path.empty() || (disk.kind == DiskKind::Stick && impl_->vanished)) {
            continue;
        }
        DiskRecord record;
        record.interfacePath = disk.path;
        switch (disk.kind) {
            case DiskKind::Stick: {
                const Identity id = impl_->stick->identity();
                record.hardwareId = UsbStorageHardwareId("Parvo", "Flash Stick", "1.00");
                record.parentInstanceId = UsbParentInstanceId(id.vendorId, id.productId, id.serial);
                break;
            }
            case DiskKind::UsbDisk:
                record.hardwareId = UsbStorageHardwareId("Generic", "USB Disk", "2.10");
                record.parentInstanceId =
                    UsbParentInstanceId(disk.vendorId, disk.productId, disk.serial);
                break;
            case DiskKind::OtherDisk:
                record.hardwareId = "SCSI\\DiskATA_____SIMULATED_SSD___1.0";
                record.parentInstanceId = "PCI\\VEN_8086&DEV_A352&SUBSYS_00000000&REV_10\\3&1158";
                break;
        }
        // The failing query and those after it leave their strings empty.
        const auto failure = impl_->queryFailures.find(records.size());
        if (failure != impl_->queryFailures.end() && failure->second != DiskQueryFailure::None) {
            record.failure = failure->second;
            if (failure->second == DiskQueryFailure::HardwareId) {
                record.hardwareId.clear();
            }
            record.parentInstanceId.clear();
        }
        records.push_back(std::move(record));
    }
    return true;
}

int SimulatedPlatform::Open(std::string_view path, OpenAccess access, OpenFailure& failure) {
    OpenError& error = failure.error;
    for (std::size_t i = 0; i < impl_->disks.size(); ++i) {
        const Disk& disk = impl_->disks[i];
        if (disk.path.empty() || disk.path != path) {
            continue;
        }
        if (disk.kind == DiskKind::Stick && impl_->vanished) {
            break;
        }
        const bool held = std::any_of(impl_->handles.begin(), impl_->handles.end(),
                                      [&](const auto& h) { return h.second.path == disk.path; });
        if (held || (disk.kind == DiskKind::Stick && impl_->heldElsewhere)) {
            error = OpenError::Busy;
            return kInvalidDeviceId;
        }
        // A claim unmounts the stick's volume first, as the desktop's volume manager would.
        if (access == OpenAccess::Claim && disk.kind == DiskKind::Stick &&
            !impl_->mountPoint.empty()) {
            if (impl_->volumeInUse) {
                failure = {OpenError::Mounted, impl_->mountPoint, "target is busy"};
                return kInvalidDeviceId;
            }
            impl_->volumeEvents.push_back("unmounted " + impl_->mountPoint);
            impl_->mountPoint.clear();
        }
        const int id = impl_->nextId++;
        impl_->handles[id] = {i, disk.path};
        error = OpenError::None;
        return id;
    }
    error = OpenError::NotFound;
    return kInvalidDeviceId;
}

void SimulatedPlatform::Close(int id) {
    if (impl_->handles.erase(id) == 0) {
        impl_->violations.push_back("close of closed or unknown id " + std::to_string(id));
    }
}

TransportOutcome SimulatedPlatform::Submit(int id, const ScsiRequest& request) {
    if (impl_->latency.count() > 0) {
        std::this_thread::sleep_for(impl_->latency);
    }
    std::string outcomeText;
    std::string path;
    const TransportOutcome outcome = impl_->Submit(id, request, outcomeText, path);
    const bool good = outcome.completed && outcome.scsiStatus == 0;
    // Data came in only with a good answer; a failed read's buffer says nothing.
    const std::uint32_t digest =
        request.direction == DATA_IN && !good ? 0 : Digest(request.data, request.length);
    impl_->transcript.push_back({path,
                                 std::vector<std::uint8_t>(request.cdb.begin(), request.cdb.end()),
                                 request.direction, request.length, digest, outcomeText});
    impl_->lastId = id;
    impl_->lastCdb.assign(request.cdb.begin(), request.cdb.end());
    impl_->lastLength = request.length;
    impl_->lastGood = good;
    return outcome;
}

TransportOutcome SimulatedPlatform::Impl::Submit(int id, const ScsiRequest& request,
                                                 std::string& outcome, std::string& path) {
    const bool vendor = !request.cdb.empty() && request.cdb[0] == 0xFF;
    const auto handle = handles.find(id);
    if (handle == handles.end()) {
        violations.push_back("request on closed or unknown id " + std::to_string(id) + ": " +
                             Hex(request.cdb));
        outcome = "NOT COMPLETED";
        return {};
    }
    path = handle->second.path;
    Disk& disk = disks[handle->second.disk];
    // A handle outlives its attachment: once the disk left, every request fails.
    if (disk.path != path || (disk.kind == DiskKind::Stick && vanished)) {
        outcome = "NOT COMPLETED";
        return {};
    }
    auto checkCondition = [&](const std::array<std::uint8_t, 18>& sense) {
        std::copy_n(sense.begin(), std::min(sense.size(), request.sense.size()),
                    request.sense.begin());
        outcome = "CHECK CONDITION";
        return TransportOutcome{true, 0x02};
    };
    if (disk.kind != DiskKind::Stick) {
        if (vendor) {
            violations.push_back("vendor command " + Hex(request.cdb) + " reached " + path +
                                 ", which is not an accepted stick");
        }
        std::array<std::uint8_t, 18> sense{0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20};
        return checkCondition(sense);
    }

    const Identity identity = stick->identity();
    if (vendor && !Accepted(identity.vendorId, identity.productId)) {
        violations.push_back("vendor command " + Hex(request.cdb) + " reached " + path +
                             ", which is not an accepted stick");
    }
    const std::string name = CommandName(request.cdb, request.length, stick->code());
    if (!mountPoint.empty() && ChangesTheStick(name)) {
        violations.push_back(name + " sent while the stick's volume was mounted at " + mountPoint);
    }
    if (!IsRetry(id, request)) {
        StartSending(name);
    }
    const std::optional<FaultKind> fault = TakeFault();
    if (fault) {
        switch (*fault) {
            case FaultKind::Fail1:
            case FaultKind::Fail2:
            case FaultKind::Fail3:
            case FaultKind::FailAlways:
                outcome = "NOT COMPLETED";
                return {};
            case FaultKind::Timeout:
                outcome = "TIMEOUT";
                return {};
            case FaultKind::CheckCondition: {
                std::array<std::uint8_t, 18> sense{0x70, 0, 0x0B, 0, 0, 0, 0, 10};  // aborted
                return checkCondition(sense);
            }
            case FaultKind::Vanish:
                vanished = true;
                active.reset();
                Leave(true);
                outcome = "NOT COMPLETED";
                return {};
            case FaultKind::CorruptHeader:
                break;  // below, once the stick has answered
        }
    }

    const Reply reply = stick->Handle(request.cdb, static_cast<Direction>(request.direction),
                                      request.data, request.length);
    TransportOutcome result{true, 0};
    if (reply.status == Reply::CheckCondition) {
        result = checkCondition(reply.sense);
        outcome += std::string(" (") + reply.reason + ")";
    } else if (reply.status == Reply::NotCompleted) {
        outcome = "NOT COMPLETED";
        result = {};
    } else {
        outcome = "GOOD";
        if (fault == FaultKind::CorruptHeader && request.direction == DATA_IN &&
            request.length >= 15 && request.data != nullptr) {
            // Tag and version inverted: a header the tool must not trust.
            for (int i = 7; i < 15; ++i) {
                request.data[i] ^= 0xFF;
            }
            outcome = "GOOD (corrupted reply)";
        }
    }
    if (stick->TakeRestart()) {
        Leave(restartNotify);
        if (restartReturnsAtOnce) {
            Arrive(restartNotify);
        } else {
            disks[stickDisk].plugged = false;
        }
    }
    return result;
}

std::string FormatTranscript(const std::vector<TranscriptEntry>& transcript) {
    std::string text;
    char number[32];
    for (const TranscriptEntry& e : transcript) {
        text += CommandName(e.cdb, e.length, StickCode::Application);
        text += ' ' + Hex(e.cdb) + (e.direction == DATA_IN ? " in " : " out ");
        text += std::to_string(e.length) + ' ';
        if (e.digest == 0) {
            text += '-';
        } else {
            std::snprintf(number, sizeof number, "%08x", e.digest);
            text += number;
        }
        text += ' ' + e.outcome + ' ' + e.path + '\n';
    }
    return text;
}

std::string CommandName(std::span<const std::uint8_t> cdb, std::uint32_t length, StickCode code) {
    if (cdb.size() >= 2 && cdb[0] == 0xFF) {
        // The byte that names one area under protect code and another elsewhere: the
        // data length tells them apart whatever code runs.
        switch (cdb[1]) {
            case 0x50:
                return "PROGRAM_EF64_MAIN";
            case 0x5A:
                return length == 65536 ? "PROGRAM_EF64_MAIN" : "PROGRAM_EF64_INFO";
            case 0x5B:
                return "PROGRAM_EF64_INFO";
        }
    }
    return CommandName(cdb, code);
}

}  // namespace parvo::sim

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "command_names.h"
#include "fault_plan.h"
#include "ports/device_change.h"
#include "ports/device_io.h"
#include "ports/disk_enumerator.h"
#include "simulated_stick.h"
#include "transcript.h"

namespace parvo::sim {

// The words a refused open is told in: the Linux tool's, udev rule and all, since the
// simulation stands in for the Linux tool's stick wherever it runs (the demo, the
// scenarios and their transcripts).
OpenRefusalWords SimulatedRefusalWords();

// The disks of a simulated machine and their device I/O: the machine (simulated_machine.h),
// the faults planned for its requests (fault_plan.h) and what was sent (transcript.h),
// brought together at each request. A stick's disk gets a new interface path at every
// attachment, never reused, so a stale path fails to open. Every USB disk is on a USB port,
// which its record names: the stick on "1-1" unless told otherwise, through every restart.
// Not thread-safe: SimulatedStation guards a platform per stick for many threads.
class SimulatedPlatform : public DiskEnumerator, public DeviceIo {
  public:
    SimulatedPlatform();
    ~SimulatedPlatform() override;

    // The machine. The stick is plugged in when added.
    SimulatedStick& AddStick(StickCode code, std::uint16_t vendorId = 0x0A81,
                             std::string applicationSerial = "PARVO0000001");
    // Another USB mass-storage disk; an empty port: "1-2", "1-3", ... in the order added.
    void AddUsbDisk(std::uint16_t vendorId, std::uint16_t productId, std::string serial,
                    std::string port = {});
    void AddOtherDisk();
    bool HasStick() const;
    SimulatedStick& stick();

    // The port path the stick is plugged into (default "1-1"), kept while it restarts into
    // other code. Set before AddStick, or a present stick is moved: it leaves the old port
    // and arrives at the new one, both notified.
    void SetStickPort(std::string port);
    const std::string& StickPort() const;
    // What each attachment's interface path begins with, followed by its number (default
    // "/sim/disk"): set before adding disks, to keep machines' paths apart.
    void SetPathPrefix(std::string prefix);

    void SetStickHeldElsewhere(bool held);

    // The desktop. With a mount point, the stick's volume is mounted there now if the stick
    // runs application code, and again at each arrival in application code, as a
    // desktop's automounter does; a restart into mask, protect or OTA code is not mounted.
    // Empty: no desktop mounts anything.
    void SetDesktopAutomount(std::string mountPoint);
    // A process keeps a file open on the volume, so that it cannot be unmounted.
    void SetVolumeInUse(bool inUse);
    // Where the volume is mounted now; empty when it is not.
    const std::string& VolumeMountPoint() const;
    // "mounted PATH" and "unmounted PATH", in order.
    const std::vector<std::string>& volumeEvents() const;
    void SetEnumerationFails(bool fails);
    // The next enumerations fail this query for the disk at `index` in their order.
    void FailQueryAt(std::size_t index, DiskQueryFailure failure);

    // Plugging. Each change queues a device-change event unless `notify` is false.
    void UnplugStick(bool notify = true);
    void PlugStick(bool notify = true);
    bool StickPlugged() const;
    // Whether the stick's own restarts are notified (default true). A restarting stick
    // leaves and comes back at once: a removal and an arrival are queued.
    void SetRestartNotifications(bool notify);
    // With false, a restarting stick leaves and stays away until PlugStick brings it back
    // (the driver chooses when it re-enumerates). Default true.
    void SetRestartsReturnAtOnce(bool atOnce);
    // Device-change events (kDeviceArrival, kDeviceRemoveComplete) queued since the last call.
    std::vector<unsigned> TakeDeviceEvents();
    // The same, each with the stick's port at the time.
    std::vector<std::pair<unsigned, std::string>> TakeDeviceEventsWithPorts();

    // Faults. `command` is one of kCommandNames; `occurrence`
    // counts sendings of that command (1 = the first), each sending being 1 to 3 attempts.
    void InjectFault(const std::string& command, FaultKind kind, int occurrence = 1);
    // The faults injected so far (fault_plan.h), and the removal of one of them. A fault
    // still waits for its sending while `occurrence` is past FaultSendings(command), or
    // always for FailAlways.
    const std::vector<FaultPlan::Fault>& InjectedFaults() const;
    void DisarmFault(std::size_t index);
    int FaultSendings(const std::string& command) const;
    // Random faults on any request with the given probability, reproducible by seed.
    void SetRandomFaults(std::uint32_t seed, double probability);
    // A real sleep per request, for the demo; zero by default.
    void SetLatency(std::chrono::microseconds perCommand);
    std::chrono::microseconds Latency() const;

    // What happened.
    const std::vector<TranscriptEntry>& transcript() const;
    void ClearTranscript();
    // Vendor commands that reached a disk that is not an accepted stick, requests on
    // closed or unknown ids, commands that write or restart the stick under a mounted
    // volume. Empty in every correct run.
    const std::vector<std::string>& violations() const;
    int openHandles() const;

    // Ports.
    bool EnumerateDisks(std::vector<DiskRecord>& disks) override;
    OpenRefusalWords RefusalWords() const override { return SimulatedRefusalWords(); }
    int Open(std::string_view path, OpenAccess access, OpenFailure& failure) override;
    TransportOutcome Submit(int id, const ScsiRequest& request) override;
    void Close(int id) override;
    // Submit without the latency's sleep, for a caller that sleeps it outside its locks.
    TransportOutcome SubmitAtOnce(int id, const ScsiRequest& request);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace parvo::sim

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ports/device_io.h"
#include "ports/disk_enumerator.h"
#include "simulated_platform.h"

namespace parvo::sim {

// Orders port paths as a person reads them: "1-1.3" < "1-2" < "1-10" < "2-1". Each run of
// digits counts by its number.
struct PortOrder {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

// A station's machine: many sticks, each on its own USB port and each a whole simulated
// machine of its own (its faults, transcript, latency, plugging and restarts), guarded by
// its own lock, so that a thread per stick, a discovery thread and a bench may all use it
// at once. A stick's disks have interface paths of their own port ("/sim/1-2/disk3"), so
// that a path names one stick whichever thread holds it.
//
// The views (MakeDiskEnumerator, MakeDeviceIo) and every member may be called from any
// thread; the station must outlive its views. A request holds its stick's lock only while
// the stick handles it, never during the stick's latency, so a slow stick holds up no
// other and no listing.
class SimulatedStation {
  public:
    using DeviceEvent = std::pair<unsigned, std::string>;  // kDeviceArrival or ..RemoveComplete

    SimulatedStation();
    // `sticks` sticks in application code on ports "1-1" to "1-<sticks>".
    explicit SimulatedStation(int sticks);
    ~SimulatedStation();
    SimulatedStation(const SimulatedStation&) = delete;
    SimulatedStation& operator=(const SimulatedStation&) = delete;

    // A port with a stick plugged in, and returns its path. An empty port: the first "1-N"
    // not taken. An empty serial: one of its own, "PARVO0000001", "PARVO0000002", ... in
    // the order added; two sticks may be given the same (identical devices of one batch).
    // Throws
    // std::invalid_argument for a port that exists already or holds a '/'.
    std::string AddStick(std::string port = {}, StickCode code = StickCode::Application,
                         std::string applicationSerial = {}, std::uint16_t vendorId = 0x0A81);
    // Every port, in PortOrder.
    std::vector<std::string> Ports() const;

    // Runs `action` on the port's stick under its lock, then queues the device changes it
    // caused. False for a port that does not exist.
    bool WithStick(std::string_view port, const std::function<void(SimulatedPlatform&)>& action);
    // The port's stick without its lock: for setting up while no other thread runs. Throws
    // std::out_of_range for a port that does not exist. Its port and path prefix are the
    // station's: not to be changed.
    SimulatedPlatform& platform(std::string_view port);

    // A reset of the hub at `hub` ("1-1"): every stick present on a port under it ("1-1.1",
    // "1-1.4.2", not "1-10") leaves at once. RestoreHub brings back those the reset took,
    // each at its own port under a new path. Each returns the ports it changed, in order.
    std::vector<std::string> DropHub(std::string_view hub, bool notify = true);
    std::vector<std::string> RestoreHub(std::string_view hub, bool notify = true);

    // The device-change events of every stick since the last call, each with its port.
    std::vector<DeviceEvent> TakeDeviceEvents();
    // Called, on the thread whose action queued them and without any of the station's
    // locks held, whenever events have been queued; it may call the station. Events a
    // caller of platform() causes are queued by the next TakeDeviceEvents without a call.
    void SetEventCallback(std::function<void()> callback);

    // All disks of all ports, port by port in PortOrder, each record naming its port. The
    // listing fails when any port's fails.
    std::unique_ptr<DiskEnumerator> MakeDiskEnumerator();
    // Routes each path to the stick it names and each id to the stick it was opened on.
    std::unique_ptr<DeviceIo> MakeDeviceIo();

    // Every stick's violations, each after its port ("1-2: request on closed ..."), and the
    // views' own (ids they never handed out).
    std::vector<std::string> Violations() const;
    int OpenHandles() const;

  private:
    struct Port {
        std::string path;
        std::mutex mutex;  // guards all below
        SimulatedPlatform platform;
        bool droppedByHub = false;
    };
    class DiskView;
    class DeviceView;

    Port* Find(std::string_view port) const;
    std::vector<Port*> AllPorts() const;
    std::vector<Port*> PortsUnder(std::string_view hub) const;
    // Moves the port's events to the station's queue, with its lock held; true if any.
    bool Collect(Port& port);
    void Notify();
    void Violation(std::string text);

    mutable std::mutex tableMutex_;  // guards ports_; a Port, once added, stays
    std::map<std::string, std::unique_ptr<Port>, PortOrder> ports_;
    int sticksMade_ = 0;

    mutable std::mutex mutex_;  // guards the rest; taken after a port's lock, never before
    std::vector<DeviceEvent> events_;
    std::function<void()> callback_;
    std::vector<std::string> violations_;

    std::atomic<int> nextId_{3};  // the views' ids, unique across the station
};

}  // namespace parvo::sim

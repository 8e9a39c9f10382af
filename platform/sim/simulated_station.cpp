/*
 * Sets many simulated platforms side by side, one per USB port, each guarded by its own mutex, and
 * presents them as a single disk enumerator and a single device-I/O port. Ports live in a map
 * guarded by tableMutex_. Find, AllPorts and PortsUnder hold that lock only to collect Port
 * pointers, and each operation then locks just the port it touches. After a call that may change a
 * port, Collect moves the platform's queued device events into the station's list under mutex_.
 * Notify then runs the event callback outside every lock. Interface paths have the form
 * "/sim/<port>/disk<N>", so an open finds its port from the path alone.
 */
#include "simulated_station.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace parvo::sim {
namespace {

// Each port's path prefix is this root, then the port, then "/disk"; PortOfPath undoes it.
constexpr std::string_view kPathRoot = "/sim/";

bool IsDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The port a station's interface path belongs to: "/sim/<port>/disk<N>".
std::string_view PortOfPath(std::string_view path) {
    // A path outside the root, or one with no slash after the port, yields an empty port that Find
    // cannot match, since AddStick never makes an empty port. For example, "/sim/1-2/disk3" gives
    // "1-2".
    if (!path.starts_with(kPathRoot)) {
        return {};
    }
    path.remove_prefix(kPathRoot.size());
    const std::size_t slash = path.find('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

}  // namespace

// Orders port names naturally: runs of digits compare by numeric value and other characters by
// char value, so "1-2" sorts before "1-10", although plain string order puts it after.
bool PortOrder::operator()(std::string_view a, std::string_view b) const {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            // Numbers compare by value: leading zeros dropped, then the longer is larger.
            std::size_t ai = i;
            std::size_t bj = j;
            while (i < a.size() && IsDigit(a[i])) {
                ++i;
            }
            while (j < b.size() && IsDigit(b[j])) {
                ++j;
            }
            std::string_view x = a.substr(ai, i - ai);
            std::string_view y = b.substr(bj, j - bj);
            x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
            y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
            if (x.size() != y.size()) {
                return x.size() < y.size();
            }
            if (x != y) {
                return x < y;
            }
            // The numbers are equal and i and j already stand past both runs, so the scan
            // continues with the next characters.
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    // One name has run out, and the one with fewer characters left is smaller. For example, "1-1"
    // comes before "1-1.2".
    if (a.size() - i != b.size() - j) {
        return a.size() - i < b.size() - j;
    }
    return a < b;  // "1-01" and "1-1" are still two ports
}

// A listing of every port's disks.
class SimulatedStation::DiskView : public DiskEnumerator {
  public:
    explicit DiskView(SimulatedStation& station) : station_(station) {}

    // Locks each port in turn, so the listing is not one snapshot of the whole station. Any port
    // that fails clears what was gathered and fails the whole listing.
    bool EnumerateDisks(std::vector<DiskRecord>& disks) override {
        disks.clear();
        std::vector<DiskRecord> part;
        for (Port* port : station_.AllPorts()) {
            std::lock_guard lock(port->mutex);
            if (!port->platform.EnumerateDisks(part)) {
                disks.clear();
                return false;
            }
            for (DiskRecord& record : part) {
                disks.push_back(std::move(record));
            }
        }
        return true;
    }

  private:
    SimulatedStation& station_;
};

// Device I/O over every port: an id of its own per open handle, mapped to the port and
// the platform's id.
class SimulatedStation::DeviceView : public DeviceIo {
  public:
    explicit DeviceView(SimulatedStation& station) : station_(station) {}

    OpenRefusalWords RefusalWords() const override { return SimulatedRefusalWords(); }

    // The port is taken from the path before any lock is held. An unknown port reports NotFound
    // without touching any platform.
    int Open(std::string_view path, OpenAccess access, OpenFailure& failure) override {
        Port* port = station_.Find(PortOfPath(path));
        if (port == nullptr) {
            failure = {OpenError::NotFound, {}, {}};
            return kInvalidDeviceId;
        }
        int inner = kInvalidDeviceId;
        bool queued = false;
        {
            std::lock_guard lock(port->mutex);
            inner = port->platform.Open(path, access, failure);
            // Events are collected after a failed open as well as a successful one.
            queued = station_.Collect(*port);
        }
        if (queued) {
            station_.Notify();
        }
        if (inner == kInvalidDeviceId) {
            return kInvalidDeviceId;
        }
        // Station ids come from one counter kept by the station and map to the port and the
        // platform's own id, so platform ids may repeat across ports.
        const int id = station_.nextId_++;
        std::lock_guard lock(mutex_);
        handles_[id] = {port, inner};
        return id;
    }

    TransportOutcome Submit(int id, const ScsiRequest& request) override {
        const auto handle = HandleOf(id);
        if (!handle.first) {
            station_.Violation("request on closed or unknown id " + std::to_string(id));
            // An unknown id reaches no platform, so the violation goes into the station's own
            // list.
            return {};
        }
        Port& port = *handle.first;
        std::chrono::microseconds latency{0};
        {
            std::lock_guard lock(port.mutex);
            latency = port.platform.Latency();
        }
        // The stick takes its time without its lock: a bench or a listing may meanwhile
        // reach it, and a stick pulled during the wait fails the request as it would.
        if (latency.count() > 0) {
            std::this_thread::sleep_for(latency);
        }
        TransportOutcome outcome;
        bool queued = false;
        {
            std::lock_guard lock(port.mutex);
            // Uses SubmitAtOnce rather than Submit, so the platform does not sleep the latency a
            // second time.
            outcome = port.platform.SubmitAtOnce(handle.second, request);
            queued = station_.Collect(port);
        }
        if (queued) {
            station_.Notify();
        }
        return outcome;
    }

    // The handle leaves the map before the platform closes it, so a second Close of the same id is
    // logged as a station violation.
    void Close(int id) override {
        std::pair<Port*, int> handle{nullptr, 0};
        {
            std::lock_guard lock(mutex_);
            const auto it = handles_.find(id);
            if (it != handles_.end()) {
                handle = it->second;
                handles_.erase(it);
            }
        }
        if (!handle.first) {
            station_.Violation("close of closed or unknown id " + std::to_string(id));
            return;
        }
        std::lock_guard lock(handle.first->mutex);
        handle.first->platform.Close(handle.second);
    }

  private:
    // {nullptr, 0} marks an unknown id.
    std::pair<Port*, int> HandleOf(int id) {
        std::lock_guard lock(mutex_);
        const auto it = handles_.find(id);
        return it == handles_.end() ? std::pair<Port*, int>{nullptr, 0} : it->second;
    }

    SimulatedStation& station_;
    std::mutex mutex_;  // guards handles_
    std::map<int, std::pair<Port*, int>> handles_;
};

SimulatedStation::SimulatedStation() = default;

// Adds ports "1-1", "1-2" and so on in order, each with AddStick's default code, serial and
// vendor.
SimulatedStation::SimulatedStation(int sticks) {
    for (int i = 0; i < sticks; ++i) {
        AddStick();
    }
}

SimulatedStation::~SimulatedStation() = default;

// An empty port takes the first free "1-<n>". A taken port, or one containing a slash, throws,
// because PortOfPath reads the port only up to the first slash.
std::string SimulatedStation::AddStick(std::string port, StickCode code,
                                       std::string applicationSerial, std::uint16_t vendorId) {
    std::lock_guard lock(tableMutex_);
    if (port.empty()) {
        // port.empty() keeps the loop going on the first pass. For example, with "1-1" and "1-3"
        // taken, "1-2" is picked.
        for (int n = 1; port.empty() || ports_.count(port) != 0; ++n) {
            port = "1-" + std::to_string(n);
        }
    }
    if (ports_.count(port) != 0 || port.find('/') != std::string::npos) {
        throw std::invalid_argument("no new port: " + port);
    }
    // Counted only once the port is accepted. The default serial numbers sticks from 1, so the
    // third stick made gets "PARVO0000003".
    ++sticksMade_;
    if (applicationSerial.empty()) {
        char serial[24];
        std::snprintf(serial, sizeof serial, "PARVO%07d", sticksMade_);
        applicationSerial = serial;
    }
    auto added = std::make_unique<Port>();
    added->path = port;
    // Port and path space first: the stick is attached as it is added.
    added->platform.SetStickPort(port);
    added->platform.SetPathPrefix(std::string(kPathRoot) + port + "/disk");
    added->platform.AddStick(code, vendorId, std::move(applicationSerial));
    // The port enters the table only when fully set up, with tableMutex_ held for the whole call.
    ports_.emplace(port, std::move(added));
    return port;
}

std::vector<std::string> SimulatedStation::Ports() const {
    std::lock_guard lock(tableMutex_);
    std::vector<std::string> paths;
    for (const auto& [path, port] : ports_) {
        paths.push_back(path);
    }
    return paths;
}

// Runs action under the port's lock and then collects its events. It returns false only when there
// is no such port.
bool SimulatedStation::WithStick(std::string_view port,
                                 const std::function<void(SimulatedPlatform&)>& action) {
    Port* found = Find(port);
    if (found == nullptr) {
        return false;
    }
    bool queued = false;
    {
        std::lock_guard lock(found->mutex);
        action(found->platform);
        queued = Collect(*found);
    }
    if (queued) {
        Notify();
    }
    return true;
}

// Returns the platform without taking its lock, unlike WithStick. An unknown port throws
// std::out_of_range.
SimulatedPlatform& SimulatedStation::platform(std::string_view port) {
    Port* found = Find(port);
    if (found == nullptr) {
        throw std::out_of_range("no port " + std::string(port));
    }
    return found->platform;
}

// Unplugs each plugged stick below the hub and marks it, so that RestoreHub brings back only
// these. A stick that was already unplugged is left out of the restore.
std::vector<std::string> SimulatedStation::DropHub(std::string_view hub, bool notify) {
    std::vector<std::string> dropped;
    bool queued = false;
    for (Port* port : PortsUnder(hub)) {
        std::lock_guard lock(port->mutex);
        if (port->platform.StickPlugged()) {
            port->platform.UnplugStick(notify);
            port->droppedByHub = true;
            dropped.push_back(port->path);
        }
        // Collect is called first, so each port's events are still moved once queued is already
        // true.
        queued = Collect(*port) || queued;
    }
    if (queued) {
        Notify();
    }
    return dropped;
}

std::vector<std::string> SimulatedStation::RestoreHub(std::string_view hub, bool notify) {
    std::vector<std::string> restored;
    bool queued = false;
    for (Port* port : PortsUnder(hub)) {
        std::lock_guard lock(port->mutex);
        // Only ports this station dropped by hub are plugged back; the mark is cleared before
        // replugging.
        if (port->droppedByHub) {
            port->droppedByHub = false;
            port->platform.PlugStick(notify);
            restored.push_back(port->path);
        }
        queued = Collect(*port) || queued;
    }
    if (queued) {
        Notify();
    }
    return restored;
}

// Collects from every port first, so events still waiting in a platform are included.
std::vector<SimulatedStation::DeviceEvent> SimulatedStation::TakeDeviceEvents() {
    for (Port* port : AllPorts()) {
        std::lock_guard lock(port->mutex);
        Collect(*port);
    }
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
}

void SimulatedStation::SetEventCallback(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

std::unique_ptr<DiskEnumerator> SimulatedStation::MakeDiskEnumerator() {
    return std::make_unique<DiskView>(*this);
}

std::unique_ptr<DeviceIo> SimulatedStation::MakeDeviceIo() {
    return std::make_unique<DeviceView>(*this);
}

// Each platform's violations are prefixed with its port, and the station's own violations are
// appended without a prefix.
std::vector<std::string> SimulatedStation::Violations() const {
    std::vector<std::string> all;
    for (Port* port : AllPorts()) {
        std::lock_guard lock(port->mutex);
        for (const std::string& violation : port->platform.violations()) {
            all.push_back(port->path + ": " + violation);
        }
    }
    std::lock_guard lock(mutex_);
    all.insert(all.end(), violations_.begin(), violations_.end());
    return all;
}

int SimulatedStation::OpenHandles() const {
    int open = 0;
    for (Port* port : AllPorts()) {
        std::lock_guard lock(port->mutex);
        open += port->platform.openHandles();
    }
    return open;
}

SimulatedStation::Port* SimulatedStation::Find(std::string_view port) const {
    std::lock_guard lock(tableMutex_);
    const auto it = ports_.find(port);
    return it == ports_.end() ? nullptr : it->second.get();
}

// Copies out the raw pointers, so callers can lock each port without holding tableMutex_.
std::vector<SimulatedStation::Port*> SimulatedStation::AllPorts() const {
    std::lock_guard lock(tableMutex_);
    std::vector<Port*> all;
    for (const auto& [path, port] : ports_) {
        all.push_back(port.get());
    }
    return all;
}

std::vector<SimulatedStation::Port*> SimulatedStation::PortsUnder(std::string_view hub) const {
    std::vector<Port*> under;
    for (Port* port : AllPorts()) {
        const std::string_view path = port->path;
        // Matches only ports strictly below the hub. For example, hub "1-2" takes "1-2.1" and
        // "1-2.3.4", but not "1-2" itself or "1-20.1".
        if (path.size() > hub.size() + 1 && path.starts_with(hub) && path[hub.size()] == '.') {
            under.push_back(port);
        }
    }
    return under;
}

// Called with the port's lock held, and takes mutex_ after it, the order every caller keeps.
// Returns whether anything was moved, so the caller knows whether to call Notify.
bool SimulatedStation::Collect(Port& port) {
    std::vector<DeviceEvent> taken = port.platform.TakeDeviceEventsWithPorts();
    if (taken.empty()) {
        return false;
    }
    std::lock_guard lock(mutex_);
    for (DeviceEvent& event : taken) {
        events_.push_back(std::move(event));
    }
    return true;
}

// Copies the callback under mutex_ and calls it unlocked, so the callback may itself call into the
// station, for instance TakeDeviceEvents.
void SimulatedStation::Notify() {
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        callback = callback_;
    }
    if (callback) {
        callback();
    }
}

void SimulatedStation::Violation(std::string text) {
    std::lock_guard lock(mutex_);
    violations_.push_back(std::move(text));
}

}  // namespace parvo::sim

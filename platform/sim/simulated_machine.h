#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ports/device_io.h"
#include "ports/disk_enumerator.h"
#include "simulated_stick.h"

namespace parvo::sim {

// The machine: its disks in enumeration order, the stick's attachments, plugging and
// restarts, the handles open on the disks, and the desktop that mounts the stick's volume.
// A stick's disk gets a new interface path at every attachment, never reused, so a stale
// path fails to open. Each USB disk sits on a USB port, the stick on its own through all
// its restarts.
class SimulatedMachine {
  public:
    using DeviceEvent = std::pair<unsigned, std::string>;  // the event and the stick's port

    SimulatedStick& AddStick(StickCode code, std::uint16_t vendorId, std::string applicationSerial);
    // An empty port: "1-2", "1-3", ... in the order the USB disks are added.
    void AddUsbDisk(std::uint16_t vendorId, std::uint16_t productId, std::string serial,
                    std::string port);
    void AddOtherDisk();
    void SetStickPort(std::string port);
    const std::string& stickPort() const { return stickPort_; }
    void SetPathPrefix(std::string prefix) { pathPrefix_ = std::move(prefix); }
    bool HasStick() const { return stick_.has_value(); }
    SimulatedStick& stick() { return *stick_; }

    void SetStickHeldElsewhere(bool held) { heldElsewhere_ = held; }
    void SetEnumerationFails(bool fails) { enumerationFails_ = fails; }
    void FailQueryAt(std::size_t index, DiskQueryFailure failure);

    void SetDesktopAutomount(std::string mountPoint);
    void SetVolumeInUse(bool inUse) { volumeInUse_ = inUse; }
    const std::string& mountPoint() const { return mountPoint_; }
    const std::vector<std::string>& volumeEvents() const { return volumeEvents_; }

    void Unplug(bool notify);
    void Plug(bool notify);
    bool StickPresent() const;
    void SetRestartNotifications(bool notify) { restartNotify_ = notify; }
    void SetRestartsReturnAtOnce(bool atOnce) { restartReturnsAtOnce_ = atOnce; }
    std::vector<DeviceEvent> TakeDeviceEvents();
    // The stick is pulled in the middle of a request: it leaves until plugged in again.
    void Vanish();
    // Follows the restart the stick has just begun, if any.
    void FollowRestart();

    bool EnumerateDisks(std::vector<DiskRecord>& records) const;
    int Open(std::string_view path, OpenAccess access, OpenFailure& failure);
    // False for an id that is not open.
    bool Close(int id) { return handles_.erase(id) != 0; }
    int openHandles() const { return static_cast<int>(handles_.size()); }

    // What a request on a handle reaches.
    enum class Reach {
        Nothing,    // the id is closed or unknown
        Gone,       // the handle outlived its attachment
        OtherDisk,  // a disk that is not the stick
        Stick,
    };
    // `path` is the attachment the handle was opened on.
    Reach Reaches(int id, std::string& path) const;

  private:
    enum class DiskKind { Stick, UsbDisk, OtherDisk };
    struct Disk {
        DiskKind kind;
        std::uint16_t vendorId = 0;
        std::uint16_t productId = 0;
        std::string serial;
        bool plugged = true;
        std::string path;  // of the current attachment; empty while away
        std::string port;  // empty for a disk that is not on USB
    };
    struct Handle {
        std::size_t disk;
        std::string path;  // the attachment it was opened on
    };

    void Attach(Disk& disk);
    void Automount();
    void Leave(bool notify);
    void Arrive(bool notify);

    std::vector<Disk> disks_;  // in enumeration order
    std::optional<SimulatedStick> stick_;
    std::size_t stickDisk_ = 0;
    bool vanished_ = false;
    bool heldElsewhere_ = false;
    bool enumerationFails_ = false;
    std::map<std::size_t, DiskQueryFailure> queryFailures_;
    bool restartNotify_ = true;
    bool restartReturnsAtOnce_ = true;
    std::vector<DeviceEvent> events_;
    unsigned attachments_ = 0;
    std::string stickPort_ = "1-1";
    std::string pathPrefix_ = "/sim/disk";
    unsigned usbDisks_ = 0;

    std::string automountAt_;
    std::string mountPoint_;  // of the stick's volume; empty while not mounted
    bool volumeInUse_ = false;
    std::vector<std::string> volumeEvents_;

    std::map<int, Handle> handles_;
    int nextId_ = 3;
};

}  // namespace parvo::sim

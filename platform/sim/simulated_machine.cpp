/*
 * Keeps the machine's disks in a vector, with the stick's state in flags beside them. A disk
 * counts as attached while it has a path. The stick's Leave clears that path and Arrive gives it a
 * fresh one, and Unplug, Plug, Vanish, SetStickPort and FollowRestart are built from these two.
 * EnumerateDisks reports the attached disks. Open hands out numbered handles tied to the path
 * current at opening, and Reaches compares that path with the disk's current one to tell a live
 * handle from a stale one.
 */
#include "simulated_machine.h"

#include <algorithm>
#include <utility>

#include "ports/device_change.h"

namespace parvo::sim {

SimulatedStick& SimulatedMachine::AddStick(StickCode code, std::uint16_t vendorId,
                                           std::string applicationSerial) {
    stick_.emplace(code, vendorId, std::move(applicationSerial));
    // The stick's disk is kept as an index, not a reference, because later push_backs may
    // reallocate disks_. Handles hold indexes for the same reason.
    stickDisk_ = disks_.size();
    // The stick's Disk keeps zero ids and an empty serial, because enumeration takes these from
    // the stick's identity.
    disks_.push_back({DiskKind::Stick, 0, 0, "", true, "", stickPort_});
    Attach(disks_.back());
    return *stick_;
}

void SimulatedMachine::AddUsbDisk(std::uint16_t vendorId, std::uint16_t productId,
                                  std::string serial, std::string port) {
    ++usbDisks_;
    if (port.empty()) {
        // Numbering starts at 1-2 because the stick's default port is 1-1. The first USB disk gets
        // 1-2 and the second 1-3.
        port = "1-" + std::to_string(usbDisks_ + 1);
    }
    disks_.push_back(
        {DiskKind::UsbDisk, vendorId, productId, std::move(serial), true, "", std::move(port)});
    Attach(disks_.back());
}

void SimulatedMachine::AddOtherDisk() {
    disks_.push_back({DiskKind::OtherDisk, 0, 0, "", true, "", ""});
    Attach(disks_.back());
}

void SimulatedMachine::SetStickPort(std::string port) {
    if (port == stickPort_) {
        return;
    }
    // A stick moved to another port leaves this one and arrives at the other.
    const bool present = StickPresent();
    if (present) {
        Leave(true);
    }
    stickPort_ = std::move(port);
    if (stick_) {
        disks_[stickDisk_].port = stickPort_;
    }
    if (present) {
        Arrive(true);
    }
}

void SimulatedMachine::FailQueryAt(std::size_t index, DiskQueryFailure failure) {
    // The index counts records as EnumerateDisks builds them, skipping detached disks; it is not a
    // position in disks_.
    queryFailures_[index] = failure;
}

void SimulatedMachine::SetDesktopAutomount(std::string mountPoint) {
    automountAt_ = std::move(mountPoint);
    // Mounts at once if an application-code stick is already present.
    Automount();
}

void SimulatedMachine::Unplug(bool notify) {
    if (StickPresent()) {
        disks_[stickDisk_].plugged = false;
        Leave(notify);
    }
}

void SimulatedMachine::Plug(bool notify) {
    if (HasStick() && !StickPresent()) {
        disks_[stickDisk_].plugged = true;
        // Plugging back also undoes Vanish, which leaves `plugged` true but makes the stick
        // absent.
        vanished_ = false;
        Arrive(notify);
    }
}

bool SimulatedMachine::StickPresent() const {
    return stick_ && disks_[stickDisk_].plugged && !vanished_;
}

std::vector<SimulatedMachine::DeviceEvent> SimulatedMachine::TakeDeviceEvents() {
    return std::exchange(events_, {});
}

void SimulatedMachine::Vanish() {
    vanished_ = true;
    Leave(true);
}

void SimulatedMachine::FollowRestart() {
    // stick_ is dereferenced without a check, so a stick must have been added first. On a restart
    // the stick leaves. It then either reattaches at once under a new path, so older handles
    // become Gone, or stays unplugged until Plug.
    if (stick_->TakeRestart()) {
        Leave(restartNotify_);
        if (restartReturnsAtOnce_) {
            Arrive(restartNotify_);
        } else {
            disks_[stickDisk_].plugged = false;
        }
    }
}

bool SimulatedMachine::EnumerateDisks(std::vector<DiskRecord>& records) const {
    records.clear();
    // records is cleared before the failure check, so a failed enumeration leaves it empty.
    if (enumerationFails_) {
        return false;
    }
    for (const Disk& disk : disks_) {
        // Detached disks have an empty path. The vanished test also covers a stick that
        // FollowRestart reattached while it was vanished.
        if (disk.path.empty() || (disk.kind == DiskKind::Stick && vanished_)) {
            continue;
        }
        DiskRecord record;
        record.interfacePath = disk.path;
        record.portPath = disk.port;
        switch (disk.kind) {
            case DiskKind::Stick: {
                // The stick's ids come from its current identity, which its Disk entry does not
                // hold.
                const Identity id = stick_->identity();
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
        const auto failure = queryFailures_.find(records.size());
        // A HardwareId failure clears both strings; any other failure clears only the parent
        // instance id. Either way the record is still reported with its failure set.
        if (failure != queryFailures_.end() && failure->second != DiskQueryFailure::None) {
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

int SimulatedMachine::Open(std::string_view path, OpenAccess access, OpenFailure& failure) {
    OpenError& error = failure.error;
    for (std::size_t i = 0; i < disks_.size(); ++i) {
        const Disk& disk = disks_[i];
        // Only the current path matches, so a path from an earlier attachment falls through to
        // NotFound.
        if (disk.path.empty() || disk.path != path) {
            continue;
        }
        // A vanished stick also ends as NotFound.
        if (disk.kind == DiskKind::Stick && vanished_) {
            break;
        }
        // One handle per attachment: any open handle on this path makes the open Busy, while a
        // handle left from an earlier attachment does not.
        const bool held = std::any_of(handles_.begin(), handles_.end(),
                                      [&](const auto& h) { return h.second.path == disk.path; });
        if (held || (disk.kind == DiskKind::Stick && heldElsewhere_)) {
            error = OpenError::Busy;
            return kInvalidDeviceId;
        }
        // A claim unmounts the stick's volume first, as the desktop's volume manager would.
        if (access == OpenAccess::Claim && disk.kind == DiskKind::Stick && !mountPoint_.empty()) {
            // A volume in use refuses the claim and stays mounted, and the failure reports its
            // mount point.
            if (volumeInUse_) {
                failure = {OpenError::Mounted, mountPoint_, "target is busy"};
                return kInvalidDeviceId;
            }
            volumeEvents_.push_back("unmounted " + mountPoint_);
            mountPoint_.clear();
        }
        // Ids count up from 3 and are never reused, so a closed id stays unknown.
        const int id = nextId_++;
        handles_[id] = {i, disk.path};
        error = OpenError::None;
        return id;
    }
    error = OpenError::NotFound;
    return kInvalidDeviceId;
}

SimulatedMachine::Reach SimulatedMachine::Reaches(int id, std::string& path) const {
    const auto handle = handles_.find(id);
    if (handle == handles_.end()) {
        return Reach::Nothing;
    }
    path = handle->second.path;
    const Disk& disk = disks_[handle->second.disk];
    // A handle outlives its attachment: once the disk left, every request fails.
    if (disk.path != path || (disk.kind == DiskKind::Stick && vanished_)) {
        return Reach::Gone;
    }
    return disk.kind == DiskKind::Stick ? Reach::Stick : Reach::OtherDisk;
}

void SimulatedMachine::Attach(Disk& disk) {
    // One counter serves all disks. With a stick and then a USB disk, the paths are /sim/disk1 and
    // /sim/disk2, and the stick's next attachment is /sim/disk3.
    disk.path = pathPrefix_ + std::to_string(++attachments_);
}

void SimulatedMachine::Automount() {
    // An empty mountPoint_ is required, so a mount already in place gives no second event.
    if (!automountAt_.empty() && mountPoint_.empty() && StickPresent() &&
        stick_->code() == StickCode::Application) {
        mountPoint_ = automountAt_;
        volumeEvents_.push_back("mounted " + mountPoint_);
    }
}

void SimulatedMachine::Leave(bool notify) {
    // Leaving records no volume event for the dropped mount; only a claim in Open records an
    // unmount.
    disks_[stickDisk_].path.clear();
    mountPoint_.clear();  // a mount goes with its disk
    if (notify) {
        events_.emplace_back(kDeviceRemoveComplete, stickPort_);
    }
}

void SimulatedMachine::Arrive(bool notify) {
    Attach(disks_[stickDisk_]);
    Automount();
    if (notify) {
        events_.emplace_back(kDeviceArrival, stickPort_);
    }
}

}  // namespace parvo::sim

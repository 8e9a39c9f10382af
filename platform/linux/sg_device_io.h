#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ports/device_io.h"
#include "stick_users.h"
#include "udev_handles.h"
#include "volume_unmounter.h"

namespace parvo::linux_platform {

// Whether udevd runs here, so that a disk it has not yet finished is still to be granted.
bool UdevIsRunning();

// Whether udevd has finished `device`: run its rules and the commands that grant its node,
// with no event left in its queue.
bool UdevFinished(udev_device* device);

// What the open asks of the machine; tests put their own answers in.
struct SgDeviceIoEnvironment {
    std::function<bool()> udevRunning = UdevIsRunning;
    std::function<bool(udev_device*)> finished = UdevFinished;
    // The mount table the claiming open looks for the stick's filesystems in.
    std::string mountInfo = "/proc/self/mountinfo";
    // The table of swap in use, which the claiming open looks for the stick's nodes in.
    std::string swaps = "/proc/swaps";
    // Null: udisks2 on the system bus, without asking the operator to authenticate.
    std::shared_ptr<VolumeUnmounter> unmounter;
    // Called when an open, AwaitCloses or the destructor is about to wait for closes still
    // under way: where a test lets the close it holds go on.
    std::function<void()> awaitingCloses;
};

// Opens a stick named by its disk sequence number and carries vendor commands to it over
// SG_IO on its scsi_generic node: the kernel lets an unprivileged user send vendor
// operation codes there, not on the block node. Both accesses hold the sg node with O_EXCL,
// so that no other program's commands come between ours. A query open takes the sg
// node alone, so that it works while the desktop has the stick's volume mounted and sends
// the stick nothing of the block layer's own; a claiming open first releases everything
// stacked on the stick (its mounts, loop devices, unlocked encrypted volumes) through the
// unmounter, or refuses while something it cannot release stays, then holds the block node
// with O_EXCL as well, so that nothing mounts it mid-update.
//
// Close hands the descriptors to a closer thread and returns at once: after the stick has
// restarted, close(2) waits for the kernel's teardown of the departed disk, which must not
// hold up the result the operator waits for. An open of a disk with closes of ours still
// under way waits for them, so that our own descriptor never makes it Busy; the destructor
// waits for every one.
class SgDeviceIo : public DeviceIo {
  public:
    explicit SgDeviceIo(SgDeviceIoEnvironment environment = {});
    ~SgDeviceIo() override;
    SgDeviceIo(const SgDeviceIo&) = delete;
    SgDeviceIo& operator=(const SgDeviceIo&) = delete;

    // The tool's udev rule is what grants an operator the stick on Linux.
    OpenRefusalWords RefusalWords() const override;
    int Open(std::string_view path, OpenAccess access, OpenFailure& failure) override;
    TransportOutcome Submit(int id, const ScsiRequest& request) override;
    void Close(int id) override;

    // Waits until every close handed to the closer has ended.
    void AwaitCloses();

  private:
    struct Handle {
        std::uint64_t diskSeq = 0;
        int blockFd = -1;  // held by a claiming open only
        int genericFd = -1;
    };

    // Waits until no close of `diskSeq` (of any disk: nothing) is queued or under way.
    void AwaitClosesOf(std::optional<std::uint64_t> diskSeq);
    // The closer thread: closes what Close queued, in order, until told to stop.
    void RunCloser();

    // Releases every user of `disk` (stick_users.h), topmost first; false, with `failure`
    // set, while one stays, or when they cannot all be known.
    bool ReleaseUsers(udev_device* disk, OpenFailure& failure);
    // Opens the block node of `disk` with O_EXCL, releasing again what was stacked on the
    // stick meanwhile; -1 with `failure` set when refused. Busy only when nothing of the
    // system is found on the stick (another program's open); else what holds it.
    int ClaimBlockNode(udev_device* disk, const char* blockNode, OpenFailure& failure);
    UserTables Tables() const;

    UdevPtr context_;
    SgDeviceIoEnvironment environment_;
    std::map<int, Handle> handles_;
    int nextId_ = 1;

    std::mutex closesMutex_;
    std::condition_variable closesChanged_;
    std::deque<Handle> closes_;  // the front is under way while the closer runs
    bool stopping_ = false;
    std::thread closer_;  // started at the first close
};

// How a failed open(2) reads to the front end.
OpenError OpenErrorFromErrno(int error);

}  // namespace parvo::linux_platform

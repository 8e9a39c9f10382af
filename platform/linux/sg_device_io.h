#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ports/device_io.h"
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
    // Null: udisks2 on the system bus.
    std::shared_ptr<VolumeUnmounter> unmounter;
};

// Opens a stick named by its disk sequence number and carries vendor commands to it over
// SG_IO on its scsi_generic node: the kernel lets an unprivileged user send vendor
// operation codes there, not on the block node. Both accesses hold the sg node with O_EXCL,
// so that no other program's commands come between ours. A query open takes the sg
// node alone, so that it works while the desktop has the stick's volume mounted and sends
// the stick nothing of the block layer's own; a claiming open first unmounts every filesystem of
// the stick through the unmounter, then holds the block node with O_EXCL as well, so that nothing
// mounts it mid-update.
class SgDeviceIo : public DeviceIo {
  public:
    explicit SgDeviceIo(SgDeviceIoEnvironment environment = {});
    ~SgDeviceIo() override;
    SgDeviceIo(const SgDeviceIo&) = delete;
    SgDeviceIo& operator=(const SgDeviceIo&) = delete;

    int Open(std::string_view path, OpenAccess access, OpenFailure& failure) override;
    TransportOutcome Submit(int id, const ScsiRequest& request) override;
    void Close(int id) override;

  private:
    struct Handle {
        int blockFd = -1;  // held by a claiming open only
        int genericFd = -1;
    };

    // Unmounts every mounted filesystem of `disk`; false, with `failure` set, while one
    // stays mounted.
    bool UnmountVolumes(udev_device* disk, OpenFailure& failure);

    UdevPtr context_;
    SgDeviceIoEnvironment environment_;
    std::map<int, Handle> handles_;
    int nextId_ = 1;
};

// How a failed open(2) reads to the front end.
OpenError OpenErrorFromErrno(int error);

}  // namespace parvo::linux_platform

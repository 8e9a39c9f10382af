#pragma once

#include <functional>
#include <map>

#include "ports/device_io.h"
#include "udev_handles.h"

namespace parvo::linux_platform {

// Whether udevd runs here, so that a disk it has not yet finished is still to be granted.
bool UdevIsRunning();

// Opens a stick named by its disk sequence number and carries vendor commands to it over
// SG_IO on its scsi_generic node: the kernel lets an unprivileged user send vendor
// operation codes there, not on the block node. The block node is held with O_EXCL for
// the handle's life, so the open fails while the disk is mounted or held and nothing
// mounts it mid-update.
class SgDeviceIo : public DeviceIo {
  public:
    // `udevRunning` says whether udevd is at work on this machine (by default its control
    // socket is looked for).
    explicit SgDeviceIo(std::function<bool()> udevRunning = UdevIsRunning);
    ~SgDeviceIo() override;
    SgDeviceIo(const SgDeviceIo&) = delete;
    SgDeviceIo& operator=(const SgDeviceIo&) = delete;

    int Open(std::string_view path, OpenAccess access, OpenFailure& failure) override;
    TransportOutcome Submit(int id, const ScsiRequest& request) override;
    void Close(int id) override;

  private:
    struct Handle {
        int blockFd = -1;
        int genericFd = -1;
    };

    UdevPtr context_;
    std::function<bool()> udevRunning_;
    std::map<int, Handle> handles_;
    int nextId_ = 1;
};

// How a failed open(2) reads to the front end.
OpenError OpenErrorFromErrno(int error);

}  // namespace parvo::linux_platform

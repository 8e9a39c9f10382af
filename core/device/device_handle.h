#pragma once

#include <string_view>
#include <utility>

#include "app/updater_state.h"
#include "ports/device_io.h"

namespace parvo {

// An open handle on the stick's disk. Whoever opens it closes it; the destructor closes
// a handle that was not closed explicitly so that an early return cannot leak it.
class DeviceHandle {
  public:
    DeviceHandle() = default;
    // `node`: the path it was opened by, which diagnostics name.
    DeviceHandle(DeviceIo& io, int id, std::string_view node = {}) : io_(&io), id_(id) {
        node_ = node;
    }
    DeviceHandle(DeviceHandle&& other) noexcept
        : io_(std::exchange(other.io_, nullptr)),
          id_(std::exchange(other.id_, kInvalidDeviceId)),
          node_(other.node_) {}
    DeviceHandle& operator=(DeviceHandle&& other) noexcept {
        if (this != &other) {
            Close();
            io_ = std::exchange(other.io_, nullptr);
            id_ = std::exchange(other.id_, kInvalidDeviceId);
            node_ = other.node_;
        }
        return *this;
    }
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;
    ~DeviceHandle() { Close(); }

    bool IsValid() const { return id_ != kInvalidDeviceId; }
    DeviceIo* io() const { return io_; }
    int id() const { return id_; }
    std::string_view node() const { return node_.view(); }

    void Close() {
        if (IsValid()) {
            io_->Close(id_);
        }
        id_ = kInvalidDeviceId;
    }

  private:
    DeviceIo* io_ = nullptr;
    int id_ = kInvalidDeviceId;
    DevicePath node_;  // fixed storage: a detection's open allocates nothing
};

// Opens `path` with the given access. Logs nothing: each caller logs its own line. An
// invalid handle is returned on failure, with the reason in `failure` if given.
DeviceHandle OpenDevice(DeviceIo& io, std::string_view path, OpenAccess access,
                        OpenFailure* failure = nullptr);

}  // namespace parvo

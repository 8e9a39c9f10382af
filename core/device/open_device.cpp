#include "device/device_handle.h"

namespace parvo {

DeviceHandle OpenDevice(DeviceIo& io, std::string_view path, OpenError* error) {
    OpenError reason = OpenError::None;
    // An empty path names no stick: no detection has accepted one yet.
    const int id = path.empty() ? kInvalidDeviceId : io.Open(path, reason);
    if (path.empty()) {
        reason = OpenError::NotFound;
    }
    if (error != nullptr) {
        *error = reason;
    }
    if (id == kInvalidDeviceId) {
        return DeviceHandle();
    }
    return DeviceHandle(io, id);
}

}  // namespace parvo

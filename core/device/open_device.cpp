#include "device/device_handle.h"

namespace parvo {

DeviceHandle OpenDevice(DeviceIo& io, std::string_view path, OpenAccess access,
                        OpenFailure* failure) {
    OpenFailure refusal;
    // An empty path names no stick: no detection has accepted one yet.
    const int id = path.empty() ? kInvalidDeviceId : io.Open(path, access, refusal);
    if (path.empty()) {
        refusal.error = OpenError::NotFound;
    }
    if (failure != nullptr) {
        *failure = std::move(refusal);
    }
    if (id == kInvalidDeviceId) {
        return DeviceHandle();
    }
    return DeviceHandle(io, id, path);
}

}  // namespace parvo

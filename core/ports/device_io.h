#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace parvo {

// Direction of a command's data phase. A zero-length phase still carries its flag.
enum DataDirection : std::uint8_t {
    DATA_OUT = 0,  // host to stick
    DATA_IN = 1,   // stick to host
};

inline constexpr int kInvalidDeviceId = -1;

// Why an open failed, so that the front end can tell the operator what to do.
enum class OpenError {
    None,
    NotFound,          // the disk is gone, or the path no longer names the disk enumerated
    Busy,              // held exclusively elsewhere or mounted
    PermissionDenied,  // the user may not open the stick's nodes
    Other,
};

struct ScsiRequest {
    std::span<const std::uint8_t> cdb;  // 11 or 16 bytes
    DataDirection direction = DATA_IN;
    std::uint8_t* data = nullptr;  // used in place; may be null when length is 0
    std::uint32_t length = 0;
    unsigned timeoutSeconds = 30;
    std::span<std::uint8_t> sense;  // filled by the platform, never read by the core
};

// What became of one submitted request.
struct TransportOutcome {
    bool completed = false;       // the request reached the device and it answered
    std::uint8_t scsiStatus = 0;  // the device's status byte, when completed
};

// Device I/O port: exclusive read-write access to a disk and SCSI pass-through on it.
class DeviceIo {
  public:
    virtual ~DeviceIo() = default;

    // Opens `path` for exclusive read-write access. Returns a non-negative id, or
    // kInvalidDeviceId with `error` set; fails while anyone else holds the disk.
    virtual int Open(std::string_view path, OpenError& error) = 0;

    // Submits one request synchronously on an open id.
    virtual TransportOutcome Submit(int id, const ScsiRequest& request) = 0;

    virtual void Close(int id) = 0;
};

}  // namespace parvo

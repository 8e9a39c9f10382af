#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace parvo {

// Direction of a command's data phase. A zero-length phase still carries its flag.
enum DataDirection : std::uint8_t {
    DATA_OUT = 0,  // host to stick
    DATA_IN = 1,   // stick to host
};

inline constexpr int kInvalidDeviceId = -1;

// How much of the stick an open takes.
enum class OpenAccess {
    // For commands that change nothing on the medium and nothing in the stick's flash
    // (detection, the mask-code probe, the version checks): only the pass-through is held,
    // exclusively, so that they work while the desktop has the stick's volume mounted.
    Query,
    // For a run that erases, programs or restarts the stick (the Update command, TEST):
    // every mounted filesystem of the stick is unmounted first, then the whole stick is
    // held exclusively until the run ends, so that nothing can mount it or talk to it
    // meanwhile. A filesystem that stays mounted fails the open before anything is sent.
    Claim,
};

// Why an open failed, so that the front end can tell the operator what to do.
enum class OpenError {
    None,
    NotFound,          // the disk is gone, or the path no longer names the disk enumerated
    Busy,              // held exclusively by another program
    PermissionDenied,  // the user may not open the stick's nodes
    Mounted,           // a filesystem of the stick is mounted and could not be unmounted
    Other,
};

// A refused open with what the operator needs to act on it.
struct OpenFailure {
    OpenError error = OpenError::None;
    std::string mountPoint;  // Mounted: where the filesystem that stayed mounted is
    std::string reason;      // Mounted: why it could not be unmounted, as the system said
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

// Device I/O port: exclusive access to a disk and SCSI pass-through on it.
class DeviceIo {
  public:
    virtual ~DeviceIo() = default;

    // Opens `path` with the given access. Returns a non-negative id, or kInvalidDeviceId
    // with `failure` set; fails while anyone else holds the stick's pass-through.
    virtual int Open(std::string_view path, OpenAccess access, OpenFailure& failure) = 0;

    // Submits one request synchronously on an open id.
    virtual TransportOutcome Submit(int id, const ScsiRequest& request) = 0;

    virtual void Close(int id) = 0;
};

}  // namespace parvo

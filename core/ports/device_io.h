#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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
    // every mounted filesystem of the stick is unmounted first (and whatever else the
    // system stacked on it released), then the whole stick is held exclusively until the run
    // ends, so that nothing can mount it or talk to it meanwhile. A filesystem that stays
    // mounted, or anything else that stays, fails the open before anything is sent.
    Claim,
};

// Why an open failed, so that the front end can tell the operator what to do.
enum class OpenError {
    None,
    NotFound,          // the disk is gone, or the path no longer names the disk enumerated
    Busy,              // held exclusively by another program
    PermissionDenied,  // the user may not open the stick's nodes
    Mounted,           // a filesystem of the stick is mounted and could not be unmounted
    // Something else of the system stacked on the stick (a loop device, an encrypted or
    // other device-mapper volume, a RAID array, swap) holds it and could not be released,
    // or what holds the stick could not be found out.
    Held,
    Other,
};

// A refused open with what the operator needs to act on it. The texts are the system's
// own, control characters and all: whoever shows them escapes them (ShownText).
struct OpenFailure {
    OpenFailure() = default;
    // Built in place, "{OpenError::Mounted, where, why}": a holder only where there is one.
    OpenFailure(OpenError error, std::string mountPoint, std::string reason = {},
                std::string holder = {})
        : error(error),
          mountPoint(std::move(mountPoint)),
          reason(std::move(reason)),
          holder(std::move(holder)) {}

    OpenError error = OpenError::None;
    std::string mountPoint;  // Mounted: where the filesystem that stayed mounted is
    // Mounted, Held: why it could not be released, as the system said; Held without a
    // holder: what could not be read
    std::string reason;
    std::string holder;  // Held: what holds the stick, "the loop device /dev/loop0"
    bool operator==(const OpenFailure&) const = default;
};

struct ScsiRequest {
    std::span<const std::uint8_t> cdb;  // 11 or 16 bytes
    DataDirection direction = DATA_IN;
    // Used in place, for the whole request, with no alignment asked of it: an adapter whose
    // system wants one (a page-aligned buffer for direct I/O) copies through its own.
    // May be null when length is 0.
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    unsigned timeoutSeconds = 30;
    std::span<std::uint8_t> sense;  // filled by the platform, never read by the core
};

// What became of one submitted request, as the adapter decides it, in this order of
// precedence: the system call failed; the host or the driver reported a transport error;
// the device answered with a status other than GOOD; the device answered GOOD but its data
// phase moved fewer bytes than asked; GOOD. The first three carry the platform's own code
// and its own words for it (TransportOutcome's `code` and `platformText`).
enum class TransportCategory : std::uint8_t {
    NotSent,           // no open handle: nothing reached the platform
    SystemCallFailed,  // the call that submits the request failed
    HostError,         // the host adapter reported a transport error
    DriverError,       // the driver below the pass-through reported a transport error
    DeviceStatus,      // the device answered `scsiStatus`, not GOOD; `sense` when readable
    ShortData,         // GOOD, but `residue` bytes of the data phase were not moved
    Good,              // GOOD, the whole data phase moved
};

inline constexpr std::uint8_t kStatusGood = 0x00;
inline constexpr std::uint8_t kStatusCheckCondition = 0x02;

// The three codes of a sense buffer, whichever format the device wrote.
struct SenseCodes {
    std::uint8_t key = 0;
    std::uint8_t asc = 0;   // additional sense code
    std::uint8_t ascq = 0;  // its qualifier
    bool operator==(const SenseCodes&) const = default;
};

// Reads the sense key, ASC and ASCQ from the `sense` bytes the device wrote: fixed format
// (response code 0x70 or 0x71: key in byte 2, ASC and ASCQ in bytes 12 and 13) or
// descriptor format (0x72 or 0x73: bytes 1, 2 and 3). Nothing when the response code is
// another, or the buffer ends before the ASCQ: codes read from a cut buffer would be
// stale bytes of the sense area.
inline std::optional<SenseCodes> ReadSenseCodes(std::span<const std::uint8_t> sense) {
    if (sense.empty()) {
        return std::nullopt;
    }
    switch (sense[0] & 0x7F) {
        case 0x70:
        case 0x71:
            if (sense.size() < 14) {
                return std::nullopt;
            }
            return SenseCodes{std::uint8_t(sense[2] & 0x0F), sense[12], sense[13]};
        case 0x72:
        case 0x73:
            if (sense.size() < 4) {
                return std::nullopt;
            }
            return SenseCodes{std::uint8_t(sense[1] & 0x0F), sense[2], sense[3]};
        default:
            return std::nullopt;
    }
}

// What became of one submitted request. Every adapter builds it with the functions below,
// so that `completed` and `scsiStatus` always agree with the category.
struct TransportOutcome {
    bool completed = false;       // the request reached the device and it answered
    std::uint8_t scsiStatus = 0;  // the device's status byte, when completed
    TransportCategory category = TransportCategory::NotSent;
    // SystemCallFailed, HostError, DriverError: the platform's own code. The core cannot
    // know what it means and never interprets it; it shows it only where an adapter gave no
    // `platformText`. On Linux the errno of SG_IO, sg_io_hdr.host_status or
    // sg_io_hdr.driver_status; on Windows GetLastError() after DeviceIoControl, or the SRB
    // status of the pass-through.
    int code = 0;
    // The same code as the platform describes it, which the diagnostics line shows after
    // the category ("the system call failed: <platformText>"), control characters escaped.
    // On Linux "errno 19 (No such device)", "host status 0x07 (DID_ERROR)", "driver status
    // 0x08 (DRIVER_SENSE)"; on Windows "error 31 (A device attached to the system is not
    // functioning.)" from FormatMessage, or the SRB status with its name. The device's own
    // status and sense are the same on every platform and stay in `scsiStatus` and `sense`.
    std::string platformText;
    // SystemCallFailed: the platform knows the stick is gone (on Linux ENODEV or ENXIO;
    // on Windows ERROR_DEVICE_NOT_CONNECTED and its kin), not merely unanswered.
    bool stickGone = false;
    std::optional<SenseCodes> sense;  // DeviceStatus, when the sense could be read
    std::uint32_t residue = 0;        // ShortData
    bool operator==(const TransportOutcome&) const = default;

    static TransportOutcome Good() { return Of(TransportCategory::Good, true, kStatusGood); }
    static TransportOutcome SystemCallFailed(int code, std::string platformText,
                                             bool stickGone = false) {
        TransportOutcome outcome =
            Said(TransportCategory::SystemCallFailed, code, std::move(platformText));
        outcome.stickGone = stickGone;
        return outcome;
    }
    static TransportOutcome HostError(int code, std::string platformText) {
        return Said(TransportCategory::HostError, code, std::move(platformText));
    }
    static TransportOutcome DriverError(int code, std::string platformText) {
        return Said(TransportCategory::DriverError, code, std::move(platformText));
    }
    static TransportOutcome DeviceStatus(std::uint8_t status,
                                         std::optional<SenseCodes> sense = std::nullopt) {
        TransportOutcome outcome = Of(TransportCategory::DeviceStatus, true, status);
        outcome.sense = sense;
        return outcome;
    }
    static TransportOutcome ShortData(std::uint32_t residue) {
        TransportOutcome outcome = Of(TransportCategory::ShortData, true, kStatusGood);
        outcome.residue = residue;
        return outcome;
    }

  private:
    static TransportOutcome Said(TransportCategory category, int code, std::string text) {
        TransportOutcome outcome = Of(category);
        outcome.code = code;
        outcome.platformText = std::move(text);
        return outcome;
    }
    static TransportOutcome Of(TransportCategory category, bool completed = false,
                               std::uint8_t status = 0) {
        TransportOutcome outcome;
        outcome.completed = completed;
        outcome.scsiStatus = status;
        outcome.category = category;
        return outcome;
    }
};

// What the operator is told of the two refused opens only they can lift, in the
// platform's own words, because the remedy is the platform's (on Linux, the tool's udev
// rule). Shown whole, in the boxes, the Update button's tooltip and the activity log; the
// texts stay valid as long as the adapter that gave them.
struct OpenRefusalWords {
    // PermissionDenied: the stick is there, and only the system's access rules stand in
    // the way.
    std::string_view permissionDenied;
    // Busy: another program holds the stick's pass-through; the stick is found by itself
    // once that program lets go.
    std::string_view busy;
};

// Device I/O port: exclusive access to a disk and SCSI pass-through on it.
class DeviceIo {
  public:
    virtual ~DeviceIo() = default;

    // How this platform tells the operator of a refused permission or a stick held by
    // another program (OpenFailure's PermissionDenied and Busy).
    virtual OpenRefusalWords RefusalWords() const = 0;

    // Opens `path` with the given access. Returns a non-negative id, or kInvalidDeviceId
    // with `failure` set; fails while anyone else holds the stick's pass-through.
    virtual int Open(std::string_view path, OpenAccess access, OpenFailure& failure) = 0;

    // Submits one request synchronously on an open id; the outcome is built with
    // TransportOutcome's functions, its category decided here, where the platform's codes
    // are known.
    virtual TransportOutcome Submit(int id, const ScsiRequest& request) = 0;

    virtual void Close(int id) = 0;
};

}  // namespace parvo

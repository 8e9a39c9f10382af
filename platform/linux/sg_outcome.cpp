#include "sg_outcome.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

namespace parvo::linux_platform {

namespace {

// The driver byte's own values; DRIVER_SENSE only says that sense data came back.
constexpr unsigned kDriverMask = 0x0F;
constexpr unsigned kDriverSense = 0x08;

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// The host and driver codes by their kernel names, so that a field log needs no table
// beside it.
const char* HostCodeName(unsigned code) {
    static constexpr const char* kNames[] = {"DID_OK",
                                             "DID_NO_CONNECT",
                                             "DID_BUS_BUSY",
                                             "DID_TIME_OUT",
                                             "DID_BAD_TARGET",
                                             "DID_ABORT",
                                             "DID_PARITY",
                                             "DID_ERROR",
                                             "DID_RESET",
                                             "DID_BAD_INTR",
                                             "DID_PASSTHROUGH",
                                             "DID_SOFT_ERROR",
                                             "DID_IMM_RETRY",
                                             "DID_REQUEUE",
                                             "DID_TRANSPORT_DISRUPTED",
                                             "DID_TRANSPORT_FAILFAST"};
    return code < 16 ? kNames[code] : "unknown";
}

const char* DriverCodeName(unsigned code) {
    static constexpr const char* kNames[] = {
        "DRIVER_OK",    "DRIVER_BUSY",    "DRIVER_SOFT",    "DRIVER_MEDIA",
        "DRIVER_ERROR", "DRIVER_INVALID", "DRIVER_TIMEOUT", "DRIVER_HARD",
        "DRIVER_SENSE", "unknown",        "unknown",        "unknown",
        "unknown",      "unknown",        "unknown",        "unknown"};
    return kNames[code & kDriverMask];  // the high nibble is the driver's suggestion
}

}  // namespace

TransportOutcome OutcomeOfSgIo(const sg_io_hdr_t& header, int ioctlResult, int error) {
    if (ioctlResult != 0) {
        return TransportOutcome::SystemCallFailed(
            error, "errno " + std::to_string(error) + " (" + std::strerror(error) + ")",
            error == ENODEV || error == ENXIO);
    }
    if (header.host_status != 0) {
        return TransportOutcome::HostError(header.host_status,
                                           "host status " + Hex(header.host_status) + " (" +
                                               HostCodeName(header.host_status) + ")");
    }
    const unsigned driver = header.driver_status & kDriverMask;
    if (driver != 0 && driver != kDriverSense) {
        return TransportOutcome::DriverError(header.driver_status,
                                             "driver status " + Hex(header.driver_status) + " (" +
                                                 DriverCodeName(header.driver_status) + ")");
    }
    if (header.status != kStatusGood) {
        // The kernel says how much sense it wrote; never more than the area it was given.
        const std::size_t written =
            header.sbp == nullptr ? 0 : std::min<std::size_t>(header.sb_len_wr, header.mx_sb_len);
        return TransportOutcome::DeviceStatus(
            header.status, ReadSenseCodes(std::span<const std::uint8_t>(header.sbp, written)));
    }
    if (header.dxfer_len != 0 && header.resid != 0) {
        // A negative residue (more moved than asked) cannot come from a sound transfer
        // either; it shows as the count the kernel gave.
        return TransportOutcome::ShortData(static_cast<std::uint32_t>(header.resid));
    }
    return TransportOutcome::Good();
}

}  // namespace parvo::linux_platform

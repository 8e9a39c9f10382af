#include "sg_outcome.h"

#include <algorithm>
#include <cstddef>
#include <span>

namespace parvo::linux_platform {

namespace {

// The driver byte's own values; DRIVER_SENSE only says that sense data came back.
constexpr unsigned kDriverMask = 0x0F;
constexpr unsigned kDriverSense = 0x08;

}  // namespace

TransportOutcome OutcomeOfSgIo(const sg_io_hdr_t& header, int ioctlResult, int error) {
    if (ioctlResult != 0) {
        return TransportOutcome::SystemCallFailed(error);
    }
    if (header.host_status != 0) {
        return TransportOutcome::HostError(header.host_status);
    }
    const unsigned driver = header.driver_status & kDriverMask;
    if (driver != 0 && driver != kDriverSense) {
        return TransportOutcome::DriverError(header.driver_status);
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

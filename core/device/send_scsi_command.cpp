/*
 * Copies the command block into a 16-byte request and submits it up to kScsiAttempts times,
 * returning at the first attempt that the stick completes with status GOOD.
 */
#include "device/send_scsi_command.h"

#include <array>
#include <cstdio>

#include "app/orlimb_isp_dlg.h"

namespace parvo {

bool SendSCSICommand(std::uint8_t cdbLength, const std::uint8_t* cdb, COrlimbISPDlg& dlg,
                     DeviceHandle& handle, void* buffer, std::uint32_t length,
                     DataDirection direction, bool* answered) {
    std::array<std::uint8_t, 16> cdbBytes{};
    // A longer block is cut to 16 bytes, while the 11-byte execute block goes out as 11.
    const std::size_t count = cdbLength <= cdbBytes.size() ? cdbLength : cdbBytes.size();
    for (std::size_t i = 0; i < count; ++i) {
        cdbBytes[i] = cdb[i];
    }
    std::array<std::uint8_t, kSenseLength> sense{};
    ScsiRequest request;
    request.cdb = std::span<const std::uint8_t>(cdbBytes.data(), count);
    request.direction = direction;
    request.data = static_cast<std::uint8_t*>(buffer);
    request.length = length;
    request.timeoutSeconds = kScsiTimeoutSeconds;
    request.sense = sense;

    // This is cleared before the first attempt and set by any attempt the stick completes, even
    // one with a bad status. Once set, it stays true.
    if (answered != nullptr) {
        *answered = false;
    }
    for (int attempt = 1; attempt <= kScsiAttempts; ++attempt) {
        TransportOutcome outcome;
        // A handle whose open failed reaches no device: the request is refused.
        if (handle.IsValid()) {
            outcome = handle.io()->Submit(handle.id(), request);
        }
        if (outcome.completed && answered != nullptr) {
            *answered = true;
        }
        if (outcome.completed && outcome.scsiStatus == kScsiStatusGood) {
            return true;
        }
        char line[48];
        // A completed attempt with status 0 has already returned, so a logged 0 means the
        // transport never completed the attempt.
        std::snprintf(line, sizeof line, "SendSCSICommand FAIL : >0x%x<",
                      outcome.completed ? unsigned{outcome.scsiStatus} : 0u);
        dlg.AppendLog(line);
    }
    return false;
}

}  // namespace parvo

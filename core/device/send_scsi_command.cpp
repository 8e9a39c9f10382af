#include "device/send_scsi_command.h"

#include <array>
#include <cstdio>
#include <string>

#include "app/orlimb_isp_dlg.h"

namespace parvo {

namespace {

std::string BlockBytes(std::span<const std::uint8_t> cdb) {
    std::string text;
    for (const std::uint8_t byte : cdb) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", unsigned{byte});
        text += text.empty() ? "" : " ";
        text += hex;
    }
    return text;
}

}  // namespace

bool SendSCSICommand(std::uint8_t cdbLength, const std::uint8_t* cdb, COrlimbISPDlg& dlg,
                     DeviceHandle& handle, void* buffer, std::uint32_t length,
                     DataDirection direction, std::string_view command, bool* answered) {
    std::array<std::uint8_t, 16> cdbBytes{};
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
        // A GOOD answer whose data phase came back short fails too: a short header read
        // leaves earlier bytes in the buffer, and a program write the stick took only in
        // part must not end in PASS.
        if (outcome.category == TransportCategory::Good) {
            return true;
        }
        char line[48];
        std::snprintf(line, sizeof line, "SendSCSICommand FAIL : >0x%x<",
                      outcome.completed ? unsigned{outcome.scsiStatus} : 0u);
        dlg.AppendLog(line);
        dlg.ports().diagnostics.AttemptFailed(
            {command.empty() ? BlockBytes(request.cdb) : std::string(command), attempt, outcome,
             std::string(handle.node())});
    }
    return false;
}

}  // namespace parvo

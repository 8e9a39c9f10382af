#include "bulk_only_session.h"

#include <algorithm>
#include <array>

namespace parvo::gadget {

ServeResult BulkOnlySession::ServeOne(BulkEndpoints& endpoints) {
    // Room for more than a wrapper, so that a longer transfer shows up as invalid.
    std::array<std::uint8_t, 512> request{};
    const long received = endpoints.Receive(request);
    if (received < 0) {
        return ServeResult::Disconnected;
    }
    const auto wrapper = ParseCommandBlockWrapper(
        std::span<const std::uint8_t>(request.data(), static_cast<std::size_t>(received)));
    if (!wrapper) {
        endpoints.HaltBoth();
        return ServeResult::InvalidWrapper;
    }

    const std::uint32_t expected = wrapper->dataTransferLength;
    data_.assign(expected, 0);
    const bool hostSends = expected != 0 && !wrapper->dataIn;
    if (hostSends) {
        // The host sends all it announced, whatever the command makes of it.
        std::size_t total = 0;
        while (total < expected) {
            const long n = endpoints.Receive(std::span(data_).subspan(total));
            if (n < 0) {
                return ServeResult::Disconnected;
            }
            total += static_cast<std::size_t>(n);
            if (n == 0) {
                break;
            }
        }
    }

    const ScsiOutcome outcome = disk_.Execute(*wrapper, data_);
    if (outcome.abandon) {
        return ServeResult::Abandoned;
    }
    const std::uint32_t used = std::min(outcome.dataLength, expected);
    if (expected != 0 && wrapper->dataIn) {
        // The whole announced length goes back, the unused tail as zeros, so the host
        // never waits for a short packet; the residue tells what counted.
        std::fill(data_.begin() + used, data_.end(), 0);
        if (endpoints.Send(data_) < 0) {
            return ServeResult::Disconnected;
        }
    }
    const auto status = BuildCommandStatusWrapper(wrapper->tag, expected - used, outcome.status);
    if (endpoints.Send(status) < 0) {
        return ServeResult::Disconnected;
    }
    return ServeResult::Served;
}

}  // namespace parvo::gadget

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace parvo::gadget {

inline constexpr std::size_t kCommandBlockWrapperLength = 31;
inline constexpr std::size_t kCommandStatusWrapperLength = 13;

enum CommandStatus : std::uint8_t {
    kCommandPassed = 0,
    kCommandFailed = 1,
    kPhaseError = 2,
};

// A host's command block wrapper, taken apart.
struct CommandBlockWrapper {
    std::uint32_t tag = 0;
    std::uint32_t dataTransferLength = 0;
    bool dataIn = false;  // direction bit; meaningless when the length is 0
    std::uint8_t lun = 0;
    std::uint8_t cdbLength = 0;
    std::array<std::uint8_t, 16> cdb{};
};

// Nothing when the bytes are not a valid, meaningful wrapper: wrong length or signature,
// or a command block length outside 1..16.
std::optional<CommandBlockWrapper> ParseCommandBlockWrapper(std::span<const std::uint8_t> bytes);

std::array<std::uint8_t, kCommandStatusWrapperLength> BuildCommandStatusWrapper(
    std::uint32_t tag, std::uint32_t residue, CommandStatus status);

}  // namespace parvo::gadget

/*
 * Converts between the bulk-only wire format and structs: a host's command block wrapper is
 * checked and taken apart, and a status wrapper is assembled. Every 32-bit field in both is
 * little-endian.
 */
#include "bulk_only_transport.h"

namespace parvo::gadget {
namespace {

constexpr std::uint32_t kCbwSignature = 0x43425355;  // "USBC"
constexpr std::uint32_t kCswSignature = 0x53425355;  // "USBS"

std::uint32_t LoadLe32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

void StoreLe32(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace

std::optional<CommandBlockWrapper> ParseCommandBlockWrapper(std::span<const std::uint8_t> bytes) {
    // Only an exact 31-byte wrapper is accepted, so the session's larger receive buffer turns an
    // over-long transfer into a refusal here.
    if (bytes.size() != kCommandBlockWrapperLength || LoadLe32(bytes.data()) != kCbwSignature) {
        return std::nullopt;
    }
    CommandBlockWrapper wrapper;
    wrapper.tag = LoadLe32(bytes.data() + 4);
    wrapper.dataTransferLength = LoadLe32(bytes.data() + 8);
    // Only the top bit of the flags byte gives the direction; the LUN keeps the low four bits and
    // the command block length the low five, so a length byte of 0x1F reads as 31 and is refused
    // below.
    wrapper.dataIn = (bytes[12] & 0x80) != 0;
    wrapper.lun = bytes[13] & 0x0F;
    wrapper.cdbLength = bytes[14] & 0x1F;
    if (wrapper.cdbLength < 1 || wrapper.cdbLength > 16) {
        return std::nullopt;
    }
    // Command block bytes past cdbLength stay zero from the array's initializer.
    for (std::size_t i = 0; i < wrapper.cdbLength; ++i) {
        wrapper.cdb[i] = bytes[15 + i];
    }
    return wrapper;
}

std::array<std::uint8_t, kCommandStatusWrapperLength> BuildCommandStatusWrapper(
    std::uint32_t tag, std::uint32_t residue, CommandStatus status) {
    std::array<std::uint8_t, kCommandStatusWrapperLength> csw{};
    StoreLe32(csw.data(), kCswSignature);
    StoreLe32(csw.data() + 4, tag);
    StoreLe32(csw.data() + 8, residue);
    csw[12] = status;
    return csw;
}

}  // namespace parvo::gadget

#include "station/command_watch.h"

namespace parvo::station {

namespace {

constexpr IspCommand kAllCommands[] = {
    ISP_CMD_IDENTIFY,           ISP_CMD_SELECT_KEY,         ISP_CMD_EXECUTE,
    ISP_CMD_READ_EF64_HEADER,   ISP_CMD_READ_EF32_HEADER,   ISP_CMD_LOAD_IMAGE_HEAD,
    ISP_CMD_READ_IMAGE_HEADER,  ISP_CMD_ERASE_EF64_MAIN,    ISP_CMD_ERASE_EF64_INFO,
    ISP_CMD_PROGRAM_EF64_MAIN,  ISP_CMD_CHECKSUM_EF64_MAIN, ISP_CMD_PROGRAM_EF64_INFO,
    ISP_CMD_CHECKSUM_EF64_INFO, ISP_CMD_JUMP_EFLASH,        ISP_CMD_PROGRAM_EF32_MAIN,
    ISP_CMD_CHECKSUM_EF32_MAIN, ISP_CMD_PROGRAM_EF32_INFO,  ISP_CMD_CHECKSUM_EF32_INFO,
};

// Byte 2 tells the commands that share byte 1 apart; for key selection and the EF32
// information page it carries a parameter instead.
bool ByteTwoNames(IspCommand command) {
    return command != ISP_CMD_SELECT_KEY && command != ISP_CMD_PROGRAM_EF32_INFO &&
           command != ISP_CMD_CHECKSUM_EF32_INFO && command != ISP_CMD_IDENTIFY;
}

}  // namespace

std::optional<IspCommand> IspCommandOf(std::span<const std::uint8_t> cdb, IspDialect dialect) {
    if (cdb.size() < 3 || cdb[0] != kVendorOpcode) {
        return std::nullopt;
    }
    for (const IspCommand command : kAllCommands) {
        CommandBlock block;
        block.Write(command, 0, dialect);
        const auto& bytes = block.bytes();
        if (bytes[1] != cdb[1]) {
            continue;
        }
        // Commands of the same first byte without a sub-command are told apart by their
        // sub-command only when they have one.
        if (ByteTwoNames(command) && bytes[2] != cdb[2]) {
            continue;
        }
        return command;
    }
    return std::nullopt;
}

TransportOutcome WatchedDeviceIo::Submit(int id, const ScsiRequest& request) {
    const TransportOutcome outcome = devices_.Submit(id, request);
    if (listener_) {
        listener_(SentCommand{IspCommandOf(request.cdb, dialect_), request, outcome});
    }
    return outcome;
}

}  // namespace parvo::station

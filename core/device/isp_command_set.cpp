/*
 * Maps each vendor command to its operation byte, data direction and data-phase length, fills the
 * run's shared CommandBlock, and sends it through SendSCSICommand. SendIspCommand writes the block
 * and then sends the transfer that LayoutOf gives for the same command and dialect, so byte 1 and
 * the data phase always agree. The protect dialect changes only the two EF64 program codes and
 * adds the tail filler after the EF64 main program. SendExecute builds its own 11-byte block and
 * leaves the shared one untouched.
 */
#include "device/isp_command_set.h"

#include "app/orlimb_isp_dlg.h"
#include "device/send_scsi_command.h"

namespace parvo {

namespace {

constexpr std::uint8_t kSubCommandPrefix = 0xA0;

// Byte 2 of the 0xA0 commands.
constexpr std::uint8_t SubCommandOf(IspCommand command) {
    // Commands that have no sub-command fall to 0 here, and Write's default branch still uses
    // this, so an erase, checksum or jump block carries 0 in byte 2.
    switch (command) {
        case ISP_CMD_EXECUTE:
            return 0x02;
        case ISP_CMD_READ_EF64_HEADER:
            return 0x04;
        case ISP_CMD_READ_EF32_HEADER:
            return 0x05;
        case ISP_CMD_LOAD_IMAGE_HEAD:
            return 0x06;
        case ISP_CMD_READ_IMAGE_HEADER:
            return 0x07;
        default:
            return 0;
    }
}

}  // namespace

// The five 0xA0 commands share byte 1 and differ only in byte 2. For example, reading the EF32
// header sends FF A0 05 with a 64-byte data-in phase.
IspCommandLayout LayoutOf(IspCommand command, IspDialect dialect) {
    const bool protect = dialect == IspDialect::Protect;
    switch (command) {
        case ISP_CMD_IDENTIFY:
            return {0x44, DATA_IN, kIdentifyLength};
        case ISP_CMD_SELECT_KEY:
            return {0x62, DATA_IN, 0};
        case ISP_CMD_EXECUTE:
            return {kSubCommandPrefix, DATA_IN, 0};
        case ISP_CMD_READ_EF64_HEADER:
            return {kSubCommandPrefix, DATA_IN, kHeaderLength};
        case ISP_CMD_READ_EF32_HEADER:
            return {kSubCommandPrefix, DATA_IN, kHeaderLength};
        case ISP_CMD_LOAD_IMAGE_HEAD:
            return {kSubCommandPrefix, DATA_OUT, kImageHeadLength};
        case ISP_CMD_READ_IMAGE_HEADER:
            return {kSubCommandPrefix, DATA_IN, kHeaderLength};
        case ISP_CMD_ERASE_EF64_MAIN:
            return {0x52, DATA_IN, 0};
        case ISP_CMD_ERASE_EF64_INFO:
            return {0x53, DATA_IN, 0};
        case ISP_CMD_PROGRAM_EF64_MAIN:
            // The same byte 0x5A programs main memory under MaskOrOta and the information page
            // under Protect, so the dialect passed must match the code the stick runs.
            return {std::uint8_t(protect ? 0x50 : 0x5A), DATA_OUT, kMainMemoryLength};
        case ISP_CMD_CHECKSUM_EF64_MAIN:
            return {0x58, DATA_IN, 0};
        case ISP_CMD_PROGRAM_EF64_INFO:
            return {std::uint8_t(protect ? 0x5A : 0x5B), DATA_OUT, kInfoPageLength};
        case ISP_CMD_CHECKSUM_EF64_INFO:
            return {0x59, DATA_IN, 0};
        case ISP_CMD_JUMP_EFLASH:
            return {0x56, DATA_OUT, 0};
        case ISP_CMD_PROGRAM_EF32_MAIN:
            return {0x29, DATA_OUT, kMainMemoryLength};
        case ISP_CMD_CHECKSUM_EF32_MAIN:
            return {0x24, DATA_OUT, 0};
        case ISP_CMD_PROGRAM_EF32_INFO:
            return {0x2A, DATA_OUT, kInfoPageLength};
        case ISP_CMD_CHECKSUM_EF32_INFO:
            return {0x25, DATA_OUT, 0};
    }
    // An enumerator that no case covers yields code 0 with no data phase.
    return {0, DATA_IN, 0};
}

void CommandBlock::Write(IspCommand command, std::uint8_t parameter, IspDialect dialect) {
    // Bytes 0 and 1 are rewritten for every command. Identify writes nothing else and leaves bytes
    // 2 to 6 as the command before it left them.
    bytes_[0] = kVendorOpcode;
    bytes_[1] = LayoutOf(command, dialect).code;
    switch (command) {
        case ISP_CMD_IDENTIFY:
            break;
        case ISP_CMD_CHECKSUM_EF32_INFO:
            break;  // byte 2 keeps the page of the program command before it
        // Only byte 2 changes, so bytes 3 to 6 keep what the previous command wrote.
        case ISP_CMD_PROGRAM_EF32_INFO:
            bytes_[2] = parameter;
            break;
        case ISP_CMD_SELECT_KEY:
            bytes_[2] = parameter;
            bytes_[3] = bytes_[4] = bytes_[5] = bytes_[6] = 0;
            break;
        default:
            bytes_[2] = SubCommandOf(command);
            bytes_[3] = bytes_[4] = bytes_[5] = bytes_[6] = 0;
            break;
    }
    // No command clears bytes 7 to 15, so this filler stays in the block for every later command
    // of the run.
    if (command == ISP_CMD_PROGRAM_EF64_MAIN && dialect == IspDialect::Protect) {
        WriteFiller();
    }
}

void CommandBlock::WriteFiller() {
    // For example, i = 7 writes 1 and i = 15 writes 9.
    for (std::size_t i = 7; i < kCommandBlockSize; ++i) {
        bytes_[i] = static_cast<std::uint8_t>(i - 6);
    }
}

bool SendIspCommand(COrlimbISPDlg& dlg, DeviceHandle& handle, CommandBlock& block,
                    IspCommand command, std::uint8_t parameter, const void* buffer,
                    IspDialect dialect, bool* answered) {
    block.Write(command, parameter, dialect);
    const IspCommandLayout layout = LayoutOf(command, dialect);
    // Outgoing data is only read by the platform; the pass-through takes one pointer for
    // both directions.
    return SendSCSICommand(kCommandBlockSize, block.data(), dlg, handle, const_cast<void*>(buffer),
                           layout.length, layout.direction, answered);
}

// The aggregate initializer zeroes bytes 3 to 10. The send still goes through up to three
// attempts, and its result is discarded.
void SendExecute(COrlimbISPDlg& dlg, DeviceHandle& handle) {
    const std::uint8_t execute[kExecuteBlockSize] = {kVendorOpcode, kSubCommandPrefix,
                                                     SubCommandOf(ISP_CMD_EXECUTE)};
    SendSCSICommand(kExecuteBlockSize, execute, dlg, handle, nullptr, 0, DATA_IN);
}

}  // namespace parvo

#pragma once

#include <array>
#include <cstdint>

#include "device/device_handle.h"
#include "ports/device_io.h"

namespace parvo {

class COrlimbISPDlg;

// The stick's private vendor commands. Every block starts with the vendor operation
// code 0xFF; the byte after it means different things under different codes.
enum IspCommand {
    ISP_CMD_IDENTIFY,
    ISP_CMD_SELECT_KEY,
    ISP_CMD_EXECUTE,
    ISP_CMD_READ_EF64_HEADER,
    ISP_CMD_READ_EF32_HEADER,
    ISP_CMD_LOAD_IMAGE_HEAD,
    ISP_CMD_READ_IMAGE_HEADER,
    ISP_CMD_ERASE_EF64_MAIN,
    ISP_CMD_ERASE_EF64_INFO,
    ISP_CMD_PROGRAM_EF64_MAIN,
    ISP_CMD_CHECKSUM_EF64_MAIN,
    ISP_CMD_PROGRAM_EF64_INFO,
    ISP_CMD_CHECKSUM_EF64_INFO,
    ISP_CMD_JUMP_EFLASH,
    ISP_CMD_PROGRAM_EF32_MAIN,
    ISP_CMD_CHECKSUM_EF32_MAIN,
    ISP_CMD_PROGRAM_EF32_INFO,
    ISP_CMD_CHECKSUM_EF32_INFO,
};

// The protect ISP code programs EF64 with other command bytes than the mask ISP code
// and the OTA code: 0x5A writes main memory under one and the information page under
// the other.
enum class IspDialect { MaskOrOta, Protect };

inline constexpr std::uint8_t kVendorOpcode = 0xFF;
inline constexpr std::size_t kCommandBlockSize = 16;
inline constexpr std::size_t kExecuteBlockSize = 11;
inline constexpr std::uint8_t KEY_SLOT_PROBE = 0x00;
inline constexpr std::uint8_t KEY_SLOT_IMAGE = 0x07;
inline constexpr std::uint8_t KEY_SLOT_INFO_PAGE = 0x1C;

inline constexpr std::uint32_t kHeaderLength = 64;
inline constexpr std::uint32_t kIdentifyLength = 128;
inline constexpr std::uint32_t kImageHeadLength = 2048;
inline constexpr std::uint32_t kInfoPageLength = 128;
inline constexpr std::uint32_t kMainMemoryLength = 65536;

struct IspCommandLayout {
    std::uint8_t code;  // byte 1
    DataDirection direction;
    std::uint32_t length;
};

IspCommandLayout LayoutOf(IspCommand command, IspDialect dialect = IspDialect::MaskOrOta);

// The 16-byte block a sequence keeps for its whole run. It is zeroed once when the run
// starts; each command writes byte 0, byte 1 and its parameter bytes but never the
// tail (bytes 7 to 15), which keeps whatever the run wrote there last.
class CommandBlock {
  public:
    // Writes the command's own bytes: for key selection byte 2 is the slot, for the
    // 0xA0 commands the sub-command, for the EF32 information-page program the page.
    // The EF32 information-page checksum writes its command byte only, so it checks
    // the page that the program command before it wrote.
    void Write(IspCommand command, std::uint8_t parameter = 0,
               IspDialect dialect = IspDialect::MaskOrOta);
    // The filler 01 02 .. 09 in bytes 7 to 15.
    void WriteFiller();
    const std::uint8_t* data() const { return bytes_.data(); }
    const std::array<std::uint8_t, kCommandBlockSize>& bytes() const { return bytes_; }

  private:
    std::array<std::uint8_t, kCommandBlockSize> bytes_{};
};

// Writes `command` into `block` and sends it with the direction and length the command
// set gives it; `buffer` is the data phase's buffer (the transfer buffer, an image, or
// null for the commands sent without one). `answered` as for SendSCSICommand.
bool SendIspCommand(COrlimbISPDlg& dlg, DeviceHandle& handle, CommandBlock& block,
                    IspCommand command, std::uint8_t parameter, const void* buffer,
                    IspDialect dialect = IspDialect::MaskOrOta, bool* answered = nullptr);

// ISP_CMD_EXECUTE in an 11-byte block of its own; the outcome is not reported.
void SendExecute(COrlimbISPDlg& dlg, DeviceHandle& handle);

}  // namespace parvo

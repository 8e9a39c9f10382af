#include "command_names.h"

#include "device/isp_command_set.h"

namespace parvo::sim {

std::string CommandNameOfRequest(std::span<const std::uint8_t> cdb, std::uint32_t length,
                                 StickCode code) {
    if (cdb.size() >= 2 && cdb[0] == 0xFF) {
        // The byte that names one area under protect code and another elsewhere: the
        // data length tells them apart whatever code runs.
        switch (cdb[1]) {
            case 0x50:
                return IspCommandShortName(ISP_CMD_PROGRAM_EF64_MAIN);
            case 0x5A:
                return IspCommandShortName(length == 65536 ? ISP_CMD_PROGRAM_EF64_MAIN
                                                           : ISP_CMD_PROGRAM_EF64_INFO);
            case 0x5B:
                return IspCommandShortName(ISP_CMD_PROGRAM_EF64_INFO);
        }
    }
    return CommandNameAsCodeReads(cdb, code);
}

}  // namespace parvo::sim

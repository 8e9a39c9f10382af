#include "command_names.h"

namespace parvo::sim {

std::string CommandNameOfRequest(std::span<const std::uint8_t> cdb, std::uint32_t length,
                                 StickCode code) {
    if (cdb.size() >= 2 && cdb[0] == 0xFF) {
        // The byte that names one area under protect code and another elsewhere: the
        // data length tells them apart whatever code runs.
        switch (cdb[1]) {
            case 0x50:
                return "PROGRAM_EF64_MAIN";
            case 0x5A:
                return length == 65536 ? "PROGRAM_EF64_MAIN" : "PROGRAM_EF64_INFO";
            case 0x5B:
                return "PROGRAM_EF64_INFO";
        }
    }
    return CommandNameAsCodeReads(cdb, code);
}

}  // namespace parvo::sim

#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "simulated_stick.h"

namespace parvo::sim {

// The vendor commands by the names CommandNameOfRequest gives them (without ISP_CMD_):
// what InjectFault takes.
inline constexpr std::array<const char*, 18> kCommandNames = {
    "IDENTIFY",           "SELECT_KEY",         "LOAD_IMAGE_HEAD",
    "READ_IMAGE_HEADER",  "READ_EF64_HEADER",   "READ_EF32_HEADER",
    "ERASE_EF64_MAIN",    "ERASE_EF64_INFO",    "PROGRAM_EF64_MAIN",
    "PROGRAM_EF64_INFO",  "CHECKSUM_EF64_MAIN", "CHECKSUM_EF64_INFO",
    "PROGRAM_EF32_MAIN",  "PROGRAM_EF32_INFO",  "CHECKSUM_EF32_MAIN",
    "CHECKSUM_EF32_INFO", "JUMP_EFLASH",        "EXECUTE"};

// Names a request's vendor command from its CDB and, for 0x5A, its data length, so that a
// programming block has one name whichever code runs: "SELECT_KEY", ...
std::string CommandNameOfRequest(std::span<const std::uint8_t> cdb, std::uint32_t length,
                                 StickCode code);

}  // namespace parvo::sim

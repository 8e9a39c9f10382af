#pragma once

// What each of the core's programming runs writes to the log and sends to the stick when
// every step succeeds: the one copy the core's, the simulated stick's and the Linux
// adapter's tests compare against.

#include <string>
#include <vector>

namespace parvo::test {

// The log, one line per entry, of the EF64 run from the mask or OTA code.
inline const std::vector<std::string> kEf64RunLog = {"Run Code at Mask0210 or OTA ISP EF64",
                                                     "Erase EF64*8 Main Memory",
                                                     "Erase EF64*8 Information Page",
                                                     "Select AES Key",
                                                     "Program EF64K*8 Main Memory",
                                                     "EF64K*8 Main Memory Checksum",
                                                     "Select AES Key",
                                                     "Program EF64K*8 Information Page",
                                                     "EF64K*8 Information Page Checksum",
                                                     "Jump to EFlash 64*8"};
// The EF64 run from the protect code: no heading, and a shorter last line.
inline const std::vector<std::string> kProtectRunLog = {
    "Erase EF64*8 Main Memory",         "Erase EF64*8 Information Page",     "Select AES Key",
    "Program EF64K*8 Main Memory",      "EF64K*8 Main Memory Checksum",      "Select AES Key",
    "Program EF64K*8 Information Page", "EF64K*8 Information Page Checksum", "Jump to EFlash"};
// The EF32 run from the application code, up to (not including) the restart.
inline const std::vector<std::string> kEf32RunLog = {"Run_Code_at_Mask0210_EF64_ISP_EF32_0_OTA",
                                                     "Select AES Key",
                                                     "ISP EF32_0 Main Memory",
                                                     "0th * 64KB",
                                                     "Check EF32_0 Main Memory Checksum",
                                                     "Select AES Key",
                                                     "ISP EF32 Information Page_0",
                                                     "Check EF32 Information Page_0 Checksum",
                                                     "ISP EF32 Information Page_1",
                                                     "Check EF32 Information Page_1 Checksum"};

// The vendor commands, by name, that both EF64 runs send.
inline const std::vector<std::string> kEf64RunCommands = {
    "ERASE_EF64_MAIN",   "ERASE_EF64_INFO",    "SELECT_KEY",
    "PROGRAM_EF64_MAIN", "CHECKSUM_EF64_MAIN", "SELECT_KEY",
    "PROGRAM_EF64_INFO", "CHECKSUM_EF64_INFO", "JUMP_EFLASH"};
// The EF32 run's commands, the restart last.
inline const std::vector<std::string> kEf32RunCommands = {
    "SELECT_KEY",        "PROGRAM_EF32_MAIN",  "CHECKSUM_EF32_MAIN",
    "SELECT_KEY",        "PROGRAM_EF32_INFO",  "CHECKSUM_EF32_INFO",
    "PROGRAM_EF32_INFO", "CHECKSUM_EF32_INFO", "EXECUTE"};

}  // namespace parvo::test

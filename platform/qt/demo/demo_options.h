#pragma once

#include <array>
#include <optional>
#include <string>

#include "simulated_platform.h"

namespace parvo::qt::demo {

struct DemoOptions {
    bool headless = false;
    bool help = false;
    sim::StickCode code = sim::StickCode::Application;
    std::string faultCommand;  // empty: no fault
    sim::FaultKind faultKind = sim::FaultKind::FailAlways;
    int tickMs = 0;  // 0: 1000 with a window, 50 headless
    std::string png = "parvo-update-demo.png";
    std::string screenshot;  // with a display: save the screen after start-up and end
    std::string error;       // set when the arguments cannot be used
};

// The vendor commands, as the simulated stick names them, that a fault can be put on.
inline constexpr std::array<const char*, 18> kFaultCommands = {
    "IDENTIFY",           "SELECT_KEY",         "LOAD_IMAGE_HEAD",
    "READ_IMAGE_HEADER",  "READ_EF64_HEADER",   "READ_EF32_HEADER",
    "ERASE_EF64_MAIN",    "ERASE_EF64_INFO",    "PROGRAM_EF64_MAIN",
    "PROGRAM_EF64_INFO",  "CHECKSUM_EF64_MAIN", "CHECKSUM_EF64_INFO",
    "PROGRAM_EF32_MAIN",  "PROGRAM_EF32_INFO",  "CHECKSUM_EF32_MAIN",
    "CHECKSUM_EF32_INFO", "JUMP_EFLASH",        "EXECUTE"};

DemoOptions ParseOptions(int argc, char** argv);
const char* Usage();

std::optional<sim::StickCode> CodeFromName(const std::string& name);
std::optional<sim::FaultKind> FaultFromName(const std::string& name);

}  // namespace parvo::qt::demo

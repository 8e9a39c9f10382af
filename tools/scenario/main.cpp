// parvo-scenario: plays a field situation against the tool's core and a simulated
// stick, and prints what happened.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "player.h"

namespace {

constexpr const char* kUsage =
    "usage: parvo-scenario FILE | -h | --help\n"
    "\n"
    "Plays the scenario in FILE against the tool's core, a simulated machine and a\n"
    "simulated Parvo stick, and prints one tagged line per event: log lines, vendor\n"
    "commands, button, picture and progress changes, message boxes, device changes,\n"
    "and at the end the tool's state and what the stick's flash holds.\n"
    "\n"
    "The scenario format and the transcript format are described in\n"
    "docs/scenario-format.md. Exit status: 0 when played, 2 when FILE cannot be read.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::cout << kUsage;
        return argc == 2 ? 0 : 2;
    }
    // Only a regular file: a device such as /dev/zero or a pipe could feed the reader
    // without end. A scenario is a page of text; anything past a megabyte is no scenario.
    constexpr std::size_t kLargestScenario = 1 << 20;
    std::error_code ignored;
    std::ifstream in(argv[1], std::ios::binary);
    if (!in || !std::filesystem::is_regular_file(argv[1], ignored)) {
        std::cerr << argv[1] << ": cannot be read (not a regular file)\n";
        return 2;
    }
    // Read one byte past the limit, so that a file that grew since it was looked at is
    // still caught.
    std::string text(kLargestScenario + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kLargestScenario) {
        std::cerr << argv[1] << ": cannot be read (larger than 1 MiB)\n";
        return 2;
    }
    parvo::scenario::ParseError error;
    const auto scenario = parvo::scenario::ParseScenario(text, error);
    if (!scenario) {
        std::cerr << argv[1] << ":" << error.line << ": " << error.message << "\n";
        return 2;
    }
    parvo::scenario::World world(std::cout);
    parvo::scenario::Play(*scenario, world);
    return 0;
}

#include "demo_options.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace parvo::qt::demo {

namespace {

struct Named {
    const char* name;
    int value;
};

constexpr Named kCodes[] = {
    {"application", static_cast<int>(sim::StickCode::Application)},
    {"ota", static_cast<int>(sim::StickCode::Ota)},
    {"protect", static_cast<int>(sim::StickCode::Protect)},
    {"mask0210", static_cast<int>(sim::StickCode::Mask0210)},
    {"mask0110", static_cast<int>(sim::StickCode::Mask0110)},
};

constexpr Named kFaults[] = {
    {"fail1", static_cast<int>(sim::FaultKind::Fail1)},
    {"fail2", static_cast<int>(sim::FaultKind::Fail2)},
    {"fail3", static_cast<int>(sim::FaultKind::Fail3)},
    {"always", static_cast<int>(sim::FaultKind::FailAlways)},
    {"check", static_cast<int>(sim::FaultKind::CheckCondition)},
    {"timeout", static_cast<int>(sim::FaultKind::Timeout)},
    {"vanish", static_cast<int>(sim::FaultKind::Vanish)},
    {"corrupt", static_cast<int>(sim::FaultKind::CorruptHeader)},
    {"lost1", static_cast<int>(sim::FaultKind::Lost1)},
    {"lost3", static_cast<int>(sim::FaultKind::Lost3)},
};

template <std::size_t N>
std::optional<int> Find(const Named (&table)[N], const std::string& name) {
    for (const Named& entry : table) {
        if (name == entry.name) {
            return entry.value;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<sim::StickCode> CodeFromName(const std::string& name) {
    if (auto value = Find(kCodes, name)) {
        return static_cast<sim::StickCode>(*value);
    }
    return std::nullopt;
}

std::optional<sim::FaultKind> FaultFromName(const std::string& name) {
    if (auto value = Find(kFaults, name)) {
        return static_cast<sim::FaultKind>(*value);
    }
    return std::nullopt;
}

const char* Usage() {
    return "usage: parvo-update-demo [options]\n"
           "\n"
           "The update window over a simulated Parvo stick, with a bench window to plug and\n"
           "unplug the stick, swap in one running other code, set its firmware version and\n"
           "inject faults. Without a display it runs headless. With --station, the station's\n"
           "window over several simulated sticks on one hub, with a bench line for each port.\n"
           "\n"
           "  --headless          run without a window: update the stick to PASS, print the\n"
           "                      activity log, save a picture of the window, exit 0 on PASS\n"
           "  --code CODE         the code the stick starts in: application (default), ota,\n"
           "                      protect, mask0210, mask0110 (refused by the tool); with\n"
           "                      --station, every stick's\n"
           "  --fault CMD[:KIND]  a fault on the first sending of vendor command CMD, e.g.\n"
           "                      PROGRAM_EF64_MAIN or CHECKSUM_EF64_MAIN:check; KIND is one of\n"
           "                      fail1, fail2, fail3, always (default), check, timeout,\n"
           "                      vanish, corrupt, lost1, lost3 (the stick carries out the\n"
           "                      first or all three attempts, but their answers are lost).\n"
           "                      CMD is one of IDENTIFY, SELECT_KEY,\n"
           "                      LOAD_IMAGE_HEAD, READ_IMAGE_HEADER, READ_EF64_HEADER,\n"
           "                      READ_EF32_HEADER, ERASE_EF64_MAIN, ERASE_EF64_INFO,\n"
           "                      PROGRAM_EF64_MAIN, PROGRAM_EF64_INFO, CHECKSUM_EF64_MAIN,\n"
           "                      CHECKSUM_EF64_INFO, PROGRAM_EF32_MAIN, PROGRAM_EF32_INFO,\n"
           "                      CHECKSUM_EF32_MAIN, CHECKSUM_EF32_INFO, JUMP_EFLASH, EXECUTE.\n"
           "                      With --station, the fault goes to the last port's stick\n"
           "  --tick MS           supervision tick in milliseconds (1000 with a window or\n"
           "                      --watchdog, 50 headless)\n"
           "  --png FILE          where the headless run saves the window (default\n"
           "                      parvo-update-demo.png)\n"
           "  --screenshot FILE   with a display: save the screen once the windows are up,\n"
           "                      then end\n"
           "  --latency, --no-latency\n"
           "                      the stick takes a real stick's time to erase, program,\n"
           "                      check and restart (default: on with a window or --watchdog,\n"
           "                      off headless)\n"
           "  --frames DIR        with a display: run one update by itself and save the\n"
           "                      screen into DIR at each step, then end\n"
           "  --station N         the station's window over N simulated sticks (1 to 16) on\n"
           "                      the ports 1-1.1 to 1-1.N of hub 1-1, with the station's\n"
           "                      bench; headless, every stick is updated at once and the\n"
           "                      run ends when each has its result\n"
           "  --watchdog          with --station: update every stick at a real stick's pace,\n"
           "                      by itself, and print the longest stall of the window's\n"
           "                      thread (offscreen with --headless or without a display)\n"
           "  -h, --help          this text\n"
           "  -V, --version       the demo's version\n"
           "\n"
           "Exit status: 0 when the window is closed, after --help or --version, on PASS\n"
           "headless, once the screenshot is saved, or, with --station headless or\n"
           "--watchdog, when every stick ends as expected (PASS, or FAIL for the one given\n"
           "--fault); 1 when a headless or watchdog run ends otherwise, or when the display\n"
           "cannot be reached; 2 when it sees no result within 30 seconds (120 with\n"
           "--watchdog); 3 when a picture cannot be saved; 64 for a wrong option.\n";
}

DemoOptions ParseOptions(int argc, char** argv) {
    DemoOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) {
                options.error = std::string(arg) + " needs a value";
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version" || arg == "-V") {
            options.version = true;
        } else if (arg == "--code") {
            const auto name = value();
            const auto code = name ? CodeFromName(*name) : std::nullopt;
            if (!code) {
                options.error = "unknown code: " + name.value_or("");
                break;
            }
            options.code = *code;
        } else if (arg == "--fault") {
            const auto faultOption = value();
            if (!faultOption) {
                break;
            }
            const std::size_t colon = faultOption->find(':');
            options.faultCommand = faultOption->substr(0, colon);
            // A misspelt command would never be sent: the run would go on without a fault.
            if (std::none_of(sim::kCommandNames.begin(), sim::kCommandNames.end(),
                             [&](const char* name) { return options.faultCommand == name; })) {
                options.error = "unknown command: " + options.faultCommand;
                break;
            }
            if (colon != std::string::npos) {
                const auto kind = FaultFromName(faultOption->substr(colon + 1));
                if (!kind) {
                    options.error = "unknown fault kind: " + faultOption->substr(colon + 1);
                    break;
                }
                options.faultKind = *kind;
            }
        } else if (arg == "--tick") {
            const auto ms = value();
            // The whole value, in range: "20ms" or a number past int is no tick.
            options.tickMs = 0;
            if (ms) {
                const char* end = ms->data() + ms->size();
                const auto [at, error] = std::from_chars(ms->data(), end, options.tickMs);
                if (error != std::errc() || at != end) {
                    options.tickMs = 0;
                }
            }
            if (options.tickMs <= 0) {
                options.error = "--tick needs a positive number of milliseconds";
                break;
            }
        } else if (arg == "--screenshot") {
            const auto file = value();
            if (!file) {
                break;
            }
            options.screenshot = *file;
        } else if (arg == "--latency" || arg == "--no-latency") {
            options.latency = arg == "--latency";
        } else if (arg == "--frames") {
            const auto folder = value();
            if (!folder) {
                break;
            }
            options.frames = *folder;
        } else if (arg == "--station") {
            const auto count = value();
            if (!count) {
                break;
            }
            // The whole value, as for --tick: "4x" is no count.
            const char* end = count->data() + count->size();
            const auto [at, error] = std::from_chars(count->data(), end, options.stationSticks);
            if (error != std::errc() || at != end) {
                options.stationSticks = 0;
            }
            if (options.stationSticks < 1 || options.stationSticks > kMaxStationSticks) {
                options.error = "--station needs a number of sticks from 1 to 16";
                break;
            }
        } else if (arg == "--watchdog") {
            options.watchdog = true;
        } else if (arg == "--png") {
            const auto file = value();
            if (!file) {
                break;
            }
            options.png = *file;
        } else {
            options.error = "unknown option: " + std::string(arg);
            break;
        }
        if (!options.error.empty()) {
            break;
        }
    }
    if (options.error.empty() && options.watchdog && options.stationSticks == 0) {
        options.error = "--watchdog needs --station";
    } else if (options.error.empty() && options.stationSticks > 0 && !options.frames.empty()) {
        options.error = "--frames runs the single stick, not the station";
    }
    return options;
}

}  // namespace parvo::qt::demo

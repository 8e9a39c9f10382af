// parvo-station: many sticks updated at once, each followed by its USB port. With
// --headless it runs without a display (over ssh, from a service, on a line's controller);
// without, it starts the station's window, a program of its own so that the headless
// station needs no graphics libraries.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "headless_station.h"
#include "host_name.h"
#include "linux_station_platform.h"
#include "port_names.h"
#include "posix_file_system.h"
#include "sqlite_update_history.h"
#include "station_command_line.h"

namespace {

std::atomic<bool> stopRequested{false};

void RequestStop(int) {
    stopRequested = true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace parvo::station_app;
    const StationCommandLine line = ParseStationCommandLine(argc, argv);
    switch (line.mode) {
        case StationCommandLine::Mode::Help:
            std::fputs(kStationUsage, stdout);
            return 0;
        case StationCommandLine::Mode::Version:
            std::printf("parvo-station %s\n", PARVO_VERSION);
            return 0;
        case StationCommandLine::Mode::Usage:
            std::fprintf(stderr, "parvo-station: %s\n", line.error.c_str());
            std::fputs(kStationUsage, stderr);
            return kExitUsage;
        case StationCommandLine::Mode::CheckEvents:
            return CheckEventsFile(line.file, stdout);
        case StationCommandLine::Mode::History: {
            if (!line.database.empty()) {
                parvo::SqliteUpdateHistory history(line.database);
                return PrintHistory(line, history, stdout);
            }
            LinuxStationPlatform platform;
            const std::unique_ptr<parvo::UpdateHistory> history = platform.OpenHistory();
            return PrintHistory(line, *history, stdout);
        }
        case StationCommandLine::Mode::Window: {
            // The window program takes the same command line. Beside this program in a
            // build tree, in the package's own folder once installed.
            std::string window = PARVO_STATION_WINDOW;
            char self[4096] = {};
            if (const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
                length > 0) {
                std::string sibling(self, static_cast<std::size_t>(length));
                sibling = sibling.substr(0, sibling.rfind('/') + 1) + "parvo-station-window";
                if (::access(sibling.c_str(), X_OK) == 0) {
                    window = sibling;
                }
            }
            argv[0] = window.data();
            ::execv(window.c_str(), argv);
            std::fprintf(stderr, "parvo-station: cannot start the station's window %s: %s\n",
                         window.c_str(), std::strerror(errno));
            return 1;
        }
        case StationCommandLine::Mode::Headless:
            break;
    }

    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    LinuxStationPlatform platform;
    UdevEventSource events;
    parvo::PosixFileSystem files;
    HeadlessRun run;
    run.terminal = !line.json && ::isatty(STDOUT_FILENO) != 0;
    run.version = PARVO_VERSION;
    run.portNames = parvo::PortNames(parvo::PortNamesPath()).Load();
    run.stop = &stopRequested;
    run.host = parvo::HostName();
    const std::unique_ptr<parvo::UpdateHistory> history = platform.OpenHistory();
    run.history = history.get();
    return RunHeadlessStation(line, platform, events, files, run);
}

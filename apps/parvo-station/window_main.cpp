// parvo-station-window: the station's window over the Linux adapters, started by
// parvo-station when it is not run --headless. It takes the same command line.
#include <QApplication>
#include <QFile>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "desktop_session.h"
#include "history/station_recorder.h"
#include "host_name.h"
#include "linux_station_platform.h"
#include "port_names.h"
#include "posix_file_system.h"
#include "report_wiring.h"
#include "station/station.h"
#include "station_command_line.h"
#include "station_window.h"

namespace {

// The window's commands, with the operator's port names kept in the names file as they
// are given.
class NamingCommands : public parvo::StationCommands {
  public:
    NamingCommands(parvo::StationCommands& station, parvo::PortNames file,
                   std::map<std::string, std::string> names,
                   parvo::history::StationRecorder& recorder)
        : station_(station),
          file_(std::move(file)),
          names_(std::move(names)),
          recorder_(recorder) {}

    void UpdateAllReady() override { station_.UpdateAllReady(); }
    void SetAutoUpdate(bool on) override { station_.SetAutoUpdate(on); }
    void Retry(std::string_view port) override { station_.Retry(port); }
    void ConfirmDowngrade(std::string_view port) override { station_.ConfirmDowngrade(port); }
    void SetPortName(std::string_view port, std::string_view name) override {
        if (name.empty()) {
            names_.erase(std::string(port));
        } else {
            names_[std::string(port)] = std::string(name);
        }
        if (!file_.Save(names_)) {
            std::fprintf(stderr, "parvo-station: the port names could not be saved\n");
        }
        station_.SetPortName(port, name);
    }
    void SetFirmware(std::string_view path) override {
        firmware_ = path;
        recorder_.SetFirmware(parvo::history::ReadFileFacts(files_, std::string(path)));
        station_.SetFirmware(path);
    }
    std::vector<parvo::StickRow> Rows() const override { return station_.Rows(); }
    bool AnyUnderWay() const override { return station_.AnyUnderWay(); }
    // The file chosen last, as the station was given it.
    const std::string& firmware() const { return firmware_; }
    void SetStartingFirmware(std::string path) { firmware_ = std::move(path); }

  private:
    parvo::StationCommands& station_;
    parvo::PortNames file_;
    std::map<std::string, std::string> names_;
    parvo::history::StationRecorder& recorder_;
    parvo::PosixFileSystem files_;
    std::string firmware_;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace parvo::station_app;
    const StationCommandLine line = ParseStationCommandLine(argc, argv);
    if (line.mode == StationCommandLine::Mode::Usage) {
        std::fprintf(stderr, "parvo-station: %s\n", line.error.c_str());
        std::fputs(kStationUsage, stderr);
        return kExitUsage;
    }
    if (line.mode != StationCommandLine::Mode::Window) {
        std::fputs("parvo-station-window takes the window's command line only\n", stderr);
        return kExitUsage;
    }
    const char* platformName = std::getenv("QT_QPA_PLATFORM");
    if ((platformName == nullptr || *platformName == '\0') && std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr) {
        std::fputs(
            "parvo-station needs a desktop session to show its window: neither DISPLAY nor "
            "WAYLAND_DISPLAY is set (use --headless to run without one)\n",
            stderr);
        return 1;
    }
    parvo::qt::DesktopSessionWatch sessionWatch("parvo-station");
    QApplication application(argc, argv);
    sessionWatch.End();

    const parvo::PortNames namesFile(parvo::PortNamesPath());
    const std::map<std::string, std::string> names = namesFile.Load();
    LinuxStationPlatform platform;
    parvo::station::StationOptions options;
    options.firmwarePath = line.file;
    options.jobs = line.jobs;
    options.autoUpdate = line.autoUpdate;
    options.downgrades = line.allowDowngrade ? parvo::station::Downgrades::Allow
                                             : parvo::station::Downgrades::Confirm;
    options.onlyPorts = line.ports;
    options.portNames = names;
    options.tick = std::chrono::milliseconds(line.tickMs);

    parvo::qt::StationWindow window(line.file);
    // Each run into the station's update history on its way to the window.
    const std::unique_ptr<parvo::UpdateHistory> history = platform.OpenHistory();
    parvo::history::StationRecorder recorder(window, *history,
                                             {"parvo-station", PARVO_VERSION, parvo::HostName()});
    parvo::PosixFileSystem files;
    recorder.SetFirmware(parvo::history::ReadFileFacts(files, line.file));
    recorder.SetNoteListener([](std::string_view note) {
        std::fprintf(stderr, "parvo-station: update history: %.*s\n", static_cast<int>(note.size()),
                     note.data());
    });
    window.SetHistory(history.get());
    parvo::station::Station station(platform, recorder, options);
    NamingCommands commands(station, namesFile, names, recorder);
    commands.SetStartingFirmware(line.file);
    // "Save problem report…": the sessions and sticks of the rows shown, and the file.
    window.SetProblemReport(
        {[&commands](const std::string& path, bool replace, std::string& why) {
             std::vector<std::string> logs;
             std::vector<std::string> ports;
             for (const parvo::StickRow& row : commands.Rows()) {
                 logs.push_back(row.logPath);
                 ports.push_back(row.port);
             }
             return parvo::report_app::WriteReport(path, replace, why, "parvo-station",
                                                   parvo::report_app::SessionsOfLogs(logs),
                                                   commands.firmware(), ports);
         },
         [] { return parvo::report_app::ProposedReportName("parvo-station"); }});
    window.Attach(commands);
    window.ShowAutoUpdate(options.autoUpdate);
    window.SetLogFolder(QFile::decodeName(QByteArray::fromStdString(platform.sessionFolder())));

    // Disk arrivals and removals reach the station with their ports; without udev's event
    // source the station's periodic listing still finds the sticks.
    UdevEventSource events;
    std::unique_ptr<QSocketNotifier> notifier;
    if (events.IsOpen()) {
        notifier = std::make_unique<QSocketNotifier>(events.fd(), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &window, [&events, &station] {
            for (const auto& [event, port] : events.Drain()) {
                station.DeviceChanged(event, port);
            }
        });
    }
    station.Start();
    window.show();
    const int status = application.exec();
    notifier.reset();
    return status;
}

// parvo-update: the main window over the Linux adapters. No configuration, no stored
// setting; --version and --help are for packagers and the support desk.

#include <QApplication>
#include <QFile>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/orlimb_isp_dlg.h"
#include "desktop_session.h"
#include "embedded_resource_store.h"
#include "history/run_recorder.h"
#include "host_name.h"
#include "main_window.h"
#include "parvo_images.h"
#include "posix_file_system.h"
#include "qt_diagnostics.h"
#include "report_wiring.h"
#include "session_log.h"
#include "sg_device_io.h"
#include "sqlite_update_history.h"
#include "udev_disk_enumerator.h"
#include "udev_disk_monitor.h"
#include "udisks_unmounter.h"

namespace {

constexpr char kUsage[] =
    "Usage: parvo-update [-h | --help | -V | --version]\n"
    "       parvo-update --report FILE [--firmware BINX]\n"
    "Updates the firmware of a Parvo USB flash stick.\n"
    "\n"
    "Runs as the logged-in desktop user. The stick must be writable by that user: install\n"
    "70-parvo-stick.rules into /usr/lib/udev/rules.d, then unplug the stick and plug it\n"
    "in again.\n"
    "\n"
    "--report FILE writes a problem report for the maintainers to FILE (- for standard\n"
    "output) without a window: the program, the system, every Parvo stick plugged in now\n"
    "and your access to it, and the newest session's activity log and diagnostics; with\n"
    "--firmware BINX also that file's name, size and SHA-256. An existing FILE is never\n"
    "replaced. The window's right-click menu has \"Save problem report\u2026\" for the same.\n"
    "\n"
    "Exit status: 0 when the window is closed, after --help or --version, or when the\n"
    "report is written, 1 when there is no desktop session to show the window on, 64 for a\n"
    "wrong command line, 73 when the report file cannot be created (it exists already, or\n"
    "its folder cannot be written).\n";

// A wrong command line, as sysexits.h counts it.
constexpr int kUsageError = 64;

// `--report FILE [--firmware BINX]`, in either order: the report's path and the firmware
// file, or nothing when the command line is not that.
struct ReportArguments {
    std::string path;
    std::string firmware;
};
std::optional<ReportArguments> ParseReportArguments(int argc, char** argv) {
    ReportArguments arguments;
    bool report = false;
    bool firmware = false;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            return std::nullopt;
        }
        if (std::strcmp(argv[i], "--report") == 0 && !report) {
            arguments.path = argv[i + 1];
            report = true;
        } else if (std::strcmp(argv[i], "--firmware") == 0 && !firmware) {
            arguments.firmware = argv[i + 1];
            firmware = true;
        } else {
            return std::nullopt;
        }
    }
    return report ? std::optional(arguments) : std::nullopt;
}

// Answers --help, --version and --report before any display is needed. Returns the exit
// status, or -1 when the window is to be shown.
int HandleArguments(int argc, char** argv) {
    if (argc == 1) {
        return -1;
    }
    if (const auto report = ParseReportArguments(argc, argv)) {
        return parvo::report_app::RunReportCommand("parvo-update", parvo::SessionLogFolder(),
                                                   report->path, report->firmware);
    }
    const char* argument = argv[1];
    if (argc == 2 && (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 &&
        (std::strcmp(argument, "--version") == 0 || std::strcmp(argument, "-V") == 0)) {
        std::printf("parvo-update %s\n", PARVO_VERSION);
        return 0;
    }
    // A report asked for with something missing or too much: the form it takes.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--report") == 0 || std::strcmp(argv[i], "--firmware") == 0) {
            std::fputs("parvo-update: a report is asked for as --report FILE [--firmware BINX]\n",
                       stderr);
            std::fputs(kUsage, stderr);
            return kUsageError;
        }
    }
    // Name the first argument that is not understood.
    for (int i = 1; i < argc; ++i) {
        const bool known = std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 ||
                           std::strcmp(argv[i], "--version") == 0 ||
                           std::strcmp(argv[i], "-V") == 0;
        if (!known) {
            argument = argv[i];
            break;
        }
    }
    std::fprintf(stderr, "parvo-update: %s '%s'\n",
                 argument[0] == '-' ? "unknown option" : "unexpected argument", argument);
    std::fputs(kUsage, stderr);
    return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int status = HandleArguments(argc, argv); status >= 0) {
        return status;
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if ((platform == nullptr || *platform == '\0') && std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr) {
        std::fputs(
            "parvo-update needs a desktop session to show its window: neither DISPLAY "
            "nor WAYLAND_DISPLAY is set.\n",
            stderr);
        return 1;
    }
    parvo::qt::DesktopSessionWatch sessionWatch("parvo-update");
    QApplication application(argc, argv);
    sessionWatch.End();

    parvo::linux_platform::UdevDiskEnumerator disks;
    // The operator sits at this window: polkit may ask them, through their session's
    // authentication agent, to authorise an unmount the desktop's policy wants authorised.
    parvo::linux_platform::SgDeviceIoEnvironment deviceEnvironment;
    deviceEnvironment.unmounter = std::make_shared<parvo::linux_platform::UdisksUnmounter>(
        parvo::linux_platform::AuthenticationPrompt::Allowed);
    parvo::linux_platform::SgDeviceIo devices(std::move(deviceEnvironment));
    parvo::EmbeddedResourceStore resources(parvo_images_table());
    parvo::PosixFileSystem files;
    // Every line of the activity log, kept beyond the window for the support desk.
    parvo::SessionLog sessionLog(parvo::SessionLogFolder());
    parvo::qt::MainWindow window;
    window.SetKeptLog({[&sessionLog](std::string_view line) { sessionLog.Append(line); },
                       [&sessionLog] { return sessionLog.ShownText(); },
                       sessionLog.path().empty()
                           ? QString()
                           : QFile::decodeName(QByteArray::fromStdString(sessionLog.folder())),
                       [&sessionLog] { return sessionLog.DiagnosticsText(); }});
    // The diagnostics go beside it, in a .diag file of the same session.
    parvo::qt::QtDiagnostics diagnostics;
    diagnostics.SetKeeper(
        [&sessionLog](std::string_view line) { sessionLog.AppendDiagnostic(line); });
    // The update history beside the sessions, where the user alone writes: a record per
    // run, which never costs an update (a history that cannot be written says so once a
    // run on standard error and in the .diag file).
    const std::string historyFolder =
        sessionLog.path().empty() ? std::string() : sessionLog.folder();
    std::unique_ptr<parvo::UpdateHistory> history;
    if (historyFolder.empty()) {
        history = std::make_unique<parvo::NoUpdateHistory>();
    } else {
        history = std::make_unique<parvo::SqliteUpdateHistory>(historyFolder + "/history.sqlite3");
    }
    parvo::history::RunRecorder recorder(
        *history, {"parvo-update", PARVO_VERSION, parvo::HostName()}, disks, devices, diagnostics,
        files, parvo::history::SystemClockMs);
    const std::size_t slash = sessionLog.path().rfind('/');
    recorder.SetSessionLog(slash == std::string::npos ? std::string()
                                                      : sessionLog.path().substr(slash + 1));
    recorder.SetNoteListener([&sessionLog](std::string_view note) {
        std::fprintf(stderr, "parvo-update: update history: %.*s\n", static_cast<int>(note.size()),
                     note.data());
        sessionLog.AppendDiagnostic("update history: " + std::string(note));
    });
    parvo::COrlimbISPDlg dialog(parvo::Ports{recorder.disks(), recorder.devices(), resources, files,
                                             window, recorder.diagnostics()});
    recorder.Attach(dialog);
    window.Attach(recorder);
    if (!historyFolder.empty()) {
        window.SetHistory(history.get(),
                          QFile::decodeName(QByteArray::fromStdString(historyFolder)));
    }
    // "Save problem report…": this session, the sticks plugged in now and the chosen file.
    window.SetProblemReport(
        {[&sessionLog, &dialog](const std::string& path, bool replace, std::string& why) {
             return parvo::report_app::WriteReport(path, replace, why, "parvo-update",
                                                   parvo::report_app::RunningSession(sessionLog),
                                                   dialog.state.fileNameText);
         },
         [] { return parvo::report_app::ProposedReportName("parvo-update"); }});
    window.Initialise();

    // Disk arrivals and removals reach the core through the event loop; without udev's
    // event source the supervision timer's periodic detection still finds the stick.
    parvo::linux_platform::UdevDiskMonitor monitor;
    std::unique_ptr<QSocketNotifier> notifier;
    if (monitor.IsOpen()) {
        notifier = std::make_unique<QSocketNotifier>(monitor.fd(), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &window, [&monitor, &window] {
            for (const unsigned event : monitor.DrainEvents()) {
                window.DeliverDeviceChange(event);
            }
        });
    }

    window.show();
    const int status = application.exec();
    // A run handed over to a restart the stick has not come back from is kept as it stands.
    recorder.Finish();
    return status;
}

// parvo-update: the main window over the Linux adapters. No configuration, no stored
// setting; --version and --help are for packagers and the support desk.

#include <QApplication>
#include <QFile>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "app/orlimb_isp_dlg.h"
#include "embedded_resource_store.h"
#include "history/run_recorder.h"
#include "host_name.h"
#include "main_window.h"
#include "parvo_images.h"
#include "posix_file_system.h"
#include "qt_diagnostics.h"
#include "session_log.h"
#include "sg_device_io.h"
#include "sqlite_update_history.h"
#include "udev_disk_enumerator.h"
#include "udev_disk_monitor.h"
#include "udisks_unmounter.h"

namespace {

constexpr char kUsage[] =
    "Usage: parvo-update [-h | --help | -V | --version]\n"
    "Updates the firmware of a Parvo USB flash stick.\n"
    "\n"
    "Runs as the logged-in desktop user. The stick must be writable by that user: install\n"
    "70-parvo-stick.rules into /usr/lib/udev/rules.d, then unplug the stick and plug it\n"
    "in again.\n"
    "\n"
    "Exit status: 0 when the window is closed or after --help or --version, 1 when there\n"
    "is no desktop session to show the window on, 64 for a wrong command line.\n";

// A wrong command line, as sysexits.h counts it.
constexpr int kUsageError = 64;

// Answers --help and --version before any display is needed. Returns the exit status,
// or -1 when the window is to be shown.
int HandleArguments(int argc, char** argv) {
    if (argc == 1) {
        return -1;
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

// Qt ends the process inside QApplication when it finds no display to show a window on;
// the tool says what it needs instead and ends with status 1.
void NoDesktopSession(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "parvo-update needs a desktop session to show its window: %s\n",
                     message.toLocal8Bit().constData());
        std::_Exit(1);
    }
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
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
    qInstallMessageHandler(NoDesktopSession);
    QApplication application(argc, argv);
    qInstallMessageHandler(nullptr);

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
                           : QFile::decodeName(QByteArray::fromStdString(sessionLog.folder()))});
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

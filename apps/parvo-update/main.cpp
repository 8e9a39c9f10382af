// parvo-update: the main window over the Linux adapters. No configuration, no stored
// setting; --version and --help are for packagers and the support desk.

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/orlimb_isp_dlg.h"
#include "embedded_resource_store.h"
#include "main_window.h"
#include "parvo_images.h"
#include "posix_file_system.h"
#include "sg_device_io.h"
#include "udev_disk_enumerator.h"
#include "udev_disk_monitor.h"

namespace {

constexpr char kUsage[] =
    "Usage: parvo-update [-h | --help | -V | --version]\n"
    "Updates the firmware of a Parvo USB flash stick.\n"
    "\n"
    "Runs as the logged-in desktop user. The stick must be writable by that user: install\n"
    "70-parvo-stick.rules into /usr/lib/udev/rules.d, then unplug the stick and plug it\n"
    "in again.\n";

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
    parvo::linux_platform::SgDeviceIo devices;
    parvo::EmbeddedResourceStore resources(parvo_images_table());
    parvo::PosixFileSystem files;
    parvo::qt::MainWindow window;
    parvo::COrlimbISPDlg dialog(parvo::Ports{disks, devices, resources, files, window});
    window.Attach(dialog);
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
    return application.exec();
}

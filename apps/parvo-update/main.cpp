// parvo-update: the main window over the Linux adapters. No configuration, no stored
// setting; --version and --help are for packagers.

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstring>
#include <memory>

#include "embedded_resource_store.h"
#include "main_window.h"
#include "parvo_images.h"
#include "posix_file_system.h"
#include "sg_device_io.h"
#include "udev_disk_enumerator.h"
#include "udev_disk_monitor.h"

namespace {

constexpr char kUsage[] =
    "Usage: parvo-update [--help | --version]\n"
    "Updates the firmware of a Parvo USB flash stick.\n"
    "\n"
    "Runs as the logged-in desktop user. The stick must be writable by that user: install\n"
    "70-parvo-stick.rules into /usr/lib/udev/rules.d, then unplug the stick and plug it\n"
    "in again.\n";

// Answers --help and --version before any display is needed. Returns the exit status,
// or -1 when the window is to be shown.
int HandleArguments(int argc, char** argv) {
    if (argc == 1) {
        return -1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("parvo-update %s\n", PARVO_VERSION);
        return 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int status = HandleArguments(argc, argv); status >= 0) {
        return status;
    }
    QApplication application(argc, argv);

    parvo::linux_platform::UdevDiskEnumerator disks;
    parvo::linux_platform::SgDeviceIo devices;
    parvo::EmbeddedResourceStore resources(parvo_images_table());
    parvo::PosixFileSystem files;
    parvo::qt::MainWindow window(disks, devices, resources, files);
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

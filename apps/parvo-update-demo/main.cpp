// parvo-update-demo: the update window over a simulated stick, with a bench window; or,
// with no display, one whole update run headless that ends in a picture of the window.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <string>

#include "app/orlimb_isp_dlg.h"
#include "bench_window.h"
#include "demo_options.h"
#include "embedded_resource_store.h"
#include "main_window.h"
#include "parvo_images.h"
#include "ports/device_change.h"
#include "posix_file_system.h"
#include "simulated_platform.h"

namespace {

using parvo::qt::MainWindow;
using parvo::qt::demo::DemoOptions;

using parvo::kDeviceArrival;
constexpr int kHeadlessTickMs = 50;
constexpr int kHeadlessLimitMs = 30000;
const char* const kNewerSample = "parvo-100.2.0.0.binx";

bool HasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The samples made at build time; an installed demo finds them beside its share folder.
QString SampleDirectory() {
    const QString built = QStringLiteral(PARVO_SAMPLE_DIR);
    if (QFileInfo(built).isDir()) {
        return built;
    }
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("../share/parvo-update/samples"));
}

// Prints each message box the run meets and dismisses it, as an operator would. A box
// means the update will not come: the tool refused the stick or the file.
void DismissBoxes(QObject* owner, const std::function<void()>& refused) {
    auto* poll = new QTimer(owner);
    QObject::connect(poll, &QTimer::timeout, [refused] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            std::printf("Message box: %s\n", qPrintable(box->text()));
            box->accept();
            refused();
        }
    });
    poll->start(20);
}

int RunHeadless(MainWindow& window, const parvo::COrlimbISPDlg& dialog, const DemoOptions& options,
                int tickMs) {
    const QString file = QDir(SampleDirectory()).filePath(QString::fromLatin1(kNewerSample));
    std::printf("Headless run on a simulated stick starting in %s code.\n",
                parvo::sim::CodeName(options.code));
    std::printf("Supervision ticks run every %d ms here instead of every 1000 ms.\n", tickMs);
    std::printf("Firmware file: %s\n", qPrintable(file));
    window.SetFileChooser([file] { return std::optional<std::string>(file.toStdString()); });
    const auto& state = dialog.state;
    int result = -1;
    DismissBoxes(&window, [&result] {
        if (result < 0) {
            result = 1;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
    });
    // Browse once the window runs, Update F/W as soon as the timer enables it, and stop at
    // the first result picture.
    QTimer::singleShot(0, &window, [&window] {
        window.findChild<QPushButton*>(QStringLiteral("browseButton"))->click();
    });
    bool pressed = false;
    QObject::connect(&window, &MainWindow::handlerFinished, &window, [&] {
        auto* update = window.findChild<QPushButton*>(QStringLiteral("updateButton"));
        if (!pressed && update->isEnabled()) {
            pressed = true;
            QTimer::singleShot(0, update, &QPushButton::click);
        }
        if (result < 0 && state.resultHoldTicks != 0 &&
            (state.statusPicture == parvo::PICTURE_PASS ||
             state.statusPicture == parvo::PICTURE_FAIL)) {
            result = state.statusPicture == parvo::PICTURE_PASS ? 0 : 1;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
    });
    QTimer::singleShot(kHeadlessLimitMs, qApp, &QCoreApplication::quit);
    QApplication::exec();

    std::printf("\nActivity log:\n%s", dialog.LogText().c_str());
    const QString png = QString::fromStdString(options.png);
    if (!window.grab().save(png, "PNG")) {
        std::printf("Cannot write %s\n", qPrintable(png));
        return 3;
    }
    std::printf("\nWindow saved to %s\n", qPrintable(QFileInfo(png).absoluteFilePath()));
    if (result < 0) {
        std::printf("No result within %d s.\n", kHeadlessLimitMs / 1000);
        return 2;
    }
    std::printf("Result: %s\n", result != 0 ? "no PASS" : "PASS");
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const DemoOptions options = parvo::qt::demo::ParseOptions(argc, argv);
    if (options.help) {
        std::fputs(parvo::qt::demo::Usage(), stdout);
        return 0;
    }
    if (!options.error.empty()) {
        std::fprintf(stderr, "parvo-update-demo: %s\n\n%s", options.error.c_str(),
                     parvo::qt::demo::Usage());
        return 64;
    }
    const bool headless = options.headless || !HasDisplay();
    if (headless) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);

    parvo::sim::SimulatedPlatform platform;
    parvo::qt::demo::BenchWindow::PrepareStick(platform.AddStick(options.code), 1);
    if (!options.faultCommand.empty()) {
        platform.InjectFault(options.faultCommand, options.faultKind, 1);
    }
    platform.TakeDeviceEvents();
    parvo::EmbeddedResourceStore resources(parvo_images_table());
    parvo::PosixFileSystem files;

    MainWindow window;
    parvo::COrlimbISPDlg dialog(parvo::Ports{platform, platform, resources, files, window});
    window.Attach(dialog);
    const int tickMs = options.tickMs > 0 ? options.tickMs : headless ? kHeadlessTickMs : 1000;
    window.SetTickInterval(std::chrono::milliseconds(tickMs));
    window.SetChooserDirectory(SampleDirectory());
    // The simulated machine queues its device changes; they reach the window after the
    // handler that caused them, as the desktop's notifications would.
    QObject::connect(
        &window, &MainWindow::handlerFinished, &window,
        [&] {
            for (const unsigned event : platform.TakeDeviceEvents()) {
                window.DeliverDeviceChange(event);
            }
        },
        Qt::QueuedConnection);
    window.Initialise();
    window.show();

    if (headless) {
        return RunHeadless(window, dialog, options, tickMs);
    }
    parvo::qt::demo::BenchWindow bench(platform,
                                       [&window] { window.DeliverDeviceChange(kDeviceArrival); });
    bench.move(window.frameGeometry().right() + 16, 0);
    bench.show();
    QObject::connect(&window, &QDialog::finished, &app, &QCoreApplication::quit);
    if (!options.screenshot.empty()) {
        // A look at the desktop once both windows are up, then the demo ends.
        QTimer::singleShot(1500, &app, [&] {
            const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(
                QString::fromStdString(options.screenshot), "PNG");
            std::printf("%s %s\n", saved ? "Screen saved to" : "Cannot write",
                        options.screenshot.c_str());
            QCoreApplication::exit(saved ? 0 : 3);
        });
    }
    return QApplication::exec();
}

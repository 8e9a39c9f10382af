// parvo-update-demo: the update window over a simulated stick, with a bench window; or,
// with no display, one whole update run headless that ends in a picture of the window. With
// --station, the same for the station's window over several simulated sticks.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "app/orlimb_isp_dlg.h"
#include "bench_window.h"
#include "demo_options.h"
#include "desktop_session.h"
#include "embedded_resource_store.h"
#include "history/run_recorder.h"
#include "host_name.h"
#include "main_window.h"
#include "parvo_images.h"
#include "ports/device_change.h"
#include "posix_file_system.h"
#include "qt_diagnostics.h"
#include "session_log.h"
#include "simulated_platform.h"
#include "sqlite_update_history.h"
#include "station_demo.h"
#include "stick_pace.h"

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

// An installed demo takes the samples installed beside it, even where the tree it was
// built in is still there; a demo run from the build tree takes those made at build time.
QString SampleDirectory() {
    const QString installed = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                              QStringLiteral("/../share/parvo-update/samples"));
    if (QFileInfo(installed).isDir()) {
        return installed;
    }
    return QStringLiteral(PARVO_SAMPLE_DIR);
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

// Saves what the screen shows of the window, once per step of a run: each new progress
// position or picture, and the wait for the restarting stick.
class FrameSaver {
  public:
    FrameSaver(QString folder, const MainWindow& window, const parvo::UpdaterState& state)
        : folder_(std::move(folder)), window_(window), state_(state) {
        QDir().mkpath(folder_);
    }
    // After each command: a frame when the bar or the picture has changed.
    void AfterCommand() {
        if (state_.progressPosition != shownProgress_ || state_.statusPicture != shownPicture_) {
            Save(QStringLiteral("progress-%1").arg(state_.progressPosition));
        }
    }
    void Save(const QString& what) {
        shownProgress_ = state_.progressPosition;
        shownPicture_ = state_.statusPicture;
        const QRect area = window_.frameGeometry();
        const QString path = QDir(folder_).filePath(
            QStringLiteral("frame-%1-%2.png").arg(++count_, 2, 10, QLatin1Char('0')).arg(what));
        const bool saved = QGuiApplication::primaryScreen()
                               ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                               .save(path, "PNG");
        std::printf("%s %s\n", saved ? "Frame saved to" : "Cannot write", qPrintable(path));
    }

  private:
    QString folder_;
    const MainWindow& window_;
    const parvo::UpdaterState& state_;
    int shownProgress_ = -1;
    int shownPicture_ = -1;
    int count_ = 0;
};

// One update from Browse to its result, by itself: headless, or on the display when frames
// are saved.
int RunByItself(MainWindow& window, const parvo::COrlimbISPDlg& dialog, const DemoOptions& options,
                int tickMs, FrameSaver* frames) {
    const QString file = QDir(SampleDirectory()).filePath(QString::fromLatin1(kNewerSample));
    std::printf("%s run on a simulated stick starting in %s code.\n",
                frames != nullptr ? "Unattended" : "Headless", parvo::sim::CodeName(options.code));
    if (tickMs != 1000) {
        std::printf("Supervision ticks run every %d ms here instead of every 1000 ms.\n", tickMs);
    }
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
            // A frame of the result as the screen shows it, once painted.
            QTimer::singleShot(frames != nullptr ? 300 : 0, qApp, [frames] {
                if (frames != nullptr) {
                    frames->Save(QStringLiteral("result"));
                }
                QCoreApplication::quit();
            });
        }
    });
    // The stick's restart and the countdown run between handlers: a frame now and then.
    QTimer restartFrames;
    if (frames != nullptr) {
        QObject::connect(&restartFrames, &QTimer::timeout, [&state, frames] {
            if (state.restartPending || state.autoUpdateCountdown != 0) {
                frames->Save(state.restartPending ? QStringLiteral("restart-wait")
                                                  : QStringLiteral("countdown"));
            }
        });
        restartFrames.start(500);
    }
    QTimer::singleShot(kHeadlessLimitMs, qApp, &QCoreApplication::quit);
    QApplication::exec();

    restartFrames.stop();
    std::printf("\nActivity log:\n%s", dialog.LogText().c_str());
    const QString png = QString::fromStdString(options.png);
    if (frames == nullptr && !window.grab().save(png, "PNG")) {
        std::printf("Cannot write %s\n", qPrintable(png));
        return 3;
    }
    if (frames == nullptr) {
        std::printf("\nWindow saved to %s\n", qPrintable(QFileInfo(png).absoluteFilePath()));
    }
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
    if (options.version && options.error.empty()) {
        std::printf("parvo-update-demo %s\n", PARVO_VERSION);
        return 0;
    }
    if (!options.error.empty()) {
        std::fprintf(stderr, "parvo-update-demo: %s\n\n%s", options.error.c_str(),
                     parvo::qt::demo::Usage());
        return 64;
    }
    const bool headless = options.headless || !HasDisplay();
    // The watchdog's figure is the real pace's, whether it is shown or not.
    const bool realPace = !headless || options.watchdog;
    const bool latency = options.latency.value_or(realPace);
    if (headless) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    parvo::qt::DesktopSessionWatch sessionWatch("parvo-update-demo");
    QApplication app(argc, argv);
    sessionWatch.End();

    if (options.stationSticks > 0) {
        parvo::qt::demo::StationRun run;
        run.firmware =
            QFile::encodeName(QDir(SampleDirectory()).filePath(QString::fromLatin1(kNewerSample)))
                .toStdString();
        run.sampleFolder = SampleDirectory();
        run.headless = headless;
        run.latency = latency;
        run.tickMs = options.tickMs > 0 ? options.tickMs : realPace ? 1000 : kHeadlessTickMs;
        return parvo::qt::demo::RunStationDemo(options, run);
    }

    parvo::sim::SimulatedPlatform platform;
    parvo::qt::demo::BenchWindow::PrepareStick(platform.AddStick(options.code), 1);
    if (!options.faultCommand.empty()) {
        platform.InjectFault(options.faultCommand, options.faultKind, 1);
    }
    platform.TakeDeviceEvents();
    parvo::EmbeddedResourceStore resources(parvo_images_table());
    parvo::PosixFileSystem files;
    // The demo's sessions are kept apart from the tool's, so that they do not push its
    // sessions out.
    parvo::SessionLog sessionLog(parvo::SessionLogFolder("parvo-update-demo"));

    parvo::qt::QtDiagnostics diagnostics;
    diagnostics.SetKeeper(
        [&sessionLog](std::string_view line) { sessionLog.AppendDiagnostic(line); });
    MainWindow window;
    window.SetKeptLog({[&sessionLog](std::string_view line) { sessionLog.Append(line); },
                       [&sessionLog] { return sessionLog.ShownText(); },
                       sessionLog.path().empty()
                           ? QString()
                           : QFile::decodeName(QByteArray::fromStdString(sessionLog.folder())),
                       [&sessionLog] { return sessionLog.DiagnosticsText(); }});
    const auto deliverDeviceChanges = [&] {
        for (const unsigned event : platform.TakeDeviceEvents()) {
            window.DeliverDeviceChange(event);
        }
    };
    std::optional<parvo::qt::demo::StickPace> pace;
    if (latency) {
        pace.emplace(platform, parvo::qt::demo::StickPace::Times{}, deliverDeviceChanges);
    }
    parvo::DeviceIo& devices = pace ? static_cast<parvo::DeviceIo&>(*pace) : platform;
    // The demo's update history is its own, beside its sessions, apart from the tool's.
    std::unique_ptr<parvo::UpdateHistory> history;
    if (sessionLog.path().empty()) {
        history = std::make_unique<parvo::NoUpdateHistory>();
    } else {
        history =
            std::make_unique<parvo::SqliteUpdateHistory>(sessionLog.folder() + "/history.sqlite3");
    }
    parvo::history::RunRecorder recorder(
        *history, {"parvo-update-demo", PARVO_VERSION, parvo::HostName()}, platform, devices,
        diagnostics, files, parvo::history::SystemClockMs);
    const std::size_t slash = sessionLog.path().rfind('/');
    recorder.SetSessionLog(slash == std::string::npos ? std::string()
                                                      : sessionLog.path().substr(slash + 1));
    parvo::COrlimbISPDlg dialog(parvo::Ports{recorder.disks(), recorder.devices(), resources, files,
                                             window, recorder.diagnostics()});
    recorder.Attach(dialog);
    window.Attach(recorder);
    if (!sessionLog.path().empty()) {
        window.SetHistory(history.get(),
                          QFile::decodeName(QByteArray::fromStdString(sessionLog.folder())));
    }
    const int tickMs = options.tickMs > 0 ? options.tickMs : headless ? kHeadlessTickMs : 1000;
    window.SetTickInterval(std::chrono::milliseconds(tickMs));
    window.SetChooserDirectory(SampleDirectory());
    // The simulated machine queues its device changes; they reach the window after the
    // handler that caused them, as the desktop's notifications would.
    QObject::connect(&window, &MainWindow::handlerFinished, &window, deliverDeviceChanges,
                     Qt::QueuedConnection);
    window.Initialise();
    window.show();

    if (!sessionLog.path().empty()) {
        std::printf("Activity log kept in %s\n", sessionLog.path().c_str());
    }
    if (headless) {
        return RunByItself(window, dialog, options, tickMs, nullptr);
    }
    if (!options.frames.empty()) {
        FrameSaver frames(QString::fromStdString(options.frames), window, dialog.state);
        if (pace) {
            pace->SetAfterCommand([&frames] { frames.AfterCommand(); });
        }
        return RunByItself(window, dialog, options, tickMs, &frames);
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

#include "station_demo.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QTableView>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "bench_faults.h"
#include "embedded_resource_store.h"
#include "gui_stall_watch.h"
#include "parvo_images.h"
#include "ports/device_change.h"
#include "posix_file_system.h"
#include "session_log.h"
#include "simulated_station.h"
#include "simulated_station_platform.h"
#include "station/station.h"
#include "station_bench_actions.h"
#include "station_bench_window.h"
#include "station_pace.h"
#include "station_row_model.h"
#include "station_window.h"
#include "stick_sessions.h"

namespace parvo::qt::demo {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kHeadlessLimit{30000};
constexpr milliseconds kWatchdogLimit{120000};
constexpr int kPollMs = 10;

// The simulated sticks' device changes to the station, as udev's would come, from
// whichever thread caused them; cut off before the station goes.
class EventRelay {
  public:
    EventRelay(sim::SimulatedStation& sticks, station::Station& station)
        : sticks_(sticks), station_(&station) {
        sticks_.SetEventCallback([this] { Deliver(); });
    }
    ~EventRelay() { Cut(); }
    EventRelay(const EventRelay&) = delete;
    EventRelay& operator=(const EventRelay&) = delete;

    void Deliver() {
        std::lock_guard lock(mutex_);
        if (station_ != nullptr) {
            for (const auto& [event, port] : sticks_.TakeDeviceEvents()) {
                station_->DeviceChanged(event, port);
            }
        }
    }
    // A stick put in, which the simulated machine does not queue.
    void Arrival(const std::string& port) {
        std::lock_guard lock(mutex_);
        if (station_ != nullptr) {
            station_->DeviceChanged(kDeviceArrival, port);
        }
    }
    // A callback already under way finds no station.
    void Cut() {
        sticks_.SetEventCallback({});
        std::lock_guard lock(mutex_);
        station_ = nullptr;
    }

  private:
    sim::SimulatedStation& sticks_;
    std::mutex mutex_;  // guards station_
    station::Station* station_;
};

const char* CountWord(int count) {
    static const char* const words[] = {
        "no",   "one", "two",    "three",  "four",     "five",     "six",     "seven",  "eight",
        "nine", "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen"};
    return count >= 0 && count <= kMaxStationSticks ? words[count] : "many";
}

// Every port's stick has its result, and each that passed has been read again in its new
// code, as the station proves a PASS.
bool AllEnded(const std::vector<StickRow>& rows, std::size_t count) {
    if (rows.size() < count) {
        return false;
    }
    for (const StickRow& row : rows) {
        if (row.result == Result::None || (row.result == Result::Pass && row.ef64After.empty())) {
            return false;
        }
    }
    return true;
}

// Prints each row's result against what was expected of it; true when all are as expected.
bool ReportRows(const std::vector<StickRow>& rows, const std::string& failingPort) {
    bool expected = true;
    for (const StickRow& row : rows) {
        const Result wanted = row.port == failingPort ? Result::Fail : Result::Pass;
        const bool met = row.result == wanted;
        expected = expected && met;
        std::string line = row.port + "  " + row.serial + "  " +
                           std::string(row.result == Result::None ? std::string_view("no result")
                                                                  : ResultText(row.result));
        if (!row.PlanLine().empty()) {
            line += "  " + row.PlanLine();
        }
        if (!row.ef64After.empty()) {
            line += ", now " + row.ef64After;
        }
        if (!row.reason.empty()) {
            line += "  " + row.reason;
        }
        if (!met) {
            line += std::string("  (expected ") + std::string(ResultText(wanted)) + ")";
        }
        std::printf("%s\n", line.c_str());
    }
    return expected;
}

QString SummaryText(const StationWindow& window) {
    const auto* summary = window.findChild<QLabel*>(QStringLiteral("summaryLabel"));
    return summary != nullptr ? summary->text() : QString();
}

// Calls `ended` once every row has ended, or with false once `limit` has passed; `started`
// once the first stick is under way.
void WatchRows(StationWindow& window, std::size_t count, milliseconds limit,
               std::function<void()> started, std::function<void(bool)> ended) {
    auto* poll = new QTimer(&window);
    auto begun = std::make_shared<bool>(false);
    QObject::connect(
        poll, &QTimer::timeout, &window, [&window, poll, count, begun, started, ended] {
            const std::vector<StickRow>& rows = window.ShownRows();
            if (!*begun && std::any_of(rows.begin(), rows.end(),
                                       [](const StickRow& row) { return row.underWay; })) {
                *begun = true;
                started();
            }
            if (AllEnded(rows, count)) {
                poll->stop();
                ended(true);
            }
        });
    poll->start(kPollMs);
    QTimer::singleShot(limit, poll, [poll, ended] {
        if (poll->isActive()) {
            poll->stop();
            ended(false);
        }
    });
}

// Offscreen, the screen is small and the window fits it: as wide as a desktop's screen
// would have it, every column shown with room for a reason, for the picture and for the
// watchdog, which is to time the painting of the window the operator sees.
void WidenOffscreen(StationWindow& window) {
    const auto* table = window.findChild<QTableView*>(QStringLiteral("stickTable"));
    if (table == nullptr) {
        return;
    }
    int wanted =
        window.width() - table->viewport()->width() + window.fontMetrics().averageCharWidth() * 48;
    for (int column = 0; column < kStationColumnCount; ++column) {
        wanted += column == kNotesColumn ? 0 : table->horizontalHeader()->sectionSize(column);
    }
    window.resize(std::max(window.width(), wanted), window.height());
}

// The bench to the right of the window where the screen has room, else beneath it, else
// over its right side: always where the operator sees it.
void PlaceBeside(QWidget& bench, const QWidget& window) {
    bench.adjustSize();
    const QRect frame = window.frameGeometry();
    const QScreen* screen = window.screen();
    const QRect room = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    const QSize size = bench.frameGeometry().size();
    if (frame.right() + 16 + size.width() <= room.right()) {
        bench.move(frame.right() + 16, frame.top());
    } else if (frame.bottom() + 16 + size.height() <= room.bottom()) {
        bench.move(std::max(room.left(), std::min(frame.left(), room.right() - size.width())),
                   frame.bottom() + 16);
    } else {
        bench.move(std::max(room.left(), room.right() - size.width()),
                   std::max(room.top(), room.bottom() - size.height()));
    }
}

// The port whose row the picture shows in detail: the first that failed, or the first.
std::string PortToShow(const std::vector<StickRow>& rows) {
    for (const StickRow& row : rows) {
        if (row.result == Result::Fail) {
            return row.port;
        }
    }
    return rows.empty() ? std::string() : rows.front().port;
}

}  // namespace

int RunStationDemo(const DemoOptions& options, const StationRun& run) {
    const int count = options.stationSticks;
    sim::SimulatedStation sticks;
    for (int i = 1; i <= count; ++i) {
        const std::string port = sticks.AddStick("1-1." + std::to_string(i), options.code);
        PrepareBenchStick(sticks.platform(port).stick(), 1);
    }
    const std::vector<std::string> ports = sticks.Ports();
    std::string failingPort;
    if (!options.faultCommand.empty()) {
        failingPort = ports.back();
        sticks.platform(failingPort).InjectFault(options.faultCommand, options.faultKind, 1);
    }
    sticks.TakeDeviceEvents();  // the setting up is no news

    EmbeddedResourceStore resources(parvo_images_table());
    // The demo's sessions, apart from the tool's, one per stick's visit.
    StickSessions sessions(SessionLogFolder("parvo-update-demo"), SessionLog::Limits{});
    station_app::SimulatedStationPlatform simulated(
        sticks, resources, [] { return std::make_unique<PosixFileSystem>(); },
        [&sessions](std::string_view port) { return sessions.Open(port); });
    std::optional<PacedStationPlatform> paced;
    // The pace's timers, on this thread; gone before the pace is.
    QObject timers;
    if (run.latency) {
        paced.emplace(simulated, sticks, StickPace::Times{},
                      [&timers](milliseconds after, std::function<void()> then) {
                          QMetaObject::invokeMethod(
                              &timers,
                              [&timers, after, then = std::move(then)] {
                                  QTimer::singleShot(after, &timers, then);
                              },
                              Qt::QueuedConnection);
                      });
    }
    StationPlatform& platform = paced ? static_cast<StationPlatform&>(*paced) : simulated;

    station::StationOptions stationOptions;
    stationOptions.firmwarePath = run.firmware;
    stationOptions.tick = milliseconds(run.tickMs);
    // Unattended, every stick is updated once checked; at the window, the operator chooses.
    stationOptions.autoUpdate = run.headless || options.watchdog;

    StationWindow window(run.firmware);
    auto station = std::make_unique<station::Station>(platform, window, stationOptions);
    EventRelay relay(sticks, *station);
    StationBench bench(sticks, paced ? &*paced : nullptr,
                       [&relay](const std::string& port) { relay.Arrival(port); });
    window.Attach(*station);
    window.ShowAutoUpdate(stationOptions.autoUpdate);
    window.SetChooserDirectory(run.sampleFolder);
    if (!sessions.folder().empty()) {
        window.SetLogFolder(QFile::decodeName(QByteArray::fromStdString(sessions.folder())));
        std::printf("Activity logs kept in %s\n", sessions.folder().c_str());
    }
    station->Start();
    window.show();
    if (run.headless) {
        WidenOffscreen(window);
    }

    std::printf("Station of %d simulated stick%s on hub 1-1, starting in %s code%s.\n", count,
                count == 1 ? "" : "s", sim::CodeName(options.code),
                run.latency ? ", at a real stick's pace" : "");
    std::printf("Firmware file: %s\n", run.firmware.c_str());
    if (!failingPort.empty()) {
        std::printf("Fault: %s, %s, on %s\n", options.faultCommand.c_str(),
                    FaultKindText(options.faultKind), failingPort.c_str());
    }

    int status = 0;
    std::unique_ptr<StationBenchWindow> benchWindow;
    std::optional<GuiStallWatch> watch;
    if (options.watchdog) {
        watch.emplace();
        // The bench is part of the demo the operator sees: its refreshes count too.
        benchWindow = std::make_unique<StationBenchWindow>(sticks, bench);
        PlaceBeside(*benchWindow, window);
        benchWindow->show();
        WatchRows(
            window, ports.size(), kWatchdogLimit, [&watch] { watch->Start(); },
            [&](bool ended) {
                watch->Stop();
                if (!ended) {
                    std::printf("Not every stick ended within %lld s.\n",
                                static_cast<long long>(kWatchdogLimit.count() / 1000));
                    status = 2;
                } else {
                    status = ReportRows(window.ShownRows(), failingPort) ? 0 : 1;
                }
                std::printf("%s\n", qPrintable(SummaryText(window)));
                std::printf(
                    "station window: longest GUI-thread stall %.1f ms over %.1f s of a "
                    "%s-stick update (target \u2264 16 ms)\n",
                    static_cast<double>(watch->Longest().count()) / 1000.0,
                    static_cast<double>(watch->Span().count()) / 1000.0, CountWord(count));
                // On a busy machine a stall is mostly the wait for a processor: the
                // kernel's account of the thread tells the two apart.
                if (watch->KnowsQueuedTime()) {
                    std::printf(
                        "  in that stall: %.1f ms of the thread's own work, %.1f ms queued for "
                        "a processor held by other threads or programs; the longest stall of the "
                        "thread's own making: %.1f ms\n",
                        static_cast<double>(watch->LongestWork().count()) / 1000.0,
                        static_cast<double>(watch->LongestQueued().count()) / 1000.0,
                        static_cast<double>(watch->LongestOwn().count()) / 1000.0);
                } else {
                    std::printf("  in that stall: %.1f ms of the thread's own work\n",
                                static_cast<double>(watch->LongestWork().count()) / 1000.0);
                }
                QCoreApplication::quit();
            });
        QApplication::exec();
    } else if (run.headless) {
        WatchRows(
            window, ports.size(), kHeadlessLimit, [] {},
            [&](bool ended) {
                std::printf("\n");
                const bool expected = ReportRows(window.ShownRows(), failingPort);
                status = !ended ? 2 : expected ? 0 : 1;
                window.SelectPort(PortToShow(window.ShownRows()));
                // The selection's details are laid out before the picture is taken.
                QTimer::singleShot(0, &window, [&, ended] {
                    const QString png = QString::fromStdString(options.png);
                    std::printf("%s\n", qPrintable(SummaryText(window)));
                    if (!window.Grab().save(png, "PNG")) {
                        std::printf("Cannot write %s\n", qPrintable(png));
                        status = 3;
                    } else {
                        std::printf("Window saved to %s\n",
                                    qPrintable(QFileInfo(png).absoluteFilePath()));
                    }
                    if (!ended) {
                        std::printf("Not every stick ended within %lld s.\n",
                                    static_cast<long long>(kHeadlessLimit.count() / 1000));
                    }
                    QCoreApplication::quit();
                });
            });
        QApplication::exec();
    } else {
        benchWindow = std::make_unique<StationBenchWindow>(sticks, bench);
        benchWindow->setAttribute(Qt::WA_QuitOnClose, false);
        PlaceBeside(*benchWindow, window);
        benchWindow->show();
        if (!options.screenshot.empty()) {
            // A look at the desktop once both windows are up, then the demo ends.
            QTimer::singleShot(1500, &window, [&] {
                const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(
                    QString::fromStdString(options.screenshot), "PNG");
                std::printf("%s %s\n", saved ? "Screen saved to" : "Cannot write",
                            options.screenshot.c_str());
                status = saved ? 0 : 3;
                QCoreApplication::quit();
            });
        }
        const int loop = QApplication::exec();
        status = options.screenshot.empty() ? loop : status;
    }

    // The station goes before the window, and nothing tells it of a stick once it is gone.
    benchWindow.reset();
    relay.Cut();
    station.reset();
    return status;
}

}  // namespace parvo::qt::demo

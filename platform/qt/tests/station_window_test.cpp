// The station's window over a fake station: rows reported from the engines' threads, the
// operator's commands, and what the window asks before it acts.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "station_row_delegate.h"
#include "station_row_model.h"
#include "station_window.h"
#include "window_fixture.h"

namespace parvo::qt::test {
namespace {

// Records each command as a line, and that it came on the window's thread.
class FakeCommands : public StationCommands {
  public:
    // Each command is recorded as one line, in arrival order; tests compare the whole vector.
    std::vector<std::string> calls;
    // Whatever Rows() returns. The fixture fills this before Attach.
    std::vector<StickRow> rows;
    // The answer AnyUnderWay gives. The closing test changes it between attempts.
    bool underWay = false;

    void UpdateAllReady() override { Record("UpdateAllReady"); }
    void SetAutoUpdate(bool on) override { Record(on ? "SetAutoUpdate on" : "SetAutoUpdate off"); }
    void Retry(std::string_view port) override { Record("Retry " + std::string(port)); }
    void ConfirmDowngrade(std::string_view port) override {
        Record("ConfirmDowngrade " + std::string(port));
    }
    void SetPortName(std::string_view port, std::string_view name) override {
        Record("SetPortName " + std::string(port) + " '" + std::string(name) + "'");
    }
    void SetFirmware(std::string_view path) override { Record("SetFirmware " + std::string(path)); }
    std::vector<StickRow> Rows() const override { return rows; }
    bool AnyUnderWay() const override { return underWay; }

  private:
    void Record(std::string call) {
        // Every command must arrive on the application's thread. The failure message names the
        // offending call.
        EXPECT_EQ(QThread::currentThread(), qApp->thread()) << call;
        calls.push_back(std::move(call));
    }
};

// A checked stick that an update would take from 100.1.0.0 to 100.2.0.0.
StickRow ReadyStick(const std::string& port) {
    StickRow row;
    row.port = port;
    // As the engines number them: a visit of its own for each port's stick.
    row.visit = std::hash<std::string>{}(port) | 1;
    row.present = true;
    row.serial = "PARVO-" + port;
    row.code = "application";
    row.fileVersion = "100.2.0.0";
    row.ef64Before = "100.1.0.0";
    row.ef32Before = "3.1.0.0";
    row.plan = Plan::Upgrade;
    row.phase = Phase::Ready;
    row.logPath = "/var/log/parvo/" + port + ".log";
    return row;
}

StickRow FailedStick(const std::string& port, const std::string& reason) {
    // Starts from a ready stick and ends one finished run as a failure. Its progress of 420 is
    // partway through a run.
    StickRow row = ReadyStick(port);
    row.phase = Phase::Done;
    row.result = Result::Fail;
    row.reason = reason;
    row.runs = 1;
    row.progress = 420;
    row.elapsed = std::chrono::seconds(75);
    return row;
}

StickRow DowngradeStick(const std::string& port) {
    StickRow row = ReadyStick(port);
    row.ef64Before = "100.3.0.0";
    row.plan = Plan::Downgrade;
    row.needsConfirmation = true;
    row.status = "The file is older than the stick's firmware: confirm the downgrade.";
    return row;
}

void Settle() {
    // Posted events are delivered first, so reports queued by RowChanged are applied before the
    // remaining work is processed.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Wraps a shown StationWindow attached to a FakeCommands that is preloaded with rows.
struct StationFixture {
    FakeCommands commands;
    StationWindow window{"/srv/parvo/firmware-100.2.binx"};
    QTableView* table = nullptr;

    // The rows must be in place before Attach. The table is then found by its object name.
    explicit StationFixture(std::vector<StickRow> rows = {}) {
        commands.rows = std::move(rows);
        window.Attach(commands);
        window.show();
        table = window.findChild<QTableView*>("stickTable");
    }

    void Report(const StickRow& row, unsigned changes) {
        // Called on the test's thread, followed by Settle, so the row has been applied by the time
        // Report returns.
        window.RowChanged(row, changes);
        Settle();
    }
    // Gives the port's index in ShownRows. Cell uses that index as the model row, which assumes
    // the two orders match.
    int RowOf(const std::string& port) const {
        const auto& rows = window.ShownRows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].port == port) {
                return static_cast<int>(i);
            }
        }
        // A missing port is recorded as a failure, and 0 is returned so the test can go on without
        // crashing.
        ADD_FAILURE() << "no row for " << port;
        return 0;
    }
    QVariant Cell(const std::string& port, int column, int role = Qt::DisplayRole) const {
        return table->model()->index(RowOf(port), column).data(role);
    }
    template <typename T>
    T* Control(const char* name) const {
        return window.findChild<T*>(QString::fromLatin1(name));
    }
    QString Summary() const { return Control<QLabel>("summaryLabel")->text(); }
};

// Right-clicks the port's row and chooses `item`; returns the menu's items, "(off)" after
// a disabled one.
QStringList ChooseFromRowMenu(StationFixture& f, const std::string& port, const QString& item) {
    QStringList items;
    // As with the window menu, the timer is armed before the event is sent, so it acts on the
    // popup the event opens.
    QTimer::singleShot(20, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            // Separators are left out of the returned list.
            if (action->isSeparator()) {
                continue;
            }
            items << action->text() + (action->isEnabled() ? "" : " (off)");
            // Only an enabled item with the exact text is chosen. Anything else just closes the
            // menu, so an empty item lists the menu without acting on it.
            if (action->text() == item && action->isEnabled()) {
                chosen = action;
            }
        }
        if (chosen != nullptr) {
            menu->setActiveAction(chosen);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            menu->close();
        }
    });
    // Aims at the centre of the port's cell in column 1.
    const QPoint at = f.table->visualRect(f.table->model()->index(f.RowOf(port), 1)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, f.table->viewport()->mapToGlobal(at));
    // The event goes to the viewport, which receives mouse events for the table's cells.
    QApplication::sendEvent(f.table->viewport(), &event);
    return items;
}

// Registered as the handler for file URLs, it records each URL instead of opening it. Q_OBJECT
// needs the .moc include at the end of the file.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> opened;
  public slots:
    void Open(const QUrl& url) { opened << url; }
};

TEST(StationWindow, ReportsFromManyThreadsReachTheirOwnRowsOnTheWindowsThread) {
    StationFixture f;
    // Twelve ports put 1-1.10 after 1-1.9, so the ordering check tells numeric order from plain
    // string order.
    constexpr int kPorts = 12;
    std::vector<std::thread> engines;
    for (int n = 1; n <= kPorts; ++n) {
        // Each thread holds the window by reference and its own port number by value, and reports
        // straight from that thread.
        engines.emplace_back([&window = f.window, n] {
            StickRow row = ReadyStick("1-1." + std::to_string(n));
            row.phase = Phase::Checking;
            row.plan = Plan::Unknown;
            if (n == 3) {
                row.name = "Bench 3";
            }
            window.RowChanged(row, kRowFound);
            row.phase = Phase::Ready;
            row.plan = Plan::Upgrade;
            window.RowChanged(row, kRowPhase | kRowVersions);
            row.runs = 1;
            row.underWay = true;
            // Odd ports fail at 600; each figure is followed by a late, smaller one.
            const int end = n % 2 == 0 ? 1000 : 600;
            for (int progress = 0; progress <= end; progress += 50) {
                row.phase = Phase::Programming;
                row.progress = progress;
                window.RowChanged(row, kRowProgress);
                // The later, smaller figure is clamped at 0, so the first pair reports 0 twice.
                row.progress = std::max(0, progress - 30);
                window.RowChanged(row, kRowProgress);
            }
            row.underWay = false;
            row.phase = Phase::Done;
            row.result = n % 2 == 0 ? Result::Pass : Result::Fail;
            row.reason = n % 2 == 0 ? "" : "EF64 checksum mismatch on " + row.port;
            row.ef64After = n % 2 == 0 ? "100.2.0.0" : "";
            // The final report flags both the result and the phase.
            window.RowChanged(row, kRowResult | kRowPhase);
        });
    }
    for (std::thread& engine : engines) {
        engine.join();  // would hang if a report waited for the window's thread
    }
    // Before Settle the model must still be empty. A report from another thread may only queue
    // work, never change the model directly.
    EXPECT_EQ(f.table->model()->rowCount(), 0) << "a report was shown off the window's thread";

    // Settle applies every queued report.
    Settle();
    std::vector<std::string> ports;
    for (const StickRow& row : f.window.ShownRows()) {
        ports.push_back(row.port);
    }
    std::vector<std::string> expected;
    for (int n = 1; n <= kPorts; ++n) {
        expected.push_back("1-1." + std::to_string(n));
    }
    EXPECT_EQ(ports, expected) << "port order: 1-1.10 after 1-1.9";

    for (int n = 1; n <= kPorts; ++n) {
        SCOPED_TRACE(n);
        const std::string port = "1-1." + std::to_string(n);
        const bool pass = n % 2 == 0;
        EXPECT_EQ(f.Cell(port, kPortColumn).toString(),
                  n == 3 ? QString("Bench 3") : QString::fromStdString(port));
        EXPECT_EQ(f.Cell(port, kPortColumn, Qt::ToolTipRole).toString(),
                  QString::fromStdString("USB port " + port));
        EXPECT_EQ(f.Cell(port, kSerialColumn).toString(), QString::fromStdString("PARVO-" + port));
        EXPECT_EQ(f.Cell(port, kPlanColumn).toString(),
                  QString::fromUtf8("100.1.0.0 \u2192 100.2.0.0 (upgrade)\ndone"));
        EXPECT_EQ(f.Cell(port, kEf64Column).toString(),
                  pass ? QString::fromUtf8("100.1.0.0 \u2192 100.2.0.0") : QString("100.1.0.0"));
        EXPECT_EQ(f.Cell(port, kProgressColumn, kProgressRole).toInt(), pass ? 1000 : 600);
        EXPECT_EQ(f.Cell(port, kResultColumn).toString(), pass ? "PASS" : "FAIL");
        EXPECT_EQ(f.Cell(port, kNotesColumn).toString(),
                  pass ? QString() : QString::fromStdString("EF64 checksum mismatch on " + port));
    }
    EXPECT_EQ(f.Summary(),
              QString::fromUtf8("6 PASS \u00b7 6 FAIL \u00b7 0 waiting \u00b7 0 in progress"));
}

// Each step's reports are all made before one Settle, so the window may merge them. Worked cases:
// 900 then 650 in run 1 keeps 900, while 800 in run 2 then 50 in run 3 shows 50, because a higher
// run count starts again.
TEST(StationWindow, ProgressNeverGoesBackWithinARunAndStartsAgainWithANewRunOrStick) {
    struct Report {
        int progress;
        int runs;
        unsigned changes;
        Phase phase = Phase::Programming;
    };
    // Each step's reports arrive together, before the window's thread runs; then the bar
    // must show `shown` (-1: no bar).
    const struct {
        const char* what;
        std::vector<Report> reports;
        int shown;
    } steps[] = {
        {"a stick arrives", {{0, 0, kRowFound, Phase::Ready}}, 0},
        {"the first run", {{400, 1, kRowProgress}}, 400},
        {"a late smaller figure", {{350, 1, kRowProgress}}, 400},
        {"on with the run", {{700, 1, kRowProgress}}, 700},
        {"two merged, the smaller last", {{900, 1, kRowProgress}, {650, 1, kRowProgress}}, 900},
        {"the phase alone", {{0, 1, kRowPhase, Phase::Verifying}}, 900},
        {"a retry is a new run", {{100, 2, kRowProgress}}, 100},
        {"merged across runs", {{800, 2, kRowProgress}, {50, 3, kRowProgress}}, 50},
        {"the stick leaves", {{0, 3, kRowLeft, Phase::Empty}}, -1},
        {"another stick", {{0, 3, kRowFound, Phase::Ready}}, 0},
        {"left and back in one go",
         {{600, 3, kRowProgress}, {0, 3, kRowLeft, Phase::Empty}, {0, 3, kRowFound, Phase::Ready}},
         0},
    };
    // One row is reused throughout. Each report overwrites its progress, run count and phase;
    // everything else keeps the ready stick's values.
    StationFixture f;
    StickRow row = ReadyStick("2-1");
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        for (const Report& report : step.reports) {
            row.progress = report.progress;
            row.runs = report.runs;
            row.phase = report.phase;
            // The stick counts as present unless its phase is Empty.
            row.present = report.phase != Phase::Empty;
            f.window.RowChanged(row, report.changes);
        }
        Settle();
        const QVariant shown = f.Cell("2-1", kProgressColumn, kProgressRole);
        if (step.shown < 0) {
            // Once the stick has left, the cell must have no progress value at all, rather than
            // showing 0.
            EXPECT_FALSE(shown.isValid());
        } else {
            EXPECT_EQ(shown.toInt(), step.shown);
        }
    }
}

TEST(StationWindow, AReportRedrawsOnlyItsOwnRowAndButtonsStayWithTheirPorts) {
    StationFixture f({ReadyStick("1-1.1"), FailedStick("1-1.3", "verify failed"),
                      ReadyStick("1-1.4"), DowngradeStick("1-1.5")});
    f.Control<QTimer>("elapsedClock")->stop();  // its ticks redraw clocks on their own
    // These spies catch any kind of redraw, so the test can check that updates are narrow.
    QSignalSpy changed(f.table->model(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(f.table->model(), &QAbstractItemModel::modelReset);
    QSignalSpy layout(f.table->model(), &QAbstractItemModel::layoutChanged);
    QSignalSpy inserted(f.table->model(), &QAbstractItemModel::rowsInserted);

    StickRow busy = ReadyStick("1-1.4");
    busy.runs = 1;
    busy.underWay = true;
    busy.phase = Phase::Programming;
    busy.progress = 250;
    // 1-1.4 is the third of the four sorted ports, so every change below must name model row 2.
    f.Report(busy, kRowPhase | kRowProgress);
    busy.progress = 300;
    busy.elapsed = std::chrono::seconds(2);
    f.Report(busy, kRowProgress);
    // Two settled reports must give exactly two dataChanged signals, with no extra whole-table
    // refresh.
    ASSERT_EQ(changed.count(), 2);
    for (const QList<QVariant>& signal : changed) {
        const auto from = signal.at(0).toModelIndex();
        const auto to = signal.at(1).toModelIndex();
        EXPECT_EQ(from.row(), 2);
        EXPECT_EQ(to.row(), 2);
    }
    // A progress report redraws the bar and the clock, not the row's texts.
    EXPECT_EQ(changed.at(1).at(0).toModelIndex().column(), kProgressColumn);
    EXPECT_EQ(changed.at(1).at(1).toModelIndex().column(), kElapsedColumn);

    // A new port between two others: one row inserted, and each row's button stays on it.
    f.Report(ReadyStick("1-1.2"), kRowFound);
    // Adding a row must not reset or lay out the table again. Either would rebuild the table
    // instead of inserting one row.
    EXPECT_EQ(reset.count() + layout.count(), 0);
    ASSERT_EQ(inserted.count(), 1);
    // rowsInserted carries the parent, then the first row: 1-1.2 lands at row 1, between 1-1.1 and
    // 1-1.3.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 1);
    for (const std::string port : {"1-1.3", "1-1.5"}) {
        // Looks up the action-column widget at each port's new row. Its button's name must still
        // be that port's, so buttons moved with their rows.
        QWidget* cell = f.table->indexWidget(f.table->model()->index(f.RowOf(port), kActionColumn));
        ASSERT_NE(cell, nullptr);
        auto* button = cell->findChild<QPushButton*>();
        EXPECT_EQ(button->objectName(), QString::fromStdString("actionButton:" + port));
        EXPECT_TRUE(button->isVisibleTo(&f.window));
    }
    // A failed stick offers Retry, a downgrade offers Confirm downgrade, and the ready stick's
    // button is hidden.
    EXPECT_EQ(f.Control<QPushButton>("actionButton:1-1.3")->text(), "Retry");
    EXPECT_EQ(f.Control<QPushButton>("actionButton:1-1.5")->text(), "Confirm downgrade");
    EXPECT_FALSE(f.Control<QPushButton>("actionButton:1-1.2")->isVisibleTo(&f.window));
}

TEST(StationWindow, RowCommandsReachTheStationForTheirOwnPort) {
    // Through the row's menu, its button or the detail pane; the box answered as given.
    enum class Via { Menu, RowButton, Detail };
    enum class Answer { None, Yes, No, Escape, Name };
    // The item field changes meaning with the route: the menu text for Menu, the button's object
    // name for Detail, and unused for RowButton.
    const struct {
        const char* what;
        Via via;
        std::string port;
        const char* item;
        Answer answer;
        std::vector<std::string> calls;
    } cases[] = {
        {"retry from the menu", Via::Menu, "1-1.2", kRetryItemText, Answer::None, {"Retry 1-1.2"}},
        {"retry from the row", Via::RowButton, "1-1.2", "", Answer::None, {"Retry 1-1.2"}},
        {"retry from the pane",
         Via::Detail,
         "1-1.2",
         "detailRetryButton",
         Answer::None,
         {"Retry 1-1.2"}},
        {"downgrade confirmed",
         Via::Menu,
         "1-1.4",
         kConfirmDowngradeItemText,
         Answer::Yes,
         {"ConfirmDowngrade 1-1.4"}},
        {"downgrade refused", Via::RowButton, "1-1.4", "", Answer::No, {}},
        {"downgrade box escaped", Via::Detail, "1-1.4", "detailConfirmButton", Answer::Escape, {}},
        {"named",
         Via::Menu,
         "1-1.3",
         kNamePortItemText,
         Answer::Name,
         {"SetPortName 1-1.3 'Left bench 3'"}},
        {"named from the pane",
         Via::Detail,
         "1-1.3",
         "detailNameButton",
         Answer::Name,
         {"SetPortName 1-1.3 'Left bench 3'"}},
        {"no retry for a stick that did not fail",
         Via::Menu,
         "1-1.3",
         kRetryItemText,
         Answer::None,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Naming 1-1.4 "Bench 4" checks that the downgrade question uses the name along with the
        // port.
        StickRow named = DowngradeStick("1-1.4");
        named.name = "Bench 4";
        StationFixture f(
            {FailedStick("1-1.2", "no answer after the restart"), ReadyStick("1-1.3"), named});
        // Selecting the port first points the detail pane's buttons at that row.
        f.window.SelectPort(c.port);
        const auto trigger = [&] {
            if (c.via == Via::Menu) {
                ChooseFromRowMenu(f, c.port, QString::fromUtf8(c.item));
            } else if (c.via == Via::RowButton) {
                f.Control<QPushButton>(("actionButton:" + c.port).c_str())->click();
            } else {
                f.Control<QPushButton>(c.item)->click();
            }
        };
        QString question;
        if (c.answer == Answer::None) {
            // Without an expected answer no dialog should open, so the trigger runs on its own.
            trigger();
        } else {
            WithModal(trigger, [&](QWidget* modal) {
                if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                    question = box->text() + "\n" + box->informativeText();
                    if (c.answer == Answer::Escape) {
                        QTest::keyClick(box, Qt::Key_Escape);
                    } else {
                        box->button(c.answer == Answer::Yes ? QMessageBox::Yes : QMessageBox::No)
                            ->click();
                    }
                } else if (auto* dialog = qobject_cast<QInputDialog*>(modal)) {
                    // 1-1.3 has no name, so the dialog starts empty. The entered name has extra
                    // spaces; the recorded call shows it trimmed.
                    EXPECT_EQ(dialog->textValue(), "");
                    dialog->setTextValue("  Left bench 3 ");
                    dialog->accept();
                } else {
                    ADD_FAILURE() << "unexpected " << modal->metaObject()->className();
                    modal->close();
                }
            });
        }
        // A refused or escaped box sends nothing. Retry on the ready 1-1.3 is disabled in the
        // menu, so the menu closes and nothing is sent.
        EXPECT_EQ(f.commands.calls, c.calls);
        if (c.answer == Answer::Yes || c.answer == Answer::No || c.answer == Answer::Escape) {
            EXPECT_EQ(question, QString::fromUtf8("Write the older firmware to the stick on Bench "
                                                  "4 (port 1-1.4)?\n100.3.0.0 \u2192 100.2.0.0 "
                                                  "(downgrade)\nThe file holds an older EF64 "
                                                  "firmware than the stick has now."));
        }
    }
}

TEST(StationWindow, RowMenuOffersOnlyWhatTheRowAllows) {
    StationFixture f({FailedStick("1-1.2", "verify failed"), DowngradeStick("1-1.4")});
    StickRow noLog = ReadyStick("1-1.5");
    // Without a log path, "Open session log" is disabled for that row.
    noLog.logPath.clear();
    f.Report(noLog, kRowFound);
    const QString name = QString::fromUtf8(kNamePortItemText);
    // "Update history…" is disabled on every row here.
    const QString history = QString::fromUtf8("Update history\u2026 (off)");
    EXPECT_EQ(ChooseFromRowMenu(f, "1-1.2", QString()),
              (QStringList{name, "Retry", "Confirm downgrade (off)", "Open session log", history}));
    EXPECT_EQ(ChooseFromRowMenu(f, "1-1.4", QString()),
              (QStringList{name, "Retry (off)", "Confirm downgrade", "Open session log", history}));
    EXPECT_EQ(ChooseFromRowMenu(f, "1-1.5", QString()),
              (QStringList{name, "Retry (off)", "Confirm downgrade (off)", "Open session log (off)",
                           history}));

    UrlCatcher catcher;
    // Redirects file URLs to the catcher. It is unset right after, so later tests are unaffected.
    QDesktopServices::setUrlHandler("file", &catcher, "Open");
    ChooseFromRowMenu(f, "1-1.2", "Open session log");
    QDesktopServices::unsetUrlHandler("file");
    // The session log opens as a file URL built from the row's log path.
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl::fromLocalFile("/var/log/parvo/1-1.2.log")});
}

TEST(StationWindow, AConfirmationHoldsOnlyForTheStickAndVersionsItNamed) {
    // What happens at the port while the box is open, before the operator answers Yes.
    const struct {
        const char* what;
        std::function<void(StickRow&)> change;
        unsigned changes;
        bool confirmed;
    } cases[] = {
        {"nothing", [](StickRow&) {}, 0, true},
        {"its log grows", [](StickRow& row) { row.lastLines = {"Check_Application_Version"}; },
         kRowLog, true},
        {"another stick in its place", [](StickRow& row) { row.serial = "PARVO-OTHER"; },
         kRowLeft | kRowFound, false},
        {"another file chosen", [](StickRow& row) { row.fileVersion = "100.0.0.1"; }, kRowVersions,
         false},
        {"confirmed elsewhere", [](StickRow& row) { row.needsConfirmation = false; }, kRowStatus,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StationFixture f({DowngradeStick("1-1.4")});
        // The row's button opens the confirmation box. The handler changes the port's row while
        // the box is still open, then answers Yes.
        WithModal([&] { f.Control<QPushButton>("actionButton:1-1.4")->click(); },
                  [&](QWidget* modal) {
                      StickRow row = DowngradeStick("1-1.4");
                      c.change(row);
                      // Report settles, so the change is applied before the Yes click.
                      f.Report(row, c.changes);
                      qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click();
                  });
        // Only an unchanged row, or one whose log merely grew, still sends the confirmation.
        // Otherwise nothing is sent and the station note says it was not confirmed.
        EXPECT_EQ(f.commands.calls, c.confirmed ? std::vector<std::string>{"ConfirmDowngrade 1-1.4"}
                                                : std::vector<std::string>{});
        EXPECT_EQ(f.Control<QLabel>("stationNote")->text().contains("Not confirmed"), !c.confirmed);
    }
}

TEST(StationWindow, ClosingWhileSticksAreUnderWayAsksFirst) {
    StickRow first = ReadyStick("1-1.1");
    first.underWay = true;
    first.name = "Bench 1";
    StickRow second = first;
    // The copy keeps underWay but drops the name, so the question shows its port instead.
    second.port = "1-1.2";
    second.name.clear();
    StationFixture f({first, second, ReadyStick("1-1.3")});
    // The question lists only the rows under way, each by its name or else its port. The ready
    // 1-1.3 is left out.
    f.commands.underWay = true;

    QString question;
    WithModal([&] { f.window.close(); },
              [&](QWidget* modal) {
                  auto* box = qobject_cast<QMessageBox*>(modal);
                  ASSERT_NE(box, nullptr);
                  question = box->text() + "\n" + box->informativeText();
                  QTest::keyClick(box, Qt::Key_Escape);  // Esc keeps updating
              });
    EXPECT_EQ(question,
              "Updates are under way on Bench 1, 1-1.2. Closing now leaves those sticks without "
              "their application firmware until the tool runs again.\nClose the tool anyway?");
    // After Escape the window stays open.
    EXPECT_TRUE(f.window.isVisible());

    WithModal([&] { f.window.close(); },
              [](QWidget* modal) { modal->findChild<QPushButton*>("closeAnywayButton")->click(); });
    EXPECT_FALSE(f.window.isVisible());

    // Once nothing is under way the window closes at once.
    f.window.show();
    f.commands.underWay = false;
    // With nothing under way, close() succeeds at once without opening a box.
    EXPECT_TRUE(f.window.close());
}

TEST(StationWindow, TheTopControlsDriveTheWholeStation) {
    StationFixture f;
    auto* updateAll = f.Control<QPushButton>("updateAllButton");
    EXPECT_FALSE(updateAll->isEnabled()) << "no stick is ready";
    EXPECT_EQ(f.Summary(),
              QString::fromUtf8("0 PASS \u00b7 0 FAIL \u00b7 0 waiting \u00b7 0 in progress"));

    f.Report(ReadyStick("1-1.1"), kRowFound);
    f.Report(DowngradeStick("1-1.2"), kRowFound);
    ASSERT_TRUE(updateAll->isEnabled());
    // The downgrade still awaiting confirmation is not counted, so the tooltip speaks of one
    // stick.
    EXPECT_EQ(updateAll->toolTip(), "Updates the one stick that is checked and ready.");
    updateAll->click();
    // Both rows are in the Ready phase, and the summary counts them both as waiting.
    EXPECT_EQ(f.Summary(),
              QString::fromUtf8("0 PASS \u00b7 0 FAIL \u00b7 2 waiting \u00b7 0 in progress"));

    auto* autoUpdate = f.Control<QCheckBox>("autoUpdateCheck");
    // Two clicks send "on" and then "off". The ShowAutoUpdate call below only changes the box and
    // sends no command.
    autoUpdate->click();
    autoUpdate->click();
    f.window.ShowAutoUpdate(true);  // the program's own setting is not a command
    EXPECT_TRUE(autoUpdate->isChecked());

    // A firmware file is taken; a file of another size, or a cancelled chooser, is not.
    QTemporaryDir folder;
    const std::string firmware = (folder.path() + "/new.binx").toStdString();
    const std::string other = (folder.path() + "/notes.binx").toStdString();
    // The firmware file is 66048 bytes and is accepted; the 100-byte file is refused. Each file is
    // written through a local QFile that closes it when it goes out of scope.
    for (const auto& [path, size] : {std::pair{firmware, 66048}, std::pair{other, 100}}) {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, '\xA5'));
    }
    for (const std::optional<std::string>& chosen :
         {std::optional<std::string>(firmware), std::optional<std::string>(other),
          std::optional<std::string>()}) {
        f.window.SetFileChooser([chosen] { return chosen; });
        f.Control<QPushButton>("browseButton")->click();
        // After each choice, the file box still holds the first accepted path.
        EXPECT_EQ(f.Control<QLineEdit>("fileNameEdit")->text().toStdString(), firmware);
    }

    // Only the accepted file reaches SetFirmware.
    EXPECT_EQ(f.commands.calls,
              (std::vector<std::string>{"UpdateAllReady", "SetAutoUpdate on", "SetAutoUpdate off",
                                        "SetFirmware " + firmware}));

    // Without a file there is nothing to write.
    FakeCommands commands;
    commands.rows = {ReadyStick("1-1.1")};
    // This window was built with no firmware path and is never shown. Update all stays disabled,
    // and its tooltip says why.
    StationWindow bare;
    bare.Attach(commands);
    auto* bareUpdate = bare.findChild<QPushButton*>("updateAllButton");
    EXPECT_FALSE(bareUpdate->isEnabled());
    EXPECT_EQ(bareUpdate->toolTip(), "Choose a firmware file (*.binx) with Browse first.");
}

TEST(StationWindow, TheDetailPaneFollowsTheSelectedRowAndOpensItsLog) {
    StickRow failed = FailedStick("1-1.2", "EF64 checksum mismatch");
    failed.status = "Unplug the stick and plug it in again, then Retry.";
    // The lines end in CRLF. The pane shows them without those endings and without a trailing
    // blank line.
    failed.lastLines = {"ISP_CMD_EXECUTE\r\n", "\r\n", "Updat FW.... FAIL !!\r\n"};
    StationFixture f({ReadyStick("1-1.1"), failed});
    const auto text = [&](const char* name) { return f.Control<QLabel>(name)->text(); };
    EXPECT_FALSE(f.Control<QPushButton>("openLogButton")->isEnabled()) << "nothing selected";

    f.window.SelectPort("1-1.2");
    EXPECT_EQ(text("detailTitle"),
              QString::fromUtf8("Port 1-1.2: done, serial PARVO-1-1.2, 100.1.0.0 \u2192 "
                                "100.2.0.0 (upgrade)"));
    EXPECT_EQ(text("detailStatus"), "Unplug the stick and plug it in again, then Retry.");
    EXPECT_EQ(text("detailReason"), "EF64 checksum mismatch");
    EXPECT_EQ(f.Control<QPlainTextEdit>("detailLog")->toPlainText(),
              "ISP_CMD_EXECUTE\n\nUpdat FW.... FAIL !!");
    EXPECT_EQ(f.Control<QLineEdit>("detailLogPath")->text(), "/var/log/parvo/1-1.2.log");
    EXPECT_TRUE(f.Control<QPushButton>("detailRetryButton")->isEnabled());
    EXPECT_FALSE(f.Control<QPushButton>("detailConfirmButton")->isEnabled());

    // Another row's news leaves the pane alone; its own shows at once.
    StickRow other = ReadyStick("1-1.1");
    other.lastLines = {"Open N-TORVA USB device Passed.\r\n"};
    // A log report for another row leaves the pane's text as it was.
    f.Report(other, kRowLog);
    EXPECT_EQ(text("detailReason"), "EF64 checksum mismatch");
    failed.lastLines.push_back("Run Code at Application \r\n");
    failed.result = Result::None;
    failed.reason.clear();
    failed.status.clear();
    failed.underWay = true;
    failed.runs = 2;
    // A new run for the selected row clears its result, reason and status. The pane updates as
    // soon as the report is settled.
    f.Report(failed, kRowLog | kRowResult | kRowStatus);
    EXPECT_EQ(text("detailReason"), "");
    EXPECT_TRUE(
        f.Control<QPlainTextEdit>("detailLog")->toPlainText().endsWith("Run Code at Application "));
    EXPECT_FALSE(f.Control<QPushButton>("detailRetryButton")->isEnabled()) << "under way";

    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "Open");
    // Opens the selected row's log through the file-URL handler.
    f.Control<QPushButton>("openLogButton")->click();
    // Once a log folder is set, the window's own context menu can open it.
    f.window.SetLogFolder("/var/log/parvo");
    QTimer::singleShot(20, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) {
            if (action->text() == QString::fromUtf8(kOpenLogFolderItemText)) {
                menu->setActiveAction(action);
            }
        }
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // Right-clicks the window itself at (5, 5) rather than the table, to reach the window-level
    // menu.
    QContextMenuEvent elsewhere(QContextMenuEvent::Mouse, QPoint(5, 5),
                                f.window.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&f.window, &elsewhere);
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_EQ(catcher.opened, (QList<QUrl>{QUrl::fromLocalFile("/var/log/parvo/1-1.2.log"),
                                           QUrl::fromLocalFile("/var/log/parvo")}));

    f.window.StationNote("The hub on 1-1 dropped all its sticks at once.");
    // Settle applies any queued update before the note is read.
    Settle();
    // Only the end of the note is checked, so other text may come before it.
    EXPECT_TRUE(text("stationNote").endsWith("The hub on 1-1 dropped all its sticks at once."));
}

// Relative luminance under WCAG 2.x: each sRGB channel is linearised, then weighted. White gives
// 1.0 and black gives 0.
double Luminance(const QColor& colour) {
    const auto channel = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

// The WCAG contrast ratio, from 1 to 21. Black against white gives (1 + 0.05) / (0 + 0.05) = 21.
// The tests require at least 4.5, the AA threshold for normal text.
double Contrast(const QColor& a, const QColor& b) {
    const double x = Luminance(a);
    const double y = Luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// A hand-built dark palette, tested alongside Fusion's light one.
QPalette DarkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::AlternateBase, QColor(0x2d, 0x2d, 0x2d));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

TEST(StationWindow, ResultsAndStatusReadInALightAndADarkPalette) {
    // The factory's style is owned here and only used for its standard palette.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    const QPalette light = fusion->standardPalette();
    for (const QPalette& palette : {light, DarkPalette()}) {
        SCOPED_TRACE(palette.color(QPalette::Base).name().toStdString());
        const StationColours colours = ColoursFor(palette);
        // Text on the pass and fail badges, and the attention colour on each background it can sit
        // on, must all reach 4.5.
        EXPECT_GE(Contrast(colours.onBadge, colours.pass), 4.5);
        EXPECT_GE(Contrast(colours.onBadge, colours.fail), 4.5);
        EXPECT_GE(Contrast(colours.attention, palette.color(QPalette::Base)), 4.5);
        EXPECT_GE(Contrast(colours.attention, palette.color(QPalette::AlternateBase)), 4.5);
        EXPECT_GE(Contrast(colours.attention, palette.color(QPalette::Window)), 4.5);

        // Drawn: the badge's fill fills much of its cell, the status its amber.
        StickRow passed = ReadyStick("1-1.1");
        passed.result = Result::Pass;
        passed.phase = Phase::Done;
        StickRow failed = FailedStick("1-1.2", "");
        failed.status = "Unplug the stick and plug it in again, then Retry.";
        StationFixture f({passed, failed});
        f.window.setPalette(palette);
        f.window.resize(1600, 900);  // wider than the offscreen screen's default
        const QImage shot = f.window.Grab().convertToFormat(QImage::Format_RGB32);
        const auto count = [&](const std::string& port, int column, const QColor& colour) {
            // The cell is clipped to the viewport and moved into window coordinates to match the
            // grabbed window image.
            const QRect cell = f.table->visualRect(f.table->model()->index(f.RowOf(port), column))
                                   .intersected(f.table->viewport()->rect())
                                   .translated(f.table->viewport()->mapTo(&f.window, QPoint()));
            if (cell.isEmpty()) {
                ADD_FAILURE() << "the cell is out of sight";
                return 0;
            }
            int found = 0;
            for (int y = cell.top(); y <= cell.bottom(); ++y) {
                for (int x = cell.left(); x <= cell.right(); ++x) {
                    found += QColor(shot.pixel(x, y)) == colour ? 1 : 0;
                }
            }
            // Gives the percentage of the cell's pixels that exactly match the colour, using
            // integer division. A 100 × 30 cell with 600 matches gives 20.
            return found * 100 / (cell.width() * cell.height());
        };
        // The badge fill must cover more than 15% of its cell. The notes column needs only some
        // amber, so more than 1% is enough.
        EXPECT_GT(count("1-1.1", kResultColumn, colours.pass), 15);
        EXPECT_GT(count("1-1.2", kResultColumn, colours.fail), 15);
        EXPECT_GT(count("1-1.2", kNotesColumn, colours.attention), 1);
        // The detail pane's status label is drawn in the attention colour too.
        EXPECT_EQ(f.Control<QLabel>("detailStatus")->palette().color(QPalette::WindowText),
                  colours.attention);
    }
}

}  // namespace
}  // namespace parvo::qt::test

#include "station_window_test.moc"

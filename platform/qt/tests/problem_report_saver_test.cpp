// "Save problem report…" in both windows: it asks where, hands the path to the program's
// writer (which may replace, the file dialog having asked), and says where it went or why
// it did not.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include "problem_report_saver.h"
#include "station_window.h"
#include "window_fixture.h"

namespace parvo::qt::test {
namespace {

// A writer that records what it was asked and answers as told.
struct FakeWriter {
    // Serves twice: it is copied into the reason handed back, and the writer reports success
    // exactly when it is empty.
    std::string why;  // empty: it writes
    // One entry per call, in call order. The path gets " (replace)" appended when the replace flag
    // was set, so one string comparison checks both: "/srv/reports/r.txt" with replace true is
    // recorded as "/srv/reports/r.txt (replace)".
    std::vector<std::string> asked;
    // Builds the saver from two lambdas: the writer and a supplier of a fixed file name. The
    // writer captures `this`, so the FakeWriter must outlive the saver and any window it is handed
    // to.
    ProblemReportSaver Saver() {
        return {[this](const std::string& path, bool replace, std::string& reason) {
                    asked.push_back(path + (replace ? " (replace)" : ""));
                    reason = why;
                    return why.empty();
                },
                [] { return std::string("parvo-update-report-2025-01-31T08-01-00Z.txt"); }};
    }
};

// Opens the main window's context menu and chooses the report's item; the box that
// follows is read and closed. Returns the menu's items and the box's text.
std::pair<QStringList, QString> SaveFromContextMenu(MainWindow& window) {
    QStringList items;
    QString told;
    // The report item's box is read and answered by the second callback. The menu's own work
    // happens in the timer, which is armed before the event is sent so that it fires once the menu
    // is up.
    WithModal(
        [&] {
            QTimer::singleShot(20, [&] {
                // The menu is expected to be the active popup when the timer fires; if it is not,
                // the test fails here.
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                ASSERT_NE(menu, nullptr);
                for (QAction* action : menu->actions()) {
                    // Disabled items get " (off)", so the returned list also records which items
                    // were enabled.
                    items << action->text() + (action->isEnabled() ? "" : " (off)");
                    if (action->text() == QString::fromUtf8(kSaveReportItemText)) {
                        // Making the item active lets the Return key below trigger it. If no item
                        // carries the report's text, Return acts on whatever is active, and the
                        // expected box may never come.
                        menu->setActiveAction(action);
                    }
                }
                QTest::keyClick(menu, Qt::Key_Return);
            });
            // The local position (100, 100) and its global equivalent both point at the same spot
            // inside the window.
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(100, 100),
                                    window.mapToGlobal(QPoint(100, 100)));
            QApplication::sendEvent(&window, &event);
        },
        [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            told = box->text();
            // Plain text means the path or reason is shown exactly as written and is never read as
            // rich text.
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            box->button(QMessageBox::Ok)->click();
        });
    return {items, told};
}

// Runs the whole flow once per writer outcome. Each case gets a fresh fixture, so nothing set up
// in one case is carried into the next.
TEST(ProblemReport, TheMainWindowsMenuSavesOneAndSaysWhere) {
    // The chooser must be offered the saver's fixed file name inside the home folder.
    const QString home = QDir::home().filePath("parvo-update-report-2025-01-31T08-01-00Z.txt");
    const struct {
        const char* name;
        std::string why;
        QString told;
    } cases[] = {
        {"written", "",
         "The problem report was written to /srv/reports/r.txt.\n\nSend this file to the "
         "maintainers with a short account of what you did and saw."},
        {"refused", "cannot create /srv/reports/r.txt: Read-only file system",
         "The problem report was not written: cannot create /srv/reports/r.txt: Read-only file "
         "system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        FakeWriter writer{c.why, {}};
        QString proposed;
        f.window->SetProblemReport(writer.Saver());
        // Returning a value stands for the operator picking that file. The proposed path is kept
        // so the test can check what the chooser was offered.
        f.window->SetReportPathChooser([&](const QString& path) {
            proposed = path;
            return std::optional<QString>("/srv/reports/r.txt");
        });
        f.window->Initialise();
        f.window->show();
        const auto [items, told] = SaveFromContextMenu(*f.window);
        EXPECT_TRUE(items.contains(QString::fromUtf8(kSaveReportItemText)))
            << items.join("|").toStdString();
        EXPECT_EQ(proposed, home);
        // Exactly one write is expected, with the replace flag set.
        EXPECT_EQ(writer.asked, std::vector<std::string>{"/srv/reports/r.txt (replace)"});
        // The written case adds guidance after the path; the refused case shows the writer's
        // reason after its lead-in.
        EXPECT_EQ(told, c.told);
    }
}

// (Without a writer the item is off: ActivityLog.WithoutAKeptLogItsItemsAreOff.)
TEST(ProblemReport, NothingIsWrittenWhenTheOperatorCancels) {
    // The chooser below returns an empty optional, which stands for a cancelled dialog.
    WindowFixture f;
    FakeWriter writer;
    SaveProblemReport(f.window.get(), writer.Saver(),
                      [](const QString&) { return std::optional<QString>(); });
    // A cancelled choice must reach neither the writer nor any message box.
    EXPECT_TRUE(writer.asked.empty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The station has it in its Station menu and its window's menu.
TEST(ProblemReport, TheStationsMenusSaveOne) {
    StationWindow window;
    FakeWriter writer;
    window.SetProblemReport(writer.Saver());
    window.SetReportPathChooser(
        [](const QString&) { return std::optional<QString>("/srv/reports/station.txt"); });
    window.show();
    QAction* item = nullptr;
    // Every menu under the menu bar is searched, submenus included; if several items carry the
    // text, the last one found is used.
    for (QMenu* menu : window.menuBar()->findChildren<QMenu*>()) {
        for (QAction* action : menu->actions()) {
            if (action->text() == QString::fromUtf8(kSaveReportItemText)) {
                item = action;
            }
        }
    }
    ASSERT_NE(item, nullptr);
    // With a saver set, the item is enabled.
    EXPECT_TRUE(item->isEnabled());
    QString told;
    // trigger() runs the save at once; the handler reads the box's text and then closes it.
    WithModal([&] { item->trigger(); },
              [&](QWidget* modal) {
                  told = qobject_cast<QMessageBox*>(modal)->text();
                  modal->close();
              });
    // Only the opening sentence is checked; whatever follows it is not.
    EXPECT_TRUE(told.startsWith("The problem report was written to /srv/reports/station.txt."));

    bool inWindowMenu = false;
    // The second route is the window's own context menu. The timer only notes whether the item is
    // there and enabled, then closes the menu without choosing anything.
    QTimer::singleShot(20, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) {
            inWindowMenu |=
                action->text() == QString::fromUtf8(kSaveReportItemText) && action->isEnabled();
        }
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            window.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&window, &event);
    EXPECT_TRUE(inWindowMenu);
    // Exactly one write across both routes, since the context-menu check never chose the item.
    EXPECT_EQ(writer.asked, std::vector<std::string>{"/srv/reports/station.txt (replace)"});
}

}  // namespace
}  // namespace parvo::qt::test

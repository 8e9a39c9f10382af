/*
 * Drives HistoryWindow against a fixed in-memory history and checks which rows it shows, their
 * order, the CSV it writes and the session log path it resolves. FixedHistory ignores every query
 * and returns the same records, so any filtering or sorting the tests see is done by the window
 * itself. Record builds runs that differ only in start time, serial, result and log name. Serials
 * reduces the shown rows to their serialBefore values so that a whole listing can be compared at
 * once.
 */
#include "history_window.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "ports/history_text.h"

namespace parvo::qt {
namespace {

class FixedHistory : public UpdateHistory {
  public:
    explicit FixedHistory(std::vector<UpdateRecord> records) : records_(std::move(records)) {}
    // Writes are dropped, and Find ignores both the query and the error text, returning the full
    // list each time.
    HistoryWrite Add(const UpdateRecord&) override { return {}; }
    std::optional<std::vector<UpdateRecord>> Find(const HistoryQuery&, std::string&) override {
        return records_;
    }

  private:
    std::vector<UpdateRecord> records_;
};

// Each run lasts 4000 ms, and serialBefore equals serialAfter, so a serial filter sees the same
// value whichever of the two it reads.
UpdateRecord Record(std::int64_t startedMs, const char* serial, RunResult result,
                    const char* log = "") {
    UpdateRecord r;
    r.startedMs = startedMs;
    r.endedMs = startedMs + 4000;
    r.program = "parvo-update";
    r.serialBefore = serial;
    r.serialAfter = serial;
    r.result = result;
    r.fileName = "new.binx";
    r.sessionLog = log;
    return r;
}

// Only serialBefore is collected; the order of the input is kept, so a comparison also checks the
// row order.
std::vector<std::string> Serials(const std::vector<UpdateRecord>& records) {
    std::vector<std::string> serials;
    for (const UpdateRecord& r : records) {
        serials.push_back(r.serialBefore);
    }
    return serials;
}

// The table shows every run newest first, sorts by a column, narrows by serial and by
// result together, and exports exactly the rows shown.
TEST(HistoryWindow, SearchesSortsAndExportsTheRowsShown) {
    // The start times 1000, 3000, 2000 and 4000 give the newest-first listing asserted below: the
    // "=" serial (4000), then 0000002 (3000), 0000012 (2000) and 0000001 (1000).
    FixedHistory history({Record(1000, "PARVO0000001", RunResult::Pass),
                          Record(3000, "PARVO0000002", RunResult::Fail),
                          Record(2000, "PARVO0000012", RunResult::Pass),
                          Record(4000, "=cmd|' /C calc'!A0", RunResult::Removed)});
    HistoryWindow window(history, {});
    EXPECT_EQ(Serials(window.ShownRecords()),
              (std::vector<std::string>{"=cmd|' /C calc'!A0", "PARVO0000002", "PARVO0000012",
                                        "PARVO0000001"}));

    auto* table = window.findChild<QTableView*>("historyTable");
    table->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(window.ShownRecords().front().serialBefore, "PARVO0000001");

    // The lower-case text still matches three serials, so the match ignores letter case;
    // "PARVO0000012" matches because it begins with "PARVO00000", while the "=" serial drops out.
    window.findChild<QLineEdit*>("historySerial")->setText("parvo00000");
    EXPECT_EQ(window.ShownRecords().size(), 3u);
    // The result filter applies on top of the serial filter, and the two PASS rows keep the
    // ascending order set above.
    window.findChild<QComboBox*>("historyResult")->setCurrentText("PASS");
    EXPECT_EQ(Serials(window.ShownRecords()),
              (std::vector<std::string>{"PARVO0000001", "PARVO0000012"}));

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("history.csv");
    QString error;
    // The file is compared byte for byte with HistoryCsv of the shown rows, so the export holds
    // only the filtered rows, in display order.
    ASSERT_TRUE(window.ExportCsv(path, error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), HistoryCsv(window.ShownRecords()));
    // A path inside a folder that does not exist makes ExportCsv return false.
    EXPECT_FALSE(window.ExportCsv(folder.filePath("no/such/folder/h.csv"), error));
}

// A row's session log opens only from the log folder, and only when it is there.
TEST(HistoryWindow, OpensOnlyASessionLogOfTheLogFolder) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Only session-1.log exists in the log folder.
    QFile(folder.filePath("session-1.log")).open(QIODevice::WriteOnly);
    // Row 0 names an existing file; row 1 names a missing file; row 2 climbs out of the folder
    // with ".."; row 3 has no log name.
    FixedHistory history({Record(4000, "A", RunResult::Pass, "session-1.log"),
                          Record(3000, "B", RunResult::Pass, "session-2.log"),
                          Record(2000, "C", RunResult::Pass, "../session-1.log"),
                          Record(1000, "D", RunResult::Pass, "")});
    HistoryWindow window(history, folder.path());
    EXPECT_EQ(window.SessionLogOf(0), folder.filePath("session-1.log"));
    // Rows 1 to 3 fail for the reasons set up above, 4 is past the four rows, and -1 is negative;
    // each gives an empty path.
    for (int row : {1, 2, 3, 4, -1}) {
        EXPECT_TRUE(window.SessionLogOf(row).isEmpty()) << row;
    }
    // With no log folder, even the existing file in row 0 resolves to nothing.
    HistoryWindow nowhere(history, {});
    EXPECT_TRUE(nowhere.SessionLogOf(0).isEmpty());
}

}  // namespace
}  // namespace parvo::qt

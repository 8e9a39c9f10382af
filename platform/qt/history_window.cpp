/*
 * Shows the update history as a sortable table with a search by serial and by result. Reload reads
 * every record into records_ and rebuilds the item model, storing each row's record index in its
 * first cell under kRecordRole. The proxy model sorts, and Filter hides view rows whose serial
 * text or result word does not match. ShownRecords, SessionLogOf and ExportCsv map view rows back
 * to records through that stored index, so they follow the current sort and search. Filter runs
 * after each reload and after each change to the search, keeping the summary and the log button
 * current.
 */
#include "history_window.h"

#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include "plain_text.h"
#include "ports/history_text.h"

namespace parvo::qt {

namespace {

// The columns, and the record's index kept in the first.
enum Column { kStarted, kResult, kPort, kSerial, kEf64, kEf32, kFile, kStep, kHost, kColumns };
// The role under which the first cell holds the record's index in records_; Reload sets it, and
// ShownRecords and SessionLogOf read it back.
constexpr int kRecordRole = Qt::UserRole + 1;

// When both sides are empty the cell is empty; one empty side shows as "?", so before "" and after
// "1.2" gives "? → 1.2".
QString Change(const std::string& before, const std::string& after) {
    if (before.empty() && after.empty()) {
        return {};
    }
    return FromBytes(before.empty() ? "?" : before) + QStringLiteral(" \u2192 ") +
           FromBytes(after.empty() ? "?" : after);
}

// Milliseconds since the epoch, shown in the local time zone to the second.
QString LocalTime(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(
        QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

// Builds the search row, the table and the button row, wires their signals, then loads the history
// once. The history is kept by reference, so it must outlive the window.
HistoryWindow::HistoryWindow(UpdateHistory& history, QString logFolder, QWidget* parent)
    : QDialog(parent), history_(history), logFolder_(std::move(logFolder)) {
    setObjectName(QStringLiteral("historyWindow"));
    setWindowTitle(QStringLiteral("Update history"));
    resize(900, 480);

    serial_ = new QLineEdit(this);
    serial_->setObjectName(QStringLiteral("historySerial"));
    serial_->setPlaceholderText(QStringLiteral("Search by serial"));
    serial_->setClearButtonEnabled(true);
    result_ = new QComboBox(this);
    result_->setObjectName(QStringLiteral("historyResult"));
    result_->addItem(QStringLiteral("All results"));
    // These entries follow "All results" at index 0. Filter compares a row's result text with the
    // chosen entry's text, so these words must match the ones Reload writes.
    for (const RunResult r : {RunResult::Pass, RunResult::Fail, RunResult::HandedOver,
                              RunResult::Refused, RunResult::Removed, RunResult::NotOpened}) {
        result_->addItem(FromBytes(RunResultWord(r)));
    }
    auto* search = new QHBoxLayout;
    search->addWidget(serial_, 1);
    search->addWidget(result_);

    model_ = new QStandardItemModel(0, kColumns, this);
    model_->setHorizontalHeaderLabels(
        {QStringLiteral("Started"), QStringLiteral("Result"), QStringLiteral("Port"),
         QStringLiteral("Serial"), QStringLiteral("EF64"), QStringLiteral("EF32_0"),
         QStringLiteral("File"), QStringLiteral("Failed step"), QStringLiteral("Host")});
    // Sorting goes through the proxy; the search hides view rows in Filter rather than filtering
    // the proxy.
    shown_ = new QSortFilterProxyModel(this);
    shown_->setSourceModel(model_);
    shown_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("historyTable"));
    table_->setModel(shown_);
    table_->setSortingEnabled(true);
    // Newest first. The Started text has the form yyyy-MM-dd HH:mm:ss, so sorting it as text
    // orders the rows by time.
    table_->sortByColumn(kStarted, Qt::DescendingOrder);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);

    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("historySummary"));
    summary_->setTextFormat(Qt::PlainText);
    openLog_ = new QPushButton(QStringLiteral("Open session log"), this);
    openLog_->setObjectName(QStringLiteral("historyOpenLog"));
    auto* exportCsv = new QPushButton(QStringLiteral("Export CSV\u2026"), this);
    exportCsv->setObjectName(QStringLiteral("historyExport"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(summary_, 1);
    buttons->addWidget(openLog_);
    buttons->addWidget(exportCsv);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(search);
    layout->addWidget(table_, 1);
    layout->addLayout(buttons);

    connect(serial_, &QLineEdit::textChanged, this, [this] { Filter(); });
    connect(result_, &QComboBox::currentIndexChanged, this, [this] { Filter(); });
    connect(table_, &QTableView::doubleClicked, this, [this] { OpenSessionLog(); });
    // The log button follows the current row and is enabled only when that row's log file exists.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        openLog_->setEnabled(!SessionLogOf(table_->currentIndex().row()).isEmpty());
    });
    connect(openLog_, &QPushButton::clicked, this, [this] { OpenSessionLog(); });
    connect(exportCsv, &QPushButton::clicked, this, [this] { AskExport(); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    Reload();
}

void HistoryWindow::Reload() {
    std::string note;
    // Find is called with an empty query. On failure, note says why, the table is left empty, and
    // the summary shows the note after Filter has written its count.
    std::optional<std::vector<UpdateRecord>> found = history_.Find({}, note);
    records_ = found ? std::move(*found) : std::vector<UpdateRecord>{};
    // The old rows go first, because the indices stored under kRecordRole refer only to the new
    // records_.
    model_->removeRows(0, model_->rowCount());
    for (std::size_t i = 0; i < records_.size(); ++i) {
        const UpdateRecord& r = records_[i];
        QList<QStandardItem*> row;
        auto* started = new QStandardItem(LocalTime(r.startedMs));
        started->setData(static_cast<qulonglong>(i), kRecordRole);
        // The serial cell shows one serial when it did not change or no later serial is known, and
        // "before / after" otherwise; Filter searches this text.
        row << started << new QStandardItem(FromBytes(RunResultWord(r.result)))
            << new QStandardItem(FromBytes(r.port))
            << new QStandardItem(r.serialBefore == r.serialAfter || r.serialAfter.empty()
                                     ? FromBytes(r.serialBefore)
                                     : FromBytes(r.serialBefore + " / " + r.serialAfter))
            << new QStandardItem(Change(r.ef64Before, r.ef64After))
            << new QStandardItem(Change(r.ef32Before, r.ef32After))
            << new QStandardItem(FromBytes(r.fileName))
            << new QStandardItem(FromBytes(r.failedStep)) << new QStandardItem(FromBytes(r.host));
        // The Result cell's tooltip carries the run's last diagnostic as plain text.
        row[kResult]->setToolTip(PlainToolTip(FromBytes(r.lastDiagnostic)));
        model_->appendRow(row);
    }
    table_->resizeColumnsToContents();
    Filter();
    if (!found) {
        summary_->setText(QStringLiteral("The history cannot be read: %1").arg(FromBytes(note)));
    }
}

void HistoryWindow::Filter() {
    // An empty search or index 0 of the result list matches every row.
    const QString serial = serial_->text().trimmed();
    const QString result = result_->currentIndex() == 0 ? QString() : result_->currentText();
    for (int row = 0; row < model_->rowCount(); ++row) {
        const bool serialMatches =
            serial.isEmpty() ||
            model_->item(row, kSerial)->text().contains(serial, Qt::CaseInsensitive);
        const bool resultMatches = result.isEmpty() || model_->item(row, kResult)->text() == result;
        // Hides the view row that shows this source row, found by mapping it through the proxy's
        // current sort.
        table_->setRowHidden(shown_->mapFromSource(model_->index(row, 0)).row(),
                             !(serialMatches && resultMatches));
    }
    // The summary counts the unhidden rows against all records read, for example "3 of 10 runs".
    const std::size_t count = ShownRecords().size();
    summary_->setText(QStringLiteral("%1 of %2 runs").arg(count).arg(records_.size()));
    openLog_->setEnabled(!SessionLogOf(table_->currentIndex().row()).isEmpty());
}

std::vector<UpdateRecord> HistoryWindow::ShownRecords() const {
    std::vector<UpdateRecord> shown;
    for (int row = 0; row < shown_->rowCount(); ++row) {
        if (!table_->isRowHidden(row)) {
            // Maps the view row back to its record through the index stored in the first cell.
            const auto index = shown_->index(row, kStarted).data(kRecordRole).toULongLong();
            shown.push_back(records_[index]);
        }
    }
    return shown;
}

QString HistoryWindow::SessionLogOf(int row) const {
    // A row out of range, including -1 when nothing is current, or an empty log folder gives no
    // log.
    if (row < 0 || row >= shown_->rowCount() || logFolder_.isEmpty()) {
        return {};
    }
    const auto index = shown_->index(row, kStarted).data(kRecordRole).toULongLong();
    const std::string& name = records_[index].sessionLog;
    // A name only: never a path that would lead out of the log folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return {};
    }
    const QString path = QDir(logFolder_).filePath(FromBytes(name));
    // The result is also empty when the file does not exist.
    return QFileInfo::exists(path) ? path : QString();
}

void HistoryWindow::OpenSessionLog() {
    const QString path = SessionLogOf(table_->currentIndex().row());
    if (!path.isEmpty()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
}

bool HistoryWindow::ExportCsv(const QString& path, QString& error) const {
    const std::string csv = HistoryCsv(ShownRecords());
    // QSaveFile writes to a temporary file and replaces `path` only on commit, so a failed write
    // leaves any earlier file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(csv.data(), static_cast<qint64>(csv.size())) !=
            static_cast<qint64>(csv.size()) ||
        !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

void HistoryWindow::AskExport() {
    // The chooser offers parvo-update-history.csv in the home folder; an empty path means it was
    // cancelled.
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Export the update history"),
        QDir::home().filePath(QStringLiteral("parvo-update-history.csv")),
        QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (path.isEmpty()) {
        return;
    }
    QString error;
    // The warning names the path in native separators, followed by the file's error text.
    if (!ExportCsv(path, error)) {
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        QStringLiteral("The history could not be saved to %1: %2")
                            .arg(QDir::toNativeSeparators(path), error),
                        QMessageBox::Ok, this);
        KeepPlain(box);
        box.exec();
    }
}

}  // namespace parvo::qt

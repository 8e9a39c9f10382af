/*
 * Builds and runs the station's main window: a firmware file row, the update commands, a table of
 * ports backed by StationRowModel and drawn by StationRowDelegate, a detail pane for the selected
 * port, and a status bar with a note and a summary. Reports reach RowChanged and StationNote on
 * other threads. They are merged per port under pendingMutex_ and handed to the GUI thread by
 * queued calls, where Deliver and ShowRow apply them to the model and refresh buttons, controls
 * and the detail pane. Commands reach commands_ only after Attach, and each command looks its row
 * up again by port.
 */
#include "station_window.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "about_dialog.h"
#include "close_question.h"
#include "embedded_pictures.h"
#include "firmware_chooser.h"
#include "help_dialog.h"
#include "history_window.h"
#include "main_window.h"
#include "plain_text.h"
#include "station_row_delegate.h"
#include "station_row_model.h"

namespace parvo::qt {

namespace {
// The only byte size Browse accepts for a firmware file.
constexpr qint64 kFirmwareFileBytes = 66048;
}  // namespace

namespace {

QString FromPath(const std::string& path) {
    // Decodes the path bytes with QFile's file-name decoding, the same conversion Qt applies to
    // paths it opens.
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

// "port 1-1.3", or "Bench 3 (port 1-1.3)" once the operator has named it.
QString PortNaming(const StickRow& row) {
    const QString port = QStringLiteral("port %1").arg(FromBytes(row.port));
    // An empty name falls back to the bare port wording.
    return row.name.empty() ? port : QStringLiteral("%1 (%2)").arg(FromBytes(row.name), port);
}

// The log's lines keep their "\r\n"; the pane shows them as lines.
QString LogLines(const std::vector<std::string>& lines) {
    // Each line loses its CR LF ending, any stray CR and one trailing newline before the lines are
    // joined with single newlines. For example, "ok" and "done", each ending in CR LF, become two
    // lines with no blank line between them.
    QStringList shown;
    for (const std::string& line : lines) {
        QString text = FromBytes(line);
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.remove(QLatin1Char('\r'));
        if (text.endsWith(QLatin1Char('\n'))) {
            text.chop(1);
        }
        shown << text;
    }
    return shown.join(QLatin1Char('\n'));
}

void SetTextColour(QWidget* widget, const QColor& colour) {
    // Only WindowText is set on the palette handed to the widget.
    QPalette palette;
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// These dynamic properties sit on each row's action button. The first holds its port. The second
// holds the RowAction it last showed, which RefreshActionButton compares so it can skip resetting
// unchanged text.
constexpr char kPortProperty[] = "stationPort";
constexpr char kActionProperty[] = "stationAction";

}  // namespace

StationWindow::StationWindow(const std::string& firmwarePath, QWidget* parent)
    : QMainWindow(parent), firmwarePath_(firmwarePath) {
    // The model must exist before BuildControls hands it to the table. The rowsInserted hook must
    // be connected before any row arrives, so that every inserted row gets its action-button cell.
    setObjectName(QStringLiteral("stationWindow"));
    setWindowTitle(QString::fromUtf8(kStationWindowTitle));
    setWindowIcon(AppIcon());
    model_ = new StationRowModel(this);
    connect(model_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                for (int row = first; row <= last; ++row) {
                    AddActionButton(row);
                }
            });
    BuildControls();
    BuildMenus();
    fileNameEdit_->setText(FromPath(firmwarePath_));
    fileNameEdit_->setToolTip(PlainToolTip(fileNameEdit_->text()));

    // Once a second the model re-announces the elapsed cells of rows under way, so their clocks
    // advance between reports.
    clock_ = new QTimer(this);
    clock_->setObjectName(QStringLiteral("elapsedClock"));
    clock_->setInterval(1000);
    connect(clock_, &QTimer::timeout, model_, &StationRowModel::TickElapsed);
    clock_->start();

    RefreshCommonControls();
    RefreshDetail();
    // The window starts at the measured table width plus two lines, and 52 lines tall, shrunk to
    // fit the screen's available area. With a 16 px line that is 832 px tall.
    const int lines = fontMetrics().height();
    QSize size(tableWidth_ + lines * 2, lines * 52);
    if (const QScreen* shown = screen()) {
        size = size.boundedTo(shown->availableSize());
    }
    resize(size);
}

StationWindow::~StationWindow() = default;

void StationWindow::BuildControls() {
    // Creates every widget the other methods touch, so they rely on it having run; changeEvent
    // checks detailStatus_ to cover the time before it runs.
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    auto* fileRow = new QHBoxLayout;
    auto* fileLabel = new QLabel(QStringLiteral("F/W file:"), central);
    fileLabel->setObjectName(QStringLiteral("fileLabel"));
    fileNameEdit_ = new QLineEdit(central);
    fileNameEdit_->setObjectName(QStringLiteral("fileNameEdit"));
    // Read-only: the path changes only through Browse, which checks the file's size first.
    fileNameEdit_->setReadOnly(true);
    fileNameEdit_->setAccessibleName(QStringLiteral("F/W file"));
    fileNameEdit_->setAccessibleDescription(
        QStringLiteral("The firmware file (*.binx) the station writes to every stick, chosen "
                       "with Browse."));
    fileLabel->setBuddy(fileNameEdit_);
    browseButton_ = new QPushButton(QStringLiteral("Browse\u2026"), central);
    browseButton_->setObjectName(QStringLiteral("browseButton"));
    browseButton_->setAccessibleDescription(
        QStringLiteral("Chooses another firmware file. A stick under way finishes with the file "
                       "it began with."));
    fileRow->addWidget(fileLabel);
    fileRow->addWidget(fileNameEdit_, 1);
    fileRow->addWidget(browseButton_);
    layout->addLayout(fileRow);

    auto* commandRow = new QHBoxLayout;
    updateAllButton_ = new QPushButton(QStringLiteral("Update all ready sticks"), central);
    updateAllButton_->setObjectName(QStringLiteral("updateAllButton"));
    updateAllButton_->setAccessibleDescription(
        QStringLiteral("Writes the firmware file to every stick that is checked and ready. A "
                       "downgrade waits for its own confirmation."));
    autoUpdateCheck_ =
        new QCheckBox(QStringLiteral("Update each stick as soon as it is plugged in"), central);
    autoUpdateCheck_->setObjectName(QStringLiteral("autoUpdateCheck"));
    autoUpdateCheck_->setAccessibleDescription(
        QStringLiteral("Each stick is updated once checked, without a press. A downgrade still "
                       "waits for its confirmation."));
    commandRow->addWidget(updateAllButton_);
    commandRow->addSpacing(fontMetrics().averageCharWidth() * 3);
    commandRow->addWidget(autoUpdateCheck_);
    commandRow->addStretch(1);
    layout->addLayout(commandRow);

    table_ = new QTableView(central);
    table_->setObjectName(QStringLiteral("stickTable"));
    table_->setAccessibleName(QStringLiteral("Sticks by port"));
    table_->setModel(model_);
    table_->setItemDelegate(new StationRowDelegate(table_));
    // One row is selected at a time, matching the single port the detail pane shows.
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(true);
    table_->setCornerButtonEnabled(false);
    // Tab leaves the table rather than walking its cells.
    table_->setTabKeyNavigation(false);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Fixed heights and widths: measuring contents would redo the whole table at each report.
    const QFontMetrics metrics = table_->fontMetrics();
    const int lines = metrics.height();
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Each row has room for two lines of text plus a margin. With a 16 px line that is 32 + 12 + 8
    // = 52 px.
    table_->verticalHeader()->setDefaultSectionSize(lines * 2 + lines * 3 / 4 + 8);
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    // A column fits its sample text plus two average characters and 8 px, so the samples below set
    // each column's width.
    const auto width = [&](const QString& sample) {
        return metrics.horizontalAdvance(sample) + metrics.averageCharWidth() * 2 + 8;
    };
    const QString versions = QStringLiteral("100.1.0.0 \u2192 100.2.0.0");
    header->resizeSection(kPortColumn, width(QStringLiteral("Bench 10 left")));
    header->resizeSection(kSerialColumn, width(QStringLiteral("PARVO00000001")));
    header->resizeSection(kCodeColumn, width(QStringLiteral("application")));
    header->resizeSection(kEf64Column, width(versions));
    header->resizeSection(kEf32Column, width(versions));
    header->resizeSection(kPlanColumn, width(versions + QStringLiteral(" (downgrade)")));
    header->resizeSection(kProgressColumn, width(QStringLiteral("progress bar: 100 %")));
    header->resizeSection(kElapsedColumn, width(QStringLiteral("Elapsed")));
    // The result column is a fixed five lines wide for the badge. Notes take whatever width is
    // left.
    header->resizeSection(kResultColumn, lines * 5);
    header->setSectionResizeMode(kNotesColumn, QHeaderView::Stretch);
    header->setMinimumSectionSize(lines * 2);
    {
        // A throwaway button holding the Confirm text gives the action column its width, so the
        // visible button fits.
        QPushButton sample(QString::fromUtf8(kConfirmDowngradeItemText));
        header->resizeSection(kActionColumn, sample.sizeHint().width() + 12);
    }
    // Wide enough at first for every column and a reason or status of some forty letters.
    tableWidth_ = metrics.averageCharWidth() * 40 + table_->frameWidth() * 2 +
                  table_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The notes column is skipped because it stretches; its share is the forty characters counted
    // above.
    for (int column = 0; column < kStationColumnCount; ++column) {
        tableWidth_ += column == kNotesColumn ? 0 : header->sectionSize(column);
    }
    // A right-click on a row opens that port's menu; anywhere else in the table it opens the
    // window menu.
    connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = table_->indexAt(pos);
        const QPoint global = table_->viewport()->mapToGlobal(pos);
        if (index.isValid()) {
            ShowRowMenu(model_->RowAt(index.row()).port, global);
        } else {
            ShowWindowMenu(global);
        }
    });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList rows = table_->selectionModel()->selectedRows();
        // The selection is remembered by port, not by row number, because inserted rows shift row
        // numbers. RefreshDetail finds the row again.
        selectedPort_ = rows.isEmpty() ? std::string() : model_->RowAt(rows.first().row()).port;
        RefreshDetail();
    });

    auto* detail = new QGroupBox(QStringLiteral("Selected port"), central);
    detail->setObjectName(QStringLiteral("detailPane"));
    auto* detailLayout = new QVBoxLayout(detail);
    detailTitle_ = new QLabel(detail);
    detailTitle_->setObjectName(QStringLiteral("detailTitle"));
    detailTitle_->setTextFormat(Qt::PlainText);
    QFont titleFont = detailTitle_->font();
    titleFont.setBold(true);
    detailTitle_->setFont(titleFont);
    detailLayout->addWidget(detailTitle_);
    auto* form = new QFormLayout;
    detailStatus_ = new QLabel(detail);
    detailStatus_->setObjectName(QStringLiteral("detailStatus"));
    detailStatus_->setTextFormat(Qt::PlainText);
    detailStatus_->setWordWrap(true);
    detailStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detailReason_ = new QLabel(detail);
    detailReason_->setObjectName(QStringLiteral("detailReason"));
    detailReason_->setTextFormat(Qt::PlainText);
    detailReason_->setWordWrap(true);
    detailReason_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detailLog_ = new QPlainTextEdit(detail);
    detailLog_->setObjectName(QStringLiteral("detailLog"));
    detailLog_->setReadOnly(true);
    // The log does not wrap, and RefreshDetail scrolls it to its last line whenever its text
    // changes.
    detailLog_->setLineWrapMode(QPlainTextEdit::NoWrap);
    detailLog_->setUndoRedoEnabled(false);
    // Fixed pitch: the log's header lines pad their names into columns.
    detailLog_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    detailLog_->setAccessibleName(QStringLiteral("Last lines of the stick's activity log"));
    detailLog_->setMinimumHeight(lines * 5);
    auto* logRow = new QHBoxLayout;
    detailLogPath_ = new QLineEdit(detail);
    detailLogPath_->setObjectName(QStringLiteral("detailLogPath"));
    detailLogPath_->setReadOnly(true);
    detailLogPath_->setAccessibleName(QStringLiteral("Session log"));
    openLogButton_ = new QPushButton(QStringLiteral("Open log"), detail);
    openLogButton_->setObjectName(QStringLiteral("openLogButton"));
    openLogButton_->setAccessibleDescription(
        QStringLiteral("Opens this stick's session log in the desktop's viewer."));
    logRow->addWidget(detailLogPath_, 1);
    logRow->addWidget(openLogButton_);
    form->addRow(QStringLiteral("Status:"), detailStatus_);
    form->addRow(QStringLiteral("Reason:"), detailReason_);
    form->addRow(QStringLiteral("Last lines:"), detailLog_);
    form->addRow(QStringLiteral("Session log:"), logRow);
    detailLayout->addLayout(form, 1);
    auto* detailButtons = new QHBoxLayout;
    detailRetryButton_ = new QPushButton(QString::fromUtf8(kRetryItemText), detail);
    detailRetryButton_->setObjectName(QStringLiteral("detailRetryButton"));
    detailConfirmButton_ = new QPushButton(QString::fromUtf8(kConfirmDowngradeItemText), detail);
    detailConfirmButton_->setObjectName(QStringLiteral("detailConfirmButton"));
    detailNameButton_ = new QPushButton(QString::fromUtf8(kNamePortItemText), detail);
    detailNameButton_->setObjectName(QStringLiteral("detailNameButton"));
    detailButtons->addWidget(detailRetryButton_);
    detailButtons->addWidget(detailConfirmButton_);
    detailButtons->addWidget(detailNameButton_);
    detailButtons->addStretch(1);
    detailLayout->addLayout(detailButtons);

    // The table sits over the detail pane. They share extra height three to one, start at 40 and
    // 12 lines, and neither can be collapsed to nothing.
    auto* splitter = new QSplitter(Qt::Vertical, central);
    splitter->setObjectName(QStringLiteral("tableAndDetail"));
    splitter->addWidget(table_);
    splitter->addWidget(detail);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);
    splitter->setSizes({lines * 40, lines * 12});
    layout->addWidget(splitter, 1);
    setCentralWidget(central);

    noteLabel_ = new QLabel(this);
    noteLabel_->setObjectName(QStringLiteral("stationNote"));
    noteLabel_->setTextFormat(Qt::PlainText);
    noteLabel_->setAccessibleName(QStringLiteral("Station note"));
    summaryLabel_ = new QLabel(this);
    summaryLabel_->setObjectName(QStringLiteral("summaryLabel"));
    summaryLabel_->setTextFormat(Qt::PlainText);
    summaryLabel_->setAccessibleName(QStringLiteral("Summary"));
    QFont summaryFont = summaryLabel_->font();
    summaryFont.setBold(true);
    summaryLabel_->setFont(summaryFont);
    statusBar()->addWidget(noteLabel_, 1);
    statusBar()->addPermanentWidget(summaryLabel_);
    statusBar()->setSizeGripEnabled(false);
    // Status and note text take the palette's attention colour; changeEvent sets it again when the
    // palette changes.
    const QColor attention = ColoursFor(palette()).attention;
    SetTextColour(detailStatus_, attention);
    SetTextColour(noteLabel_, attention);

    connect(browseButton_, &QPushButton::clicked, this, &StationWindow::Browse);
    // Before Attach these controls do nothing. RefreshCommonControls also keeps Update all
    // disabled until then.
    connect(updateAllButton_, &QPushButton::clicked, this, [this] {
        if (commands_ != nullptr) {
            commands_->UpdateAllReady();
        }
    });
    connect(autoUpdateCheck_, &QCheckBox::toggled, this, [this](bool on) {
        if (commands_ != nullptr) {
            commands_->SetAutoUpdate(on);
        }
    });
    // The detail buttons act on whichever port is selected when they are pressed.
    connect(openLogButton_, &QPushButton::clicked, this, [this] { OpenSessionLog(selectedPort_); });
    connect(detailRetryButton_, &QPushButton::clicked, this, [this] { Retry(selectedPort_); });
    connect(detailConfirmButton_, &QPushButton::clicked, this,
            [this] { ConfirmDowngrade(selectedPort_); });
    connect(detailNameButton_, &QPushButton::clicked, this, [this] { NamePort(selectedPort_); });
}

void StationWindow::BuildMenus() {
    QMenu* station = menuBar()->addMenu(QStringLiteral("&Station"));
    // Open log folder and Save report start disabled. SetLogFolder and SetProblemReport enable
    // them once there is a folder or a writer.
    openLogFolderAction_ = station->addAction(QString::fromUtf8(kOpenLogFolderItemText));
    openLogFolderAction_->setEnabled(false);
    connect(openLogFolderAction_, &QAction::triggered, this, &StationWindow::OpenLogFolder);
    QAction* historyItem = station->addAction(QString::fromUtf8(kHistoryItemText));
    connect(historyItem, &QAction::triggered, this, &StationWindow::ShowHistory);
    saveReportAction_ = station->addAction(QString::fromUtf8(kSaveReportItemText));
    saveReportAction_->setEnabled(false);
    connect(saveReportAction_, &QAction::triggered, this,
            [this] { SaveProblemReport(this, reportSaver_, reportChooser_); });
    station->addSeparator();
    QAction* close = station->addAction(QStringLiteral("&Close"));
    close->setShortcut(QKeySequence::Quit);
    // Close goes through QWidget::close, so closeEvent and MayClose still ask about updates under
    // way.
    connect(close, &QAction::triggered, this, &QWidget::close);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* helpItem = help->addAction(QString::fromUtf8(kHelpItemText));
    helpItem->setShortcut(QKeySequence::HelpContents);
    connect(helpItem, &QAction::triggered, this, &StationWindow::ShowHelp);
    QAction* about = help->addAction(QString::fromUtf8(kAboutItemText));
    connect(about, &QAction::triggered, this, &StationWindow::ShowAbout);
}

void StationWindow::Attach(StationCommands& commands) {
    // The pointer is kept and dereferenced by later handlers, so commands must stay valid while
    // the window uses it. Rows known now are shown with no change flags, so an existing row's bar
    // restarts only if its run count differs.
    commands_ = &commands;
    for (const StickRow& row : commands.Rows()) {
        ShowRow(row, 0);
    }
    RefreshCommonControls();
    RefreshDetail();
}

void StationWindow::ShowAutoUpdate(bool on) {
    // Blocking the check box's signals keeps the station's own state from being sent back to it
    // through SetAutoUpdate.
    const QSignalBlocker quiet(autoUpdateCheck_);
    autoUpdateCheck_->setChecked(on);
}

void StationWindow::SetLogFolder(const QString& folder) {
    logFolder_ = folder;
    // An empty folder disables the menu item.
    openLogFolderAction_->setEnabled(!logFolder_.isEmpty());
}

const std::vector<StickRow>& StationWindow::ShownRows() const {
    return model_->Rows();
}

void StationWindow::SelectPort(std::string_view port) {
    // An unknown port clears the selection, and the selection hook then empties the detail pane.
    const int row = model_->RowOf(port);
    if (row < 0) {
        table_->clearSelection();
        return;
    }
    table_->selectRow(row);
}

QImage StationWindow::Grab() {
    return grab().toImage();
}

void StationWindow::RowChanged(const StickRow& row, unsigned changes) {
    StickRow copy = row;  // copied before the lock, which others' threads share
    bool post = false;
    {
        // The first report for a port since the last delivery creates a pending entry and posts
        // one queued Deliver. Later reports before it runs overwrite the row and add their change
        // flags, so at most one delivery per port is queued.
        const std::lock_guard<std::mutex> lock(pendingMutex_);
        auto [entry, added] = pending_.try_emplace(row.port);
        Pending& pending = entry->second;
        // Two reports of one run merged must not lose the further of their two figures.
        if (!added && (changes & kRowFound) == 0 && copy.runs == pending.row.runs) {
            copy.progress = std::max(copy.progress, pending.row.progress);
        }
        pending.row = std::move(copy);
        // Flags are ORed together, so a kRowFound in any merged report still reaches Apply.
        pending.changes |= changes;
        post = added;
        // Every report counts, merged or not: a result followed at once by the stick's
        // departure must still be counted.
        ledger_.Note(row);
    }
    if (post) {
        QMetaObject::invokeMethod(
            this, [this, port = row.port] { Deliver(port); }, Qt::QueuedConnection);
    }
}

void StationWindow::StationNote(std::string_view text) {
    // The text is copied into a QString now, because ShowNote runs later on the GUI thread.
    QMetaObject::invokeMethod(
        this, [this, note = FromBytes(text)] { ShowNote(note); }, Qt::QueuedConnection);
}

void StationWindow::Deliver(const std::string& port) {
    Pending pending;
    {
        const std::lock_guard<std::mutex> lock(pendingMutex_);
        // Extracting under the lock empties the slot, so any later report creates a new entry and
        // posts its own Deliver. An empty node means nothing is pending, and nothing is shown. The
        // row is shown outside the lock.
        auto node = pending_.extract(port);
        if (node.empty()) {
            return;
        }
        pending = std::move(node.mapped());
    }
    ShowRow(pending.row, pending.changes);
}

void StationWindow::ShowRow(const StickRow& row, unsigned changes) {
    // A row with no port is dropped, since ports are the table's keys.
    if (row.port.empty()) {
        return;
    }
    // A new port is inserted here. The rowsInserted hook has already built its action cell by the
    // time RefreshActionButton runs.
    const int index = model_->Apply(row, changes);
    RefreshActionButton(index);
    RefreshCommonControls();
    // The detail pane follows only the selected port.
    if (row.port == selectedPort_) {
        RefreshDetail();
    }
}

void StationWindow::AddActionButton(int row) {
    // The button starts hidden with RowAction::None, and RefreshActionButton later shows it and
    // sets its text. The click handler holds a copy of the port rather than the row number, and
    // RunRowAction decides what to do at click time.
    const std::string& port = model_->RowAt(row).port;
    auto* cell = new QWidget;
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(4, 2, 4, 2);
    auto* button = new QPushButton(cell);
    button->setObjectName(QStringLiteral("actionButton:%1").arg(FromBytes(port)));
    button->setProperty(kPortProperty, FromBytes(port));
    button->setProperty(kActionProperty, static_cast<int>(RowAction::None));
    button->hide();
    layout->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this, port] { RunRowAction(port); });
    // The view shows the cell whatever its row holds; the button inside it comes and goes.
    table_->setIndexWidget(model_->index(row, kActionColumn), cell);
}

void StationWindow::RefreshActionButton(int row) {
    // Finds the button inside the row's index widget; a row without such a cell is left alone.
    QWidget* cell = table_->indexWidget(model_->index(row, kActionColumn));
    auto* button = cell != nullptr ? cell->findChild<QPushButton*>() : nullptr;
    if (button == nullptr) {
        return;
    }
    const StickRow& shown = model_->RowAt(row);
    const RowAction action = ActionFor(shown);
    // Text and visibility change only when the action does. For None the text set is the Confirm
    // text, but the button is hidden.
    if (button->property(kActionProperty).toInt() != static_cast<int>(action)) {
        button->setProperty(kActionProperty, static_cast<int>(action));
        const QString text = action == RowAction::Retry
                                 ? QString::fromUtf8(kRetryItemText)
                                 : QString::fromUtf8(kConfirmDowngradeItemText);
        button->setText(text);
        button->setVisible(action != RowAction::None);
    }
    // The accessible name is renewed on each report, because a port's name can change while its
    // action stays the same, e.g. "Retry, Bench 3 (port 1-1.3)".
    if (action != RowAction::None) {
        button->setAccessibleName(QStringLiteral("%1, %2").arg(button->text(), PortNaming(shown)));
    }
}

void StationWindow::RefreshCommonControls() {
    const std::vector<StickRow>& rows = model_->Rows();
    Summary summary;
    {
        // ledger_ is written under pendingMutex_ by RowChanged on other threads, so it is read
        // under the same lock.
        const std::lock_guard<std::mutex> lock(pendingMutex_);
        summary = ledger_.Now();
    }
    summaryLabel_->setText(FromBytes(SummaryLine(summary)));
    // A stick is ready when it is present, in the Ready phase, not under way and not waiting for a
    // downgrade confirmation.
    const auto ready = std::count_if(rows.begin(), rows.end(), [](const StickRow& row) {
        return row.present && row.phase == Phase::Ready && !row.underWay && !row.needsConfirmation;
    });
    // The button is enabled only once attached, with a firmware file chosen and at least one ready
    // stick. The tooltip names what is lacking or how many sticks a press would update; for
    // example, 3 ready gives "Updates the 3 sticks that are checked and ready."
    updateAllButton_->setEnabled(commands_ != nullptr && !firmwarePath_.empty() && ready > 0);
    QString hint;
    if (firmwarePath_.empty()) {
        hint = QStringLiteral("Choose a firmware file (*.binx) with Browse first.");
    } else if (ready == 0) {
        hint = QStringLiteral(
            "No stick is ready: plug sticks into the hub and let them be "
            "checked.");
    } else if (ready == 1) {
        hint = QStringLiteral("Updates the one stick that is checked and ready.");
    } else {
        hint = QStringLiteral("Updates the %1 sticks that are checked and ready.").arg(ready);
    }
    updateAllButton_->setToolTip(hint);
}

void StationWindow::RefreshDetail() {
    // The index is -1 when nothing is selected or when the selected port's row is gone.
    const int index = selectedPort_.empty() ? -1 : model_->RowOf(selectedPort_);
    const bool selected = index >= 0;
    for (QWidget* control : std::initializer_list<QWidget*>{detailStatus_, detailReason_,
                                                            detailLog_, detailLogPath_}) {
        control->setEnabled(selected);
    }
    if (!selected) {
        detailTitle_->setText(QStringLiteral("Select a port in the table to see its stick here."));
        detailStatus_->clear();
        detailReason_->clear();
        detailLog_->clear();
        detailLogPath_->clear();
        for (QPushButton* button :
             {openLogButton_, detailRetryButton_, detailConfirmButton_, detailNameButton_}) {
            button->setEnabled(false);
        }
        return;
    }
    const StickRow& row = model_->RowAt(index);
    // The title reads e.g. "Bench 3 (port 1-1.3): " followed by the phase, then the serial and the
    // plan when they are not empty.
    QString title =
        row.name.empty() ? QStringLiteral("Port %1").arg(FromBytes(row.port)) : PortNaming(row);
    title += QStringLiteral(": ") + FromBytes(PhaseText(row.phase));
    if (!row.serial.empty()) {
        title += QStringLiteral(", serial ") + FromBytes(row.serial);
    }
    const std::string plan = row.PlanLine();
    if (!plan.empty()) {
        title += QStringLiteral(", ") + FromBytes(plan);
    }
    detailTitle_->setText(title);
    detailStatus_->setText(FromBytes(row.status));
    detailReason_->setText(FromBytes(row.reason));
    const QString lines = LogLines(row.lastLines);
    // The log is replaced only when its text differs, so an unchanged report keeps the current
    // scroll position. A change jumps to the last line.
    if (detailLog_->toPlainText() != lines) {
        detailLog_->setPlainText(lines);
        detailLog_->verticalScrollBar()->setValue(detailLog_->verticalScrollBar()->maximum());
    }
    detailLogPath_->setText(FromPath(row.logPath));
    openLogButton_->setEnabled(!row.logPath.empty());
    const RowAction action = ActionFor(row);
    // Retry and Confirm follow ActionFor and need an attached station. Open log needs only a log
    // path.
    detailRetryButton_->setEnabled(commands_ != nullptr && action == RowAction::Retry);
    detailConfirmButton_->setEnabled(commands_ != nullptr && action == RowAction::ConfirmDowngrade);
    detailNameButton_->setEnabled(commands_ != nullptr);
}

void StationWindow::ShowNote(const QString& text) {
    // Each note is stamped with the wall-clock time, e.g. "14:02:09  " before the text, and
    // replaces the previous note.
    noteLabel_->setText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss  ")) + text);
    noteLabel_->setToolTip(PlainToolTip(text));
}

void StationWindow::Browse() {
    std::optional<std::string> path;
    // When chooser_ is set, it replaces the Qt file dialog.
    if (chooser_) {
        path = chooser_();
    } else {
        path = ChooseFirmwareWithQt(this, QStringLiteral("The station's firmware file"),
                                    chooserDirectory_);
    }
    // A cancelled or empty choice changes nothing.
    if (!path || path->empty()) {
        return;
    }
    // What can be told without a stick: firmware is 66048 bytes (its header is checked by
    // each stick, which alone can decipher it). A file of another size is not taken.
    if (const QFileInfo file(FromPath(*path)); file.size() != kFirmwareFileBytes) {
        ShowNote(QStringLiteral("%1 is not firmware for the stick: a firmware file is %2 bytes "
                                "long (\"Bin File size must be equal 64.5k\"). The station "
                                "keeps its file.")
                     .arg(file.fileName())
                     .arg(kFirmwareFileBytes));
        return;
    }
    // The path is stored and shown even before Attach; only an attached station is told of it.
    firmwarePath_ = *path;
    fileNameEdit_->setText(FromPath(firmwarePath_));
    fileNameEdit_->setToolTip(PlainToolTip(fileNameEdit_->text()));
    if (commands_ != nullptr) {
        // The note about sticks under way is shown before SetFirmware is called.
        if (commands_->AnyUnderWay()) {
            ShowNote(
                QStringLiteral("The sticks under way finish with the file they began with; "
                               "every other stick takes the new one."));
        }
        commands_->SetFirmware(firmwarePath_);
    }
    // The update button's state and hint depend on firmwarePath_.
    RefreshCommonControls();
}

void StationWindow::ShowRowMenu(const std::string& port, const QPoint& globalPos) {
    const int index = model_->RowOf(port);
    if (index < 0) {
        return;
    }
    const StickRow& row = model_->RowAt(index);
    // Items are enabled from the row as it stands when the menu opens. Events, including queued
    // deliveries, are handled while exec runs.
    const RowAction action = ActionFor(row);
    const bool attached = commands_ != nullptr;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("rowMenu"));
    QAction* name = menu.addAction(QString::fromUtf8(kNamePortItemText));
    name->setEnabled(attached);
    QAction* retry = menu.addAction(QString::fromUtf8(kRetryItemText));
    retry->setEnabled(attached && action == RowAction::Retry);
    QAction* confirm = menu.addAction(QString::fromUtf8(kConfirmDowngradeItemText));
    confirm->setEnabled(attached && action == RowAction::ConfirmDowngrade);
    menu.addSeparator();
    QAction* openLog = menu.addAction(QString::fromUtf8(kOpenSessionLogItemText));
    openLog->setEnabled(!row.logPath.empty());
    QAction* history = menu.addAction(QString::fromUtf8(kHistoryItemText));
    history->setEnabled(history_ != nullptr);
    // The row may change or move while the menu is open: each command finds it again.
    const QAction* chosen = menu.exec(globalPos);
    // A dismissed menu returns null, which matches no item.
    if (chosen == history) {
        ShowHistory();
    } else if (chosen == name) {
        NamePort(port);
    } else if (chosen == retry) {
        Retry(port);
    } else if (chosen == confirm) {
        ConfirmDowngrade(port);
    } else if (chosen == openLog) {
        OpenSessionLog(port);
    }
}

void StationWindow::ShowHistory() {
    // Modal: exec blocks until the history window closes. With no history set, nothing opens.
    if (history_ != nullptr) {
        HistoryWindow window(*history_, logFolder_, this);
        window.exec();
    }
}

void StationWindow::SetProblemReport(ProblemReportSaver saver) {
    reportSaver_ = std::move(saver);
    // The menu item is enabled only when the saver carries a write function.
    saveReportAction_->setEnabled(static_cast<bool>(reportSaver_.write));
}

void StationWindow::ShowWindowMenu(const QPoint& globalPos) {
    // Built afresh at each right-click, with items enabled from the current log folder, history
    // and report saver.
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("windowMenu"));
    QAction* about = menu.addAction(QString::fromUtf8(kAboutItemText));
    menu.addSeparator();
    QAction* help = menu.addAction(QString::fromUtf8(kHelpItemText));
    menu.addSeparator();
    QAction* openFolder = menu.addAction(QString::fromUtf8(kOpenLogFolderItemText));
    openFolder->setEnabled(!logFolder_.isEmpty());
    QAction* history = menu.addAction(QString::fromUtf8(kHistoryItemText));
    history->setEnabled(history_ != nullptr);
    QAction* report = menu.addAction(QString::fromUtf8(kSaveReportItemText));
    report->setEnabled(static_cast<bool>(reportSaver_.write));
    const QAction* chosen = menu.exec(globalPos);
    if (chosen == history) {
        ShowHistory();
    } else if (chosen == report) {
        SaveProblemReport(this, reportSaver_, reportChooser_);
    } else if (chosen == about) {
        ShowAbout();
    } else if (chosen == help) {
        ShowHelp();
    } else if (chosen == openFolder) {
        OpenLogFolder();
    }
}

void StationWindow::contextMenuEvent(QContextMenuEvent* event) {
    // Reached for right-clicks outside the table, which raises its own context menu.
    ShowWindowMenu(event->globalPos());
}

void StationWindow::RunRowAction(const std::string& port) {
    // The action is worked out again from the row at click time, so a button drawn for an earlier
    // state does what the row allows now. A port with no row does nothing.
    const int index = model_->RowOf(port);
    if (index < 0) {
        return;
    }
    switch (ActionFor(model_->RowAt(index))) {
        case RowAction::Retry:
            Retry(port);
            break;
        case RowAction::ConfirmDowngrade:
            ConfirmDowngrade(port);
            break;
        case RowAction::None:
            break;
    }
}

void StationWindow::Retry(const std::string& port) {
    const int index = model_->RowOf(port);
    // Checked again here, because menus, row buttons and the detail pane all call in.
    if (commands_ == nullptr || index < 0 || ActionFor(model_->RowAt(index)) != RowAction::Retry) {
        return;
    }
    commands_->Retry(port);
}

void StationWindow::ConfirmDowngrade(const std::string& port) {
    int index = model_->RowOf(port);
    if (commands_ == nullptr || index < 0 ||
        ActionFor(model_->RowAt(index)) != RowAction::ConfirmDowngrade) {
        return;
    }
    // The visit count and plan line are captured before the modal box opens, because queued
    // reports are delivered while it runs.
    const StickRow& asked = model_->RowAt(index);
    const int visit = model_->VisitAt(index);
    const std::string plan = asked.PlanLine();
    QMessageBox box(
        QMessageBox::Warning, windowTitle(),
        QStringLiteral("Write the older firmware to the stick on %1?").arg(PortNaming(asked)),
        QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("confirmDowngradeBox"));
    KeepPlain(box);
    box.setInformativeText(
        FromBytes(plan) +
        QStringLiteral("\nThe file holds an older EF64 firmware than the stick has now."));
    // No is both the default and the Escape answer, so Enter or Escape alone declines the
    // downgrade.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) {
        return;
    }
    // Reports went on while the box was open: the answer holds only for the stick and the
    // versions it named.
    index = model_->RowOf(port);
    // Yes counts only if the same visit of the port still asks for confirmation with the same plan
    // line. A stick swapped in meanwhile raises the visit count and is refused with a note.
    const bool same = index >= 0 && model_->VisitAt(index) == visit &&
                      ActionFor(model_->RowAt(index)) == RowAction::ConfirmDowngrade &&
                      model_->RowAt(index).PlanLine() == plan;
    if (!same) {
        ShowNote(QStringLiteral("Not confirmed: the stick on %1 changed while the question was "
                                "open. Confirm again if it still should be downgraded.")
                     .arg(FromBytes(port)));
        return;
    }
    commands_->ConfirmDowngrade(port);
}

void StationWindow::NamePort(const std::string& port) {
    const int index = model_->RowOf(port);
    if (commands_ == nullptr || index < 0) {
        return;
    }
    // The dialog is prefilled with the current name. The table does not change here; the new name
    // appears only when the station reports the row back.
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("portNameDialog"));
    dialog.setWindowTitle(QStringLiteral("Name this port"));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(QStringLiteral("A name for the USB port %1, shown in place of its path. "
                                       "Leave it empty to show the path.")
                            .arg(FromBytes(port)));
    dialog.setTextValue(FromBytes(model_->RowAt(index).name));
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // Surrounding spaces are trimmed, so a name of only spaces is sent as empty.
    commands_->SetPortName(port, dialog.textValue().trimmed().toStdString());
}

void StationWindow::OpenSessionLog(const std::string& port) {
    const int index = model_->RowOf(port);
    // There is nothing to open when the port has no row or no log path.
    if (index < 0 || model_->RowAt(index).logPath.empty()) {
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(FromPath(model_->RowAt(index).logPath)));
}

void StationWindow::OpenLogFolder() {
    if (!logFolder_.isEmpty()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(logFolder_));
    }
}

void StationWindow::ShowHelp() {
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(kHelpTitle),
                    QStringLiteral("Updating a box of sticks"), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("stationHelpBox"));
    KeepPlain(box);
    box.setInformativeText(QString::fromUtf8(
        "1. Choose the firmware file (*.binx) with Browse\u2026\n"
        "2. Plug the sticks into the hub: each port has its row, and each stick is checked.\n"
        "3. Press \u201cUpdate all ready sticks\u201d, or tick \u201cUpdate each stick as soon "
        "as it is plugged in\u201d.\n"
        "4. A downgrade waits on its row until you confirm it.\n"
        "5. Unplug a stick once its row shows PASS. A FAIL row says why; Retry runs it again.\n\n"
        "Right-click a row to name its port, so that the table says where each stick sits."));
    box.exec();
}

void StationWindow::ShowAbout() {
    AboutDialog about(this);
    about.exec();
}

bool StationWindow::MayClose() {
    // Closing goes ahead when no station is attached or nothing is under way; otherwise the
    // operator is asked, and the rows the table shows under way are named.
    if (commands_ == nullptr || !commands_->AnyUnderWay()) {
        return true;
    }
    QStringList under;
    for (const StickRow& row : model_->Rows()) {
        if (row.underWay) {
            under << FromBytes(row.Label());
        }
    }
    QString text;
    if (under.size() > 1) {
        text = QStringLiteral(
                   "Updates are under way on %1. Closing now leaves those sticks "
                   "without their application firmware until the tool runs again.")
                   .arg(under.join(QStringLiteral(", ")));
    } else if (under.size() == 1) {
        text = QStringLiteral(
                   "An update is under way on %1. Closing now leaves the stick without "
                   "its application firmware until the tool runs again.")
                   .arg(under.constFirst());
    } else {
        // The station can report work under way before any such row has been delivered to the
        // table; the list is then empty and this message names no port.
        text = QStringLiteral(
            "An update is under way. Closing now leaves the stick without its "
            "application firmware until the tool runs again.");
    }
    return AskCloseDuringUpdate(this, windowTitle(), text);
}

void StationWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The null check skips a palette change that arrives before BuildControls has created the
    // labels.
    if (event->type() == QEvent::PaletteChange && detailStatus_ != nullptr) {
        // Amber that reads on the new ground, light or dark.
        const QColor attention = ColoursFor(palette()).attention;
        SetTextColour(detailStatus_, attention);
        SetTextColour(noteLabel_, attention);
    }
}

void StationWindow::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window open when the operator declines.
    if (!MayClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

}  // namespace parvo::qt

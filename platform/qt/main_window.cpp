#include "main_window.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QToolTip>
#include <QUrl>
#include <algorithm>

#include "about_dialog.h"
#include "activity_log_viewer.h"
#include "close_question.h"
#include "dialog_units.h"
#include "embedded_pictures.h"
#include "firmware_chooser.h"
#include "help_dialog.h"
#include "history_window.h"
#include "plain_text.h"
#include "status_picture_button.h"

namespace parvo::qt {

namespace {

// The template: 391 x 286 units.
constexpr int kTemplateWidth = 391;
constexpr int kTemplateHeight = 286;

// The reference platform sizes the window to 595 x 265 pixels including its frame: a
// 3-pixel dialog frame on each side and a 23-pixel caption. What remains, 589 x 236, is
// the client area that reaches from the file row down to just below the progress bar.
constexpr QSize kStatusAreaClient(595 - 2 * 3, 265 - 23 - 2 * 3);

// The log's own text keeps "\r\n" line ends and any lone "\r"; the view shows line ends
// as lines and drops a lone carriage return.
QString ForLogView(std::string_view line) {
    QString text = FromBytes(line);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.remove(QLatin1Char('\r'));
    return text;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    setWindowIcon(AppIcon());
    QFont font = this->font();
    font.setPixelSize(11);  // 8 points at 96 DPI
    setFont(font);
    BuildControls();
    setFixedSize(MapDialogRect(0, 0, kTemplateWidth, kTemplateHeight).size());

    supervisionTimer_ = new QTimer(this);
    supervisionTimer_->setObjectName(QStringLiteral("supervisionTimer"));
    supervisionTimer_->setInterval(1000);
    supervisionTimer_->setTimerType(Qt::PreciseTimer);
    // Qt does not deliver a timer's event again while its handler runs, but a message box
    // opened inside a tick must let later ticks through: each tick runs from the queue.
    connect(supervisionTimer_, &QTimer::timeout, this, [this] {
        if (tickQueued_) {
            return;
        }
        tickQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                tickQueued_ = false;
                RunHandler([this] { events_->OnTimer(kSupervisionTimerId); });
            },
            Qt::QueuedConnection);
    });

    connect(browseButton_, &QPushButton::clicked, this,
            [this] { RunHandler([this] { events_->OnBnClickedBrowse(); }); });
    connect(updateButton_, &QPushButton::clicked, this,
            [this] { RunHandler([this] { events_->OnBnClickedUpdate(); }); });
    connect(testButton_, &QPushButton::clicked, this,
            [this] { RunHandler([this] { events_->OnBnClickedTest(); }); });
    connect(clearButton_, &QPushButton::clicked, this,
            [this] { RunHandler([this] { events_->OnBnClickedClear(); }); });
    // The second Browse stays hidden and disabled: its chooser is never reachable.
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildControls() {
    // Template order, which is also the tab order.
    fileNameEdit_ = new QLineEdit(this);
    fileNameEdit_->setObjectName(QStringLiteral("fileNameEdit"));
    fileNameEdit_->setReadOnly(true);
    fileNameEdit_->setGeometry(MapDialogRect(42, 8, 278, 14));
    fileNameEdit_->setAccessibleName(QStringLiteral("F/W file"));
    fileNameEdit_->setAccessibleDescription(
        QStringLiteral("The firmware file (*.binx) to write to the stick, chosen with Browse."));

    browseButton_ = new QPushButton(QStringLiteral("Browse"), this);
    browseButton_->setObjectName(QStringLiteral("browseButton"));
    browseButton_->setGeometry(MapDialogRect(335, 8, 50, 14));

    statusLabel_ = new QLabel(QStringLiteral("Status"), this);
    statusLabel_->setObjectName(QStringLiteral("statusLabel"));
    statusLabel_->setGeometry(MapDialogRect(7, 30, 22, 8).adjusted(0, -2, 8, 2));

    updateButton_ = new QPushButton(QStringLiteral("Update F/W"), this);
    updateButton_->setObjectName(QStringLiteral("updateButton"));
    updateButton_->setGeometry(MapDialogRect(275, 41, 110, 74));
    updateButton_->setAccessibleDescription(
        QStringLiteral("Writes the chosen firmware file to the stick. It is enabled once a stick "
                       "and a firmware file are ready; its tooltip says what is missing."));

    fileLabel_ = new QLabel(QStringLiteral("F/W file:"), this);
    fileLabel_->setObjectName(QStringLiteral("fileLabel"));
    fileLabel_->setGeometry(MapDialogRect(7, 10, 28, 8).adjusted(0, -2, 8, 2));

    // The black frame comes later in the template but lies under the picture.
    pictureFrame_ = new QFrame(this);
    pictureFrame_->setObjectName(QStringLiteral("pictureFrame"));
    pictureFrame_->setFrameStyle(QFrame::Box | QFrame::Plain);
    pictureFrame_->setLineWidth(1);
    QPalette framePalette = pictureFrame_->palette();
    framePalette.setColor(QPalette::WindowText, Qt::black);
    pictureFrame_->setPalette(framePalette);
    // Mapped, the template's frame would end on the picture's last column and row: it is
    // drawn one pixel outside the picture on every side instead, so that it surrounds it.
    pictureFrame_->setGeometry(MapDialogRect(8, 42, 260, 74).adjusted(-1, -1, 1, 1));

    statusPicture_ = new StatusPictureButton(this);
    statusPicture_->setObjectName(QStringLiteral("statusPicture"));
    // Inside the frame's one-pixel line on every side.
    statusPicture_->setGeometry(MapDialogRect(8, 42, 260, 74));

    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    progressBar_->setRange(0, kProgressMaximum);
    progressBar_->setValue(0);
    progressBar_->setTextVisible(false);
    progressBar_->setFocusPolicy(Qt::NoFocus);
    progressBar_->setGeometry(MapDialogRect(7, 125, 377, 14));
    progressBar_->setAccessibleName(QStringLiteral("Update progress"));

    spareBrowseButton_ = new QPushButton(QStringLiteral("Browse"), this);
    spareBrowseButton_->setObjectName(QStringLiteral("spareBrowseButton"));
    spareBrowseButton_->setGeometry(MapDialogRect(105, 25, 50, 14));
    spareBrowseButton_->setEnabled(false);
    spareBrowseButton_->hide();

    spareFileEdit_ = new QLineEdit(this);
    spareFileEdit_->setObjectName(QStringLiteral("spareFileEdit"));
    spareFileEdit_->setReadOnly(true);
    spareFileEdit_->setGeometry(MapDialogRect(42, 25, 61, 14));
    spareFileEdit_->setEnabled(false);
    spareFileEdit_->hide();

    logEdit_ = new QPlainTextEdit(this);
    logEdit_->setObjectName(QStringLiteral("logEdit"));
    logEdit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    logEdit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    logEdit_->setUndoRedoEnabled(false);
    logEdit_->setGeometry(MapDialogRect(7, 147, 267, 134));

    testButton_ = new QPushButton(QStringLiteral("TEST"), this);
    testButton_->setObjectName(QStringLiteral("testButton"));
    testButton_->setGeometry(MapDialogRect(336, 147, 50, 14));

    clearButton_ = new QPushButton(QStringLiteral("Clear"), this);
    clearButton_->setObjectName(QStringLiteral("clearButton"));
    clearButton_->setGeometry(MapDialogRect(335, 169, 50, 14));

    const QList<QWidget*> tabOrder = {fileNameEdit_,  browseButton_,      updateButton_,
                                      statusPicture_, spareBrowseButton_, spareFileEdit_,
                                      logEdit_,       testButton_,        clearButton_};
    for (qsizetype i = 1; i < tabOrder.size(); ++i) {
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    }
    // The template has no default button. Qt's dialog would make the first push button
    // after the focus its default, drawn as such, while Enter in the file field or on the
    // picture ends the dialog: nothing may look as if Enter pressed it unless it does.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    pictureFrame_->raise();
}

bool MainWindow::Initialise() {
    bool result = false;
    RunHandler([this, &result] { result = events_->OnInitDialog(); });
    fileNameEdit_->setFocus();
    return result;
}

void MainWindow::DeliverDeviceChange(unsigned eventType) {
    RunHandler([this, eventType] { events_->OnDeviceChange(eventType, 0); });
}

void MainWindow::SetTickInterval(std::chrono::milliseconds interval) {
    supervisionTimer_->setInterval(static_cast<int>(interval.count()));
}

void MainWindow::RunHandler(const std::function<void()>& handler) {
    handler();
    emit handlerFinished();
}

void MainWindow::LogAppended(std::string_view line) {
    if (keptLog_.keep) {
        keptLog_.keep(line);
    }
    QTextCursor end(logEdit_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(ForLogView(line));
    // Keeps the last line in view, and paints now: a running sequence lets no event
    // through until it ends.
    logEdit_->verticalScrollBar()->setValue(logEdit_->verticalScrollBar()->maximum());
    logEdit_->viewport()->repaint();
}

void MainWindow::LogCleared() {
    logEdit_->clear();
    logEdit_->viewport()->repaint();
}

void MainWindow::ShowStatusPicture(Picture picture) {
    statusPicture_->SetPicture(picture, StatusPixmap(picture));
}

void MainWindow::ShowProgress(int position) {
    progressBar_->setValue(std::clamp(position, 0, kProgressMaximum));
    progressBar_->repaint();
}

void MainWindow::ShowUpdateUnderWay(bool underWay) {
    updateUnderWay_ = underWay;
    // The file checked at the press is the one written after the stick's restart.
    browseButton_->setEnabled(!underWay);
    GiveFocusBackToBrowse();
    if (underWay) {
        setCursor(Qt::BusyCursor);
    } else {
        unsetCursor();
    }
}

void MainWindow::EnableUpdateButton(bool enabled) {
    // Qt hands the focus of a button being disabled to the next tab stop, the picture,
    // where Enter ends the dialog: the operator who pressed Update F/W by keyboard would
    // end the tool with the next Enter. Browse takes it instead, now or once the update
    // that holds Browse has ended.
    focusLeftUpdate_ = focusLeftUpdate_ || (!enabled && updateButton_->hasFocus());
    updateButton_->setEnabled(enabled);
    GiveFocusBackToBrowse();
}

void MainWindow::GiveFocusBackToBrowse() {
    if (focusLeftUpdate_ && browseButton_->isEnabled()) {
        focusLeftUpdate_ = false;
        if (!updateButton_->hasFocus()) {
            browseButton_->setFocus(Qt::OtherFocusReason);
        }
    }
}

void MainWindow::ShowUpdateButtonHint(std::string_view hint) {
    const QString tip = hint.empty() ? QString() : PlainToolTip(FromBytes(hint));
    // Qt shows a copy of the text: a tip read during the countdown would otherwise stay on
    // screen, saying so, over the run and its result.
    const bool shown = QToolTip::isVisible() && !updateButton_->toolTip().isEmpty() &&
                       QToolTip::text() == updateButton_->toolTip();
    updateButton_->setToolTip(tip);
    if (shown) {
        if (tip.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(QCursor::pos(), tip, updateButton_, updateButton_->rect());
        }
    }
}

void MainWindow::ShowFilePath(std::string_view path) {
    fileNameEdit_->setText(
        QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size()))));
}

void MainWindow::ShowMessageBox(std::string_view text) {
    // The box's own loop keeps the supervision timer and device changes running.
    QMessageBox box(QMessageBox::NoIcon, windowTitle(), FromBytes(text), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("messageBox"));
    KeepPlain(box);
    box.exec();
}

void MainWindow::PostUpdateCommand() {
    // Dispatched after the current handler whatever the button's state, as a command
    // posted to the window would be.
    QMetaObject::invokeMethod(
        this, [this] { RunHandler([this] { events_->OnBnClickedUpdate(); }); },
        Qt::QueuedConnection);
}

std::optional<std::string> MainWindow::ChooseFirmwareFile() {
    if (chooser_) {
        return chooser_();
    }
    return ChooseFirmwareWithQt(this, QString(), chooserDirectory_);
}

void MainWindow::ShowAboutDialog() {
    AboutDialog about(this);
    about.exec();
}

void MainWindow::ShowHelpDialog() {
    HelpDialog help(this);
    help.exec();
}

void MainWindow::DefaultSysCommand(unsigned /*id*/, long /*parameter*/) {
    // Moving, minimising and closing belong to the window manager on Linux; no other
    // menu command reaches the window.
}

void MainWindow::DisableDiagnosticControls() {
    testButton_->setEnabled(false);
    clearButton_->setEnabled(false);
    logEdit_->setEnabled(false);
}

void MainWindow::FitWindowToStatusArea() {
    setFixedSize(kStatusAreaClient);
    move(0, 0);
}

void MainWindow::StartSupervisionTimer() {
    supervisionTimer_->start();
}

void MainWindow::CloseDialog() {
    supervisionTimer_->stop();
    QDialog::reject();
}

bool MainWindow::MayClose() {
    if (!updateUnderWay_) {
        return true;
    }
    return AskCloseDuringUpdate(
        this, windowTitle(),
        QStringLiteral("An update is under way. Closing now leaves the stick without its "
                       "application firmware until the tool runs again."));
}

void MainWindow::reject() {
    // The close box, Esc and the system menu's Close all come here.
    if (!MayClose()) {
        return;
    }
    RunHandler([this] { events_->OnCancel(); });
}

void MainWindow::ShowActivityLog() {
    if (!keptLog_.wholeLog) {
        return;
    }
    ActivityLogViewer viewer(keptLog_.wholeLog(),
                             keptLog_.diagnostics ? keptLog_.diagnostics() : std::string(), this);
    viewer.exec();
}

void MainWindow::ShowHistory() {
    if (history_ != nullptr) {
        HistoryWindow window(*history_, historyLogFolder_, this);
        window.exec();
    }
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
    // Linux desktops offer no hook into a window's system menu; its two items live here.
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("systemItems"));
    QAction* about = menu.addAction(QString::fromUtf8(kAboutItemText));
    menu.addSeparator();
    QAction* help = menu.addAction(QString::fromUtf8(kHelpItemText));
    help->setShortcut(QKeySequence::HelpContents);
    // The tool's own items, after the system's: the session's whole log and its folder.
    menu.addSeparator();
    QAction* showLog = menu.addAction(QString::fromUtf8(kShowLogItemText));
    showLog->setEnabled(static_cast<bool>(keptLog_.wholeLog));
    QAction* openFolder = menu.addAction(QString::fromUtf8(kOpenLogFolderItemText));
    openFolder->setEnabled(!keptLog_.folder.isEmpty());
    QAction* history = menu.addAction(QString::fromUtf8(kHistoryItemText));
    history->setEnabled(history_ != nullptr);
    QAction* report = menu.addAction(QString::fromUtf8(kSaveReportItemText));
    report->setEnabled(static_cast<bool>(reportSaver_.write));
    const QAction* chosen = menu.exec(event->globalPos());
    if (chosen == showLog) {
        ShowActivityLog();
    } else if (chosen == history) {
        ShowHistory();
    } else if (chosen == report) {
        SaveProblemReport(this, reportSaver_, reportChooser_);
    } else if (chosen == openFolder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(keptLog_.folder));
    } else if (chosen == about) {
        RunHandler([this] { events_->OnSysCommand(kSysCommandAbout, 0); });
    } else if (chosen == help) {
        RunHandler([this] { events_->OnSysCommand(kSysCommandHelp, 0); });
    }
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        RunHandler([this] { events_->OnSysCommand(kSysCommandHelp, 0); });
        return;
    }
    // Enter while no push button has the focus ends the dialog, as the framework's own OK
    // command did; a focused button takes Enter itself (no button is a default one, so
    // Qt's own handling would leave it unpressed).
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (auto* button = qobject_cast<QPushButton*>(focusWidget());
        enter && event->modifiers() == Qt::NoModifier && button != nullptr) {
        if (button->isEnabled()) {
            button->animateClick();
        }
        return;
    }
    if (enter && event->modifiers() == Qt::NoModifier) {
        if (!MayClose()) {
            return;
        }
        supervisionTimer_->stop();
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace parvo::qt

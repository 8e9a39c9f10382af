/*
 * Builds a read-only dialog that shows a session's activity log above its diagnostics in a
 * vertical splitter, and saves either the log's bytes or those bytes followed by the diagnostics.
 * The constructor keeps both strings as given. The panes show copies with "\r\n" and lone "\r"
 * turned into "\n", while both save buttons write from the kept strings, so the line ends reach
 * the file unchanged. Save takes a path from the chooser set by SetSaveChooser, or else from a
 * QFileDialog, writes it through QSaveFile and reports a failure in a warning box.
 */
#include "activity_log_viewer.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>

#include "plain_text.h"

namespace parvo::qt {

namespace {

// Serves both as the label over the lower pane and as the heading inside the text WithDiagnostics
// writes, so the window and a saved file name the section alike.
constexpr char kDiagnosticsHeading[] = "Diagnostics of this session";

// Both panes start alike: read-only, unwrapped and without undo history, since their text is set
// once and never edited.
QPlainTextEdit* MakePane(const QString& name, const QString& accessibleName, QWidget* parent) {
    auto* pane = new QPlainTextEdit(parent);
    pane->setObjectName(name);
    pane->setReadOnly(true);
    pane->setLineWrapMode(QPlainTextEdit::NoWrap);
    pane->setUndoRedoEnabled(false);
    // Fixed pitch: the header lines pad their names into columns.
    pane->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    pane->setAccessibleName(accessibleName);
    return pane;
}

// Pairs become "\n" and any lone "\r" left is dropped, so "A\r\nB\rC" shows as "A\nBC"; only the
// shown copy changes, never the kept bytes.
QString AsLines(const std::string& text) {
    QString shown = FromBytes(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.remove(QLatin1Char('\r'));
    return shown;
}

// The scroll bar's maximum is the position that shows the last lines.
void ScrollToEnd(QPlainTextEdit* pane) {
    pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
}

}  // namespace

ActivityLogViewer::ActivityLogViewer(std::string log, std::string diagnostics, QWidget* parent)
    : QDialog(parent), log_(std::move(log)), diagnostics_(std::move(diagnostics)) {
    setObjectName(QStringLiteral("activityLogViewer"));
    setWindowTitle(QString::fromUtf8(kActivityLogTitle));

    auto* panes = new QSplitter(Qt::Vertical, this);
    panes->setObjectName(QStringLiteral("activityLogPanes"));
    panes->setChildrenCollapsible(false);
    text_ =
        MakePane(QStringLiteral("activityLogText"), QString::fromUtf8(kActivityLogTitle), panes);
    text_->setPlainText(AsLines(log_));

    auto* lower = new QWidget(panes);
    auto* heading = new QLabel(QString::fromUtf8(kDiagnosticsHeading), lower);
    heading->setObjectName(QStringLiteral("diagnosticsHeading"));
    diagnosticsText_ =
        MakePane(QStringLiteral("diagnosticsText"), QString::fromUtf8(kDiagnosticsHeading), lower);
    heading->setBuddy(diagnosticsText_);
    // A record is one long sentence, not a column of the log: it wraps to be read whole.
    diagnosticsText_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    diagnosticsText_->setPlainText(AsLines(diagnostics_));
    diagnosticsText_->setPlaceholderText(
        QStringLiteral("No command to the stick and no open of it failed in this session."));
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    lowerLayout->addWidget(heading);
    lowerLayout->addWidget(diagnosticsText_);
    panes->addWidget(text_);
    panes->addWidget(lower);
    panes->setStretchFactor(0, 3);
    panes->setStretchFactor(1, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* save =
        buttons->addButton(QString::fromUtf8("Save As\u2026"), QDialogButtonBox::ActionRole);
    save->setObjectName(QStringLiteral("saveLogButton"));
    save->setToolTip(QStringLiteral("Saves the activity log alone, as the session's file has it."));
    QPushButton* saveBoth = buttons->addButton(QString::fromUtf8("Save with Diagnostics\u2026"),
                                               QDialogButtonBox::ActionRole);
    saveBoth->setObjectName(QStringLiteral("saveLogWithDiagnosticsButton"));
    saveBoth->setToolTip(
        QStringLiteral("Saves the activity log followed by the session's diagnostics."));
    // With no diagnostics the combined save would add only an empty heading to the log, so the
    // button stays off.
    saveBoth->setEnabled(!diagnostics_.empty());
    // Enter in a pane must not save or close: only a click or Space on a button does.
    for (QPushButton* button : buttons->findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
    }
    // The lambdas use this as their context object, so the connections go when the dialog does.
    connect(save, &QPushButton::clicked, this, [this] {
        Save(log_, QStringLiteral("Save the activity log"),
             QStringLiteral("parvo-update-activity.log"));
    });
    connect(saveBoth, &QPushButton::clicked, this, [this] {
        Save(WithDiagnostics(log_, diagnostics_),
             QStringLiteral("Save the activity log with diagnostics"),
             QStringLiteral("parvo-update-activity-with-diagnostics.log"));
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panes);
    layout->addWidget(buttons);
    // Within the screen at any scale.
    QSize size(720, 560);
    // screen() can be null, and the size then stays 720x560; on a 1000x600 available area the
    // bound is 900x540, giving 720x540.
    if (const QScreen* shown = screen()) {
        size = size.boundedTo(shown->availableGeometry().size() * 9 / 10);
    }
    resize(size);
    // The newest lines are the ones asked about.
    ScrollToEnd(text_);
    ScrollToEnd(diagnosticsText_);
}

// Each record gets its own "\r\n"-ended line. E.g. log "L\r\n" with diagnostics "a\nb" gives
// "L\r\n\r\nDiagnostics of this session:\r\na\r\nb\r\n". A final record without '\n' still gets
// its line end, a trailing '\n' adds no empty line, and "a\n\nb" keeps an empty line between a and
// b.
std::string ActivityLogViewer::WithDiagnostics(const std::string& log,
                                               const std::string& diagnostics) {
    std::string text = log;
    text += "\r\n";
    text += kDiagnosticsHeading;
    text += ":\r\n";
    std::size_t start = 0;
    while (start < diagnostics.size()) {
        std::size_t end = diagnostics.find('\n', start);
        if (end == std::string::npos) {
            end = diagnostics.size();
        }
        text.append(diagnostics, start, end - start);
        text += "\r\n";
        start = end + 1;
    }
    return text;
}

void ActivityLogViewer::Save(const std::string& bytes, const QString& title,
                             const QString& suggestedName) {
    QString path;
    // A chooser set by SetSaveChooser takes precedence over the dialog.
    if (chooser_) {
        path = chooser_();
    } else {
        // The desktop's own chooser where the platform offers one.
        QFileDialog chooser(this, title, QDir::homePath());
        chooser.setObjectName(QStringLiteral("saveLogChooser"));
        chooser.setAcceptMode(QFileDialog::AcceptSave);
        chooser.setNameFilters(
            {QStringLiteral("Log files (*.log)"), QStringLiteral("All files (*)")});
        chooser.setDefaultSuffix(QStringLiteral("log"));
        chooser.selectFile(suggestedName);
        if (chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty()) {
            path = chooser.selectedFiles().constFirst();
        }
    }
    // An empty path from either chooser means cancelled, so nothing is written and no message is
    // shown.
    if (path.isEmpty()) {
        return;
    }
    // QSaveFile replaces the target only on commit. The && chain stops at the first failing step,
    // be it open, a short write or commit, which leaves any existing file at path as it was, and
    // errorString then tells that step's error.
    QSaveFile file(path);
    const bool saved = file.open(QIODevice::WriteOnly) &&
                       file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
                           static_cast<qint64>(bytes.size()) &&
                       file.commit();
    if (!saved) {
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        QStringLiteral("The activity log could not be saved to %1: %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString()),
                        QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("saveLogFailedBox"));
        KeepPlain(box);
        box.exec();
    }
}

}  // namespace parvo::qt

#include "activity_log_viewer.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QVBoxLayout>

#include "plain_text.h"

namespace parvo::qt {

ActivityLogViewer::ActivityLogViewer(std::string log, QWidget* parent)
    : QDialog(parent), log_(std::move(log)) {
    setObjectName(QStringLiteral("activityLogViewer"));
    setWindowTitle(QString::fromUtf8(kActivityLogTitle));

    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("activityLogText"));
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setUndoRedoEnabled(false);
    // Fixed pitch: the header lines pad their names into columns.
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text_->setAccessibleName(QString::fromUtf8(kActivityLogTitle));
    QString shown = QString::fromUtf8(log_.data(), static_cast<qsizetype>(log_.size()));
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.remove(QLatin1Char('\r'));
    text_->setPlainText(shown);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* save =
        buttons->addButton(QString::fromUtf8("Save As\u2026"), QDialogButtonBox::ActionRole);
    save->setObjectName(QStringLiteral("saveLogButton"));
    connect(save, &QPushButton::clicked, this, &ActivityLogViewer::SaveAs);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addWidget(buttons);
    resize(720, 480);
    // The newest lines are the ones asked about.
    text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
}

void ActivityLogViewer::SaveAs() {
    QString path;
    if (chooser_) {
        path = chooser_();
    } else {
        QFileDialog chooser(this, QString::fromUtf8("Save the activity log"), QDir::homePath());
        chooser.setObjectName(QStringLiteral("saveLogChooser"));
        chooser.setOption(QFileDialog::DontUseNativeDialog);
        chooser.setAcceptMode(QFileDialog::AcceptSave);
        chooser.setNameFilters(
            {QStringLiteral("Log files (*.log)"), QStringLiteral("All files (*)")});
        chooser.setDefaultSuffix(QStringLiteral("log"));
        chooser.selectFile(QStringLiteral("parvo-update-activity.log"));
        if (chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty()) {
            path = chooser.selectedFiles().constFirst();
        }
    }
    if (path.isEmpty()) {
        return;
    }
    QSaveFile file(path);
    const bool saved = file.open(QIODevice::WriteOnly) &&
                       file.write(log_.data(), static_cast<qint64>(log_.size())) ==
                           static_cast<qint64>(log_.size()) &&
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

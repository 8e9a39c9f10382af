/*
 * Carries out "Save problem report…": it proposes a name in the home folder, gets a path from the
 * given chooser or a save dialog, hands that path to the saver's writer and reports the result in
 * a plain-text box over `parent`. A missing writer or a cancelled choice ends it quietly, with no
 * box.
 */
#include "problem_report_saver.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QWidget>

#include "plain_text.h"

namespace parvo::qt {

namespace {

std::optional<QString> AskWhere(QWidget* parent, const QString& proposed) {
    const QString path =
        QFileDialog::getSaveFileName(parent, QStringLiteral("Save problem report"), proposed,
                                     QStringLiteral("Text files (*.txt);;All files (*)"));
    // The dialog returns an empty path on cancel, which becomes no path here.
    return path.isEmpty() ? std::nullopt : std::optional(path);
}

}  // namespace

void SaveProblemReport(QWidget* parent, const ProblemReportSaver& saver,
                       const ReportPathChooser& chooser) {
    // Without a writer there is nothing to save, so no dialog opens either.
    if (!saver.write) {
        return;
    }
    const QString name =
        saver.proposedName ? FromBytes(saver.proposedName()) : QStringLiteral("problem-report.txt");
    const QString proposed = QDir::home().filePath(name);
    // A given chooser takes the dialog's place completely.
    const std::optional<QString> path = chooser ? chooser(proposed) : AskWhere(parent, proposed);
    if (!path) {
        return;
    }
    std::string why;
    // `replace` is always true, because the save dialog has already asked about an existing file;
    // the path is converted to the platform's file-name encoding.
    const bool written = saver.write(QFile::encodeName(*path).toStdString(), true, why);
    const QString title = parent != nullptr ? parent->windowTitle() : QString();
    QMessageBox box(
        written ? QMessageBox::Information : QMessageBox::Warning, title,
        written ? QStringLiteral("The problem report was written to %1.\n\nSend this "
                                 "file to the maintainers with a short account of "
                                 "what you did and saw.")
                      .arg(*path)
                : QStringLiteral("The problem report was not written: %1").arg(FromBytes(why)),
        QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("problemReportBox"));
    // The path or the writer's reason may look like markup, so the box shows them as plain text.
    KeepPlain(box);
    box.exec();
}

}  // namespace parvo::qt

/*
 * Shows a modal warning that offers "Close anyway" and "Keep updating" and returns true only when
 * the close button was the one clicked.
 */
#include "close_question.h"

#include <QMessageBox>
#include <QPushButton>

#include "plain_text.h"

namespace parvo::qt {

bool AskCloseDuringUpdate(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("closeDuringUpdateBox"));
    KeepPlain(box);
    box.setInformativeText(QStringLiteral("Close the tool anyway?"));
    QPushButton* close =
        box.addButton(QStringLiteral("Close anyway"), QMessageBox::DestructiveRole);
    QPushButton* keep = box.addButton(QStringLiteral("Keep updating"), QMessageBox::RejectRole);
    close->setObjectName(QStringLiteral("closeAnywayButton"));
    keep->setObjectName(QStringLiteral("keepUpdatingButton"));
    box.setDefaultButton(keep);
    // Escape and Enter both pick keep, so any answer but a click on close gives false.
    box.setEscapeButton(keep);
    box.exec();
    return box.clickedButton() == close;
}

}  // namespace parvo::qt

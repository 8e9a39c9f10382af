#include "plain_text.h"

#include <QMessageBox>
#include <QTextDocument>

namespace parvo::qt {

QString FromBytes(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString PlainToolTip(const QString& text) {
    // A tooltip has no text format of its own: what could pass for markup is escaped.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

void KeepPlain(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
}

}  // namespace parvo::qt

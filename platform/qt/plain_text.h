#pragma once

#include <QString>

#include <string_view>

class QMessageBox;

namespace parvo::qt {

// The core's UTF-8 text as a QString.
QString FromBytes(std::string_view text);

// Qt shows a text as rich text where it guesses so, and a volume label, a file name or a
// stick's name such as <a href=…> would then become a live link. These keep every text
// from outside plain.
QString PlainToolTip(const QString& text);
void KeepPlain(QMessageBox& box);

}  // namespace parvo::qt

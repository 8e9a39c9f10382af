#pragma once

#include <QString>

class QWidget;

namespace parvo::qt {

// Asks before a window closes while an update is under way, which would leave a stick
// without its application firmware. `text` says which; true when the operator closes
// anyway. "Keep updating" is the default and Escape's answer.
bool AskCloseDuringUpdate(QWidget* parent, const QString& title, const QString& text);

}  // namespace parvo::qt

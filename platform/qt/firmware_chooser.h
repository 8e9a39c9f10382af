#pragma once

#include <QString>
#include <optional>
#include <string>

class QWidget;

namespace parvo::qt {

// The firmware file chooser of both windows: Qt's own on every desktop, so that the image
// filter matches ".binx" in any letter case. The chosen file's path in the system's
// encoding, or nothing when cancelled.
std::optional<std::string> ChooseFirmwareWithQt(QWidget* parent, const QString& title,
                                                const QString& directory);

}  // namespace parvo::qt

#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QUrl>
#include <optional>
#include <string>

class QFileDialog;
class QWidget;

namespace parvo::qt {

// The firmware file chooser of both windows: the desktop's own where its platform theme
// offers one (the XDG desktop portal, GTK), else Qt's, fitted to the screen. The chosen
// file's path in the system's encoding, or nothing when cancelled.
std::optional<std::string> ChooseFirmwareWithQt(QWidget* parent, const QString& title,
                                                const QString& directory);

// The places Qt's own chooser lists beside the files: the home folder, the user's
// Downloads folder (XDG_DOWNLOAD_DIR), `start`, and the folders of the firmware files the
// desktop lists as recently used (`recentlyUsed`, its recently-used.xbel), each once and
// only while it exists.
QList<QUrl> ChooserPlaces(const QString& start, const QString& recentlyUsed);

// Qt's own chooser made to fit: no larger than `available` (the screen's free area), its
// places beside the files, and its detail columns as wide as what they show.
void FitQtChooser(QFileDialog& chooser, const QRect& available, const QList<QUrl>& places);

}  // namespace parvo::qt

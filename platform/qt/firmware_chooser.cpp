#include "firmware_chooser.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QStandardPaths>
#include <QTreeView>
#include <QXmlStreamReader>
#include <algorithm>

namespace parvo::qt {

namespace {

constexpr int kRecentPlaces = 5;

// The folders of the .binx files the desktop remembers, newest first.
QStringList RecentFirmwareFolders(const QString& recentlyUsed) {
    QFile file(recentlyUsed);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QList<std::pair<QString, QString>> seen;  // (modified, folder)
    QXmlStreamReader xml(&file);
    while (!xml.atEnd() && !xml.hasError()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != QLatin1String("bookmark")) {
            continue;
        }
        const QUrl url(xml.attributes().value(QLatin1String("href")).toString());
        if (url.isLocalFile() &&
            url.fileName().endsWith(QLatin1String(".binx"), Qt::CaseInsensitive)) {
            seen.append({xml.attributes().value(QLatin1String("modified")).toString(),
                         QFileInfo(url.toLocalFile()).absolutePath()});
        }
    }
    std::stable_sort(seen.begin(), seen.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList folders;
    for (const auto& [modified, folder] : seen) {
        if (!folders.contains(folder) && folders.size() < kRecentPlaces) {
            folders << folder;
        }
    }
    return folders;
}

}  // namespace

QList<QUrl> ChooserPlaces(const QString& start, const QString& recentlyUsed) {
    QStringList folders{QDir::homePath(),
                        QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), start};
    folders += RecentFirmwareFolders(recentlyUsed);
    QList<QUrl> places;
    for (const QString& folder : folders) {
        const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
        const QUrl url = QUrl::fromLocalFile(clean);
        if (!folder.isEmpty() && QFileInfo(clean).isDir() && !places.contains(url)) {
            places << url;
        }
    }
    return places;
}

void FitQtChooser(QFileDialog& chooser, const QRect& available, const QList<QUrl>& places) {
    chooser.setSidebarUrls(places);
    if (auto* details = chooser.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = details->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    // Qt restores the size it last had, which at a larger scale can exceed the screen.
    const QSize room = available.size() * 9 / 10;
    chooser.setMaximumSize(available.size());
    chooser.resize(
        chooser.size().boundedTo(room).expandedTo(chooser.minimumSizeHint().boundedTo(room)));
}

std::optional<std::string> ChooseFirmwareWithQt(QWidget* parent, const QString& title,
                                                const QString& directory) {
    QFileDialog chooser(parent, title, directory);
    chooser.setObjectName(QStringLiteral("firmwareChooser"));
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setFileMode(QFileDialog::ExistingFile);
    chooser.setDefaultSuffix(QStringLiteral("binx"));
    // Qt makes its own chooser's widgets at once, and none where the desktop's is used.
    const bool qtsOwn = chooser.findChild<QTreeView*>(QStringLiteral("treeView")) != nullptr;
    if (qtsOwn) {
        // The image entry matches ".binx" in any letter case, as the reference platform's
        // chooser did.
        chooser.setFilter(chooser.filter() & ~QDir::CaseSensitive);
        chooser.setNameFilters(
            {QStringLiteral("Image file(*.BINX)"), QStringLiteral("All files(*.*)")});
        QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
        FitQtChooser(
            chooser, screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768),
            ChooserPlaces(directory.isEmpty() ? QDir::currentPath() : directory,
                          QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                              QStringLiteral("/recently-used.xbel")));
    } else {
        // A desktop's chooser may match patterns in their letter case, and a newer portal
        // dialog rewrites each letter into a bracket of both cases (which would break a
        // bracket written here): the entry names both plain spellings.
        chooser.setNameFilters(
            {QStringLiteral("Image file(*.binx *.BINX)"), QStringLiteral("All files(*.*)")});
    }
    chooser.selectFile(QStringLiteral("*.binx"));
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return QFile::encodeName(chooser.selectedFiles().constFirst()).toStdString();
}

}  // namespace parvo::qt

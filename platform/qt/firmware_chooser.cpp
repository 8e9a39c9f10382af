#include "firmware_chooser.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>

namespace parvo::qt {

std::optional<std::string> ChooseFirmwareWithQt(QWidget* parent, const QString& title,
                                                const QString& directory) {
    // A read-only box and an overwrite question do not arise in Qt's own chooser.
    QFileDialog chooser(parent, title, directory);
    chooser.setObjectName(QStringLiteral("firmwareChooser"));
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setFileMode(QFileDialog::ExistingFile);
    chooser.setFilter(chooser.filter() & ~QDir::CaseSensitive);
    chooser.setNameFilters(
        {QStringLiteral("Image file(*.BINX)"), QStringLiteral("All files(*.*)")});
    chooser.setDefaultSuffix(QStringLiteral("binx"));
    chooser.selectFile(QStringLiteral("*.binx"));
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return QFile::encodeName(chooser.selectedFiles().constFirst()).toStdString();
}

}  // namespace parvo::qt

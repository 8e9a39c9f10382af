/*
 * Decodes the PNG pictures compiled into the table, looked up by id. Status pictures are decoded
 * on first use and cached for the rest of the process, and the application icon takes the pictures
 * whose ids are 16, 32 and 48.
 */
#include "embedded_pictures.h"

#include <QHash>
#include <QImage>

#include "parvo_qt_pictures.h"

namespace parvo::qt {

namespace {

QImage EmbeddedImage(int id) {
    for (const EmbeddedResource& entry : parvo_qt_pictures_table()) {
        if (entry.id == id) {
            return QImage::fromData(entry.bytes, static_cast<int>(entry.size), "PNG");
        }
    }
    // An unknown id gives a null image.
    return {};
}

}  // namespace

QPixmap StatusPixmap(Picture picture) {
    // The idle picture is shown again at every tick: decode each picture once.
    static QHash<int, QPixmap> decoded;
    auto found = decoded.find(picture);
    if (found == decoded.end()) {
        found = decoded.insert(picture, QPixmap::fromImage(EmbeddedImage(picture)));
    }
    return *found;
}

QIcon AppIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48}) {
        icon.addPixmap(QPixmap::fromImage(EmbeddedImage(size)));
    }
    return icon;
}

}  // namespace parvo::qt

// Draws the status pictures and the application icon once, at build time, into PNG files
// that are then compiled into the window's library. Runs on the offscreen platform.
//
//   parvo_make_pictures OUTPUT_DIR ICON_SIZE...

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <cstdio>

#include "picture_drawing.h"

namespace {

bool Save(const QImage& image, const QDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    if (image.isNull() || !image.save(path, "PNG")) {
        std::fprintf(stderr, "parvo_make_pictures: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: parvo_make_pictures OUTPUT_DIR ICON_SIZE...\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    bool ok = true;
    for (int id : {135, 136, 137}) {
        ok =
            Save(parvo::qt::DrawStatusPicture(id), dir, QStringLiteral("picture_%1.png").arg(id)) &&
            ok;
    }
    for (int i = 2; i < argc; ++i) {
        bool number = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&number);
        if (!number || size < 16 || size > 1024) {
            std::fprintf(stderr, "parvo_make_pictures: bad icon size '%s'\n", argv[i]);
            return 2;
        }
        ok = Save(parvo::qt::DrawAppIcon(size), dir, QStringLiteral("icon_%1.png").arg(size)) && ok;
    }
    return ok ? 0 : 1;
}

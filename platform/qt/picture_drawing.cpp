#include "picture_drawing.h"

#include <QFont>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QRect>
#include <algorithm>

#include "ports/dialog_controls.h"

namespace parvo::qt {

namespace {

// The status control is 390 pixels wide and shows the picture unscaled from its left
// edge; the word is centred on the whole picture, so it may use 2 x (390 - 216) pixels.
constexpr qreal kWordMaxWidth = 320;
constexpr qreal kWordMaxHeight = 84;

QImage DrawWord(QSize size, const QString& word, QRgb colour) {
    QImage image(size, QImage::Format_RGB888);
    image.fill(kPictureGround);

    QFont font(QStringLiteral("DejaVu Serif"));
    font.setStyleHint(QFont::Serif, QFont::PreferOutline);
    font.setBold(true);
    font.setPixelSize(80);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 22);

    QPainterPath path;
    path.addText(0, 0, font, word);
    QRectF bounds = path.boundingRect();
    const qreal scale =
        std::min({1.0, kWordMaxWidth / bounds.width(), kWordMaxHeight / bounds.height()});

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(size.width() / 2.0, size.height() / 2.0);
    painter.scale(scale, scale);
    painter.translate(-bounds.center());
    painter.fillPath(path, QColor(colour));
    return image;
}

}  // namespace

QSize StatusPictureSize(int id) {
    switch (id) {
        case PICTURE_IDLE:
            return {431, 116};
        case PICTURE_FAIL:
        case PICTURE_PASS:
            return {432, 117};
        default:
            return {};
    }
}

QImage DrawStatusPicture(int id) {
    switch (id) {
        case PICTURE_IDLE: {
            QImage image(StatusPictureSize(id), QImage::Format_RGB888);
            image.fill(kPictureGround);
            return image;
        }
        case PICTURE_FAIL:
            return DrawWord(StatusPictureSize(id), QStringLiteral("FAIL"), kFailRed);
        case PICTURE_PASS:
            return DrawWord(StatusPictureSize(id), QStringLiteral("PASS"), kPassGreen);
        default:
            return {};
    }
}

namespace {

// The small icons are drawn pixel by pixel for their size: scaled from the 48-unit
// drawing their edges fall between pixels and blur. The same stick, connector and arrow,
// with whole-pixel edges, outlines one pixel wide and fewer details.
struct PixelIconPlan {
    QRect shell;            // the connector, outline included
    QList<QRect> contacts;  // its windows
    QRect body;             // outline included; its corner pixels stay clear
    int arrowTop;           // the arrow's first row, two pixels wide
    int arrowHeadRows;      // rows of the head, each two pixels wider than the last
    QRect shaft;
};

const PixelIconPlan* PixelPlan(int size) {
    static const PixelIconPlan k16{
        QRect(5, 0, 6, 5), {QRect(6, 2, 1, 1), QRect(9, 2, 1, 1)}, QRect(3, 4, 10, 12), 6, 3,
        QRect(7, 9, 2, 5)};
    static const PixelIconPlan k32{
        QRect(10, 1, 12, 9), {QRect(12, 4, 3, 3), QRect(17, 4, 3, 3)}, QRect(6, 9, 20, 22), 12, 6,
        QRect(13, 18, 6, 10)};
    return size == 16 ? &k16 : size == 32 ? &k32 : nullptr;
}

void FillOutlined(QImage& image, const QRect& area, QColor outline, QColor fill) {
    QPainter painter(&image);
    painter.fillRect(area, outline);
    painter.fillRect(area.adjusted(1, 1, -1, -1), fill);
}

QImage DrawPixelIcon(int size, const PixelIconPlan& plan) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QColor metalLine(70, 74, 82);
    FillOutlined(image, plan.shell, metalLine, QColor(200, 204, 212));
    FillOutlined(image, plan.body, QColor(20, 40, 80), QColor(38, 92, 178));
    for (const QPoint corner : {plan.body.topLeft(), plan.body.topRight(), plan.body.bottomLeft(),
                                plan.body.bottomRight()}) {
        image.setPixel(corner, qRgba(0, 0, 0, 0));
    }
    QPainter painter(&image);
    for (const QRect& contact : plan.contacts) {
        painter.fillRect(contact, metalLine);
    }
    const QColor green(0, 204, 102);
    const int middle = size / 2;  // the arrow spans middle - half .. middle + half - 1
    for (int row = 0; row < plan.arrowHeadRows; ++row) {
        painter.fillRect(QRect(middle - 1 - row, plan.arrowTop + row, 2 * (row + 1), 1), green);
    }
    painter.fillRect(plan.shaft, green);
    return image;
}

}  // namespace

QImage DrawAppIcon(int size) {
    if (const PixelIconPlan* plan = PixelPlan(size)) {
        return DrawPixelIcon(size, *plan);
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 48-unit grid and scaled, with the stick upright.
    painter.scale(size / 48.0, size / 48.0);

    // Connector: a metal shell with two contact windows.
    painter.setPen(QPen(QColor(70, 74, 82), 1.5));
    painter.setBrush(QColor(200, 204, 212));
    painter.drawRect(QRectF(15.5, 2.5, 17, 12));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(70, 74, 82));
    painter.drawRect(QRectF(19, 6, 3.5, 3.5));
    painter.drawRect(QRectF(25.5, 6, 3.5, 3.5));

    // Body.
    painter.setPen(QPen(QColor(20, 40, 80), 1.5));
    painter.setBrush(QColor(38, 92, 178));
    painter.drawRoundedRect(QRectF(10.5, 14, 27, 32), 5, 5);

    // An arrow pointing up into the stick: new firmware going in.
    QPainterPath arrow;
    arrow.moveTo(24, 18);
    arrow.lineTo(33, 29);
    arrow.lineTo(27.5, 29);
    arrow.lineTo(27.5, 41);
    arrow.lineTo(20.5, 41);
    arrow.lineTo(20.5, 29);
    arrow.lineTo(15, 29);
    arrow.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 204, 102));
    painter.drawPath(arrow);
    return image;
}

}  // namespace parvo::qt

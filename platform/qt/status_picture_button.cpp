#include "status_picture_button.h"

#include <QPainter>

namespace parvo::qt {

StatusPictureButton::StatusPictureButton(QWidget* parent) : QAbstractButton(parent) {
    // The caption is never drawn; it is kept for accessibility tools.
    setText(QStringLiteral("Button6"));
}

void StatusPictureButton::SetPicture(Picture id, const QPixmap& pixmap) {
    id_ = id;
    pixmap_ = pixmap;
    update();
}

void StatusPictureButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.drawPixmap(QPoint(0, 0), pixmap_);
}

}  // namespace parvo::qt

#include "status_picture_button.h"

#include <QPainter>
#include <QPen>

namespace parvo::qt {

namespace {

// What the picture says, for those who cannot see it: its words PASS and FAIL, or idle.
QString AccessibleName(Picture id) {
    switch (id) {
        case PICTURE_PASS:
            return QStringLiteral("Status: PASS");
        case PICTURE_FAIL:
            return QStringLiteral("Status: FAIL");
        case PICTURE_IDLE:
            break;
    }
    return QStringLiteral("Status: idle");
}

}  // namespace

StatusPictureButton::StatusPictureButton(QWidget* parent) : QAbstractButton(parent) {
    // The caption is never drawn, and the accessible name below stands in for it.
    setText(QStringLiteral("Button6"));
    // Reached by Tab as the template's tab stop; a click does nothing, nor takes the focus.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(AccessibleName(id_));
    setAccessibleDescription(QStringLiteral("The result of the last update"));
}

void StatusPictureButton::SetPicture(Picture id, const QPixmap& pixmap) {
    // The core shows idle again at every tick: only a change is announced.
    if (id != id_) {
        setAccessibleName(AccessibleName(id));
    }
    id_ = id;
    pixmap_ = pixmap;
    update();
}

void StatusPictureButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.drawPixmap(QPoint(0, 0), pixmap_);
    // The picture is a tab stop: the operator must see when it holds the focus, since
    // Enter there ends the dialog as it does wherever no push button has the focus. A
    // line in the selection colour, inside the black frame, leaves the word's colour be.
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(3, 3, -3, -3));
    }
}

}  // namespace parvo::qt

/*
 * Paints the progress, result and notes columns of a station row; every other column keeps the
 * default painting. For these three columns, the style first draws the cell's ground, selection
 * and focus without text, and then one helper draws the column's own content from the model's
 * roles. The badge and attention colours come from ColoursFor, which picks them from the palette's
 * lightness.
 */
#include "station_row_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include "station_row_model.h"

namespace parvo::qt {

namespace {

// A font sized in points scales by points; a pixel-sized font is rounded to the nearest pixel,
// e.g. 12 px × 1.6 = 19.2 → 19.
QFont Scaled(QFont font, double factor) {
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * factor);
    } else {
        font.setPixelSize(static_cast<int>(font.pixelSize() * factor + 0.5));
    }
    return font;
}

void DrawProgress(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                  const QRect& area) {
    const QVariant value = index.data(kProgressRole);
    if (!value.isValid()) {
        return;  // no stick, no bar
    }
    QStyleOptionProgressBar bar;
    bar.palette = option.palette;
    bar.direction = option.direction;
    bar.fontMetrics = option.fontMetrics;
    bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
    // The bar is one text line plus 8 pixels high, capped by the cell and centred vertically: font
    // height 16 in a 30-pixel area gives 24, starting 12 above the centre.
    const int height = std::min(area.height(), option.fontMetrics.height() + 8);
    bar.rect = QRect(area.left(), area.center().y() - height / 2, area.width(), height);
    bar.minimum = 0;
    bar.maximum = kProgressEnd;
    bar.progress = value.toInt();
    bar.text = index.data(Qt::DisplayRole).toString();
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    const QWidget* widget = option.widget;
    // The view's own style is used, so the bar matches it; the application's style is used when
    // there is no widget.
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}

void DrawResult(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                const QRect& area) {
    const QString word = index.data(Qt::DisplayRole).toString();
    // An empty result draws no badge, only the ground.
    if (word.isEmpty()) {
        return;
    }
    const StationColours colours = ColoursFor(option.palette);
    QFont font = Scaled(option.font, 1.6);
    font.setBold(true);
    const QFontMetrics metrics(font);
    // The badge is the word's width plus one font height of padding, capped by the cell: advance
    // 50 and height 20 give 70.
    const int width = std::min(area.width(), metrics.horizontalAdvance(word) + metrics.height());
    const int height = std::min(area.height(), metrics.height() + 4);
    const QRect badge(area.center().x() - width / 2, area.center().y() - height / 2, width, height);
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(badge), 4, 4);
    // Only the exact word "PASS" gets the pass colour; any other non-empty word is drawn as a
    // failure.
    painter->fillPath(outline, word == QLatin1String("PASS") ? colours.pass : colours.fail);
    painter->setFont(font);
    painter->setPen(colours.onBadge);
    painter->drawText(badge, Qt::AlignCenter, word);
}

void DrawNotes(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
               const QRect& area) {
    const QString reason = index.data(kReasonRole).toString();
    QString status = index.data(kStatusRole).toString();
    // A status identical to the reason is dropped, so the same text is not shown twice.
    if (status == reason) {
        status.clear();
    }
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    // The status is what the operator must act on: amber and heavier, unless the row's
    // selection colours it.
    const QColor attention = selected ? text : ColoursFor(option.palette).attention;
    QFont statusFont = option.font;
    statusFont.setWeight(QFont::DemiBold);

    // With only one of the two texts, that one fills the whole cell word-wrapped; when both are
    // empty, an empty status is drawn, which shows nothing.
    if (reason.isEmpty() || status.isEmpty()) {
        const bool isStatus = reason.isEmpty();
        painter->setFont(isStatus ? statusFont : option.font);
        painter->setPen(isStatus ? attention : text);
        painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                          isStatus ? status : reason);
        return;
    }
    // With both texts, the reason takes the top half and the status the bottom half, each elided
    // to one line; an odd height gives the bottom the extra pixel (41 → 20 + 21).
    const QRect top(area.left(), area.top(), area.width(), area.height() / 2);
    const QRect bottom(area.left(), top.bottom() + 1, area.width(), area.height() - top.height());
    painter->setFont(option.font);
    painter->setPen(text);
    painter->drawText(top, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(option.font).elidedText(reason, Qt::ElideRight, top.width()));
    painter->setFont(statusFont);
    painter->setPen(attention);
    painter->drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(statusFont).elidedText(status, Qt::ElideRight, bottom.width()));
}

}  // namespace

StationColours ColoursFor(const QPalette& palette) {
    // Only the attention colour follows the palette, switching when the base colour's lightness is
    // under 128; pass, fail and badge text stay fixed.
    const bool dark = palette.color(QPalette::Base).lightness() < 128;
    return {QColor(0x1a, 0x7f, 0x37), QColor(0xc6, 0x28, 0x28), QColor(Qt::white),
            dark ? QColor(0xff, 0xc1, 0x4d) : QColor(0x9a, 0x5b, 0x00)};
}

void StationRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const int column = index.column();
    if (column != kProgressColumn && column != kResultColumn && column != kNotesColumn) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The cell's ground, selection and focus as the style draws them, without its text.
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    // The text is cleared so the style's own drawing of the model text does not sit under the
    // custom content.
    item.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

    const QRect area = option.rect.adjusted(4, 2, -4, -2);
    // The helpers change font, pen and antialiasing, so the painter is restored before the next
    // cell is painted.
    painter->save();
    if (column == kProgressColumn) {
        DrawProgress(painter, option, index, area);
    } else if (column == kResultColumn) {
        DrawResult(painter, option, index, area);
    } else {
        DrawNotes(painter, option, index, area);
    }
    painter->restore();
}

}  // namespace parvo::qt

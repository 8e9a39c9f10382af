#pragma once

#include <QColor>
#include <QStyledItemDelegate>

class QPalette;

namespace parvo::qt {

// The station's colours. A result is a badge whose word and fill read the same in a light
// and a dark palette, and over a selected row; the operator's attention text is picked
// for the palette's own base.
struct StationColours {
    QColor pass;
    QColor fail;
    QColor onBadge;    // the word on either fill
    QColor attention;  // amber, on Base and AlternateBase
};
StationColours ColoursFor(const QPalette& palette);

// Draws the progress bar, the result's badge and the notes (the reason, then the status in
// amber) of a station row; every other cell as usual.
class StationRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

}  // namespace parvo::qt

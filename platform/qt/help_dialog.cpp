#include "help_dialog.h"

#include <QLabel>

#include "dialog_units.h"
#include "embedded_pictures.h"

namespace parvo::qt {

namespace {

struct TextPlace {
    int left, top, width, height;
};

constexpr std::array<TextPlace, 6> kTextPlaces = {{
    {41, 14, 114, 8},
    {41, 31, 114, 8},
    {41, 45, 114, 8},
    {41, 60, 114, 8},
    {41, 75, 125, 17},
    {41, 90, 124, 34},
}};

}  // namespace

HelpDialog::HelpDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("helpDialog"));
    setWindowTitle(QString::fromUtf8(kHelpTitle));
    QFont font = this->font();
    font.setPixelSize(11);  // 8 points at 96 DPI
    setFont(font);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("helpIcon"));
    icon->setPixmap(AppIcon().pixmap(32, 32));
    icon->setGeometry(MapDialogRect(13, 12, 20, 20));

    const QRect client = MapDialogRect(0, 0, 191, 138);
    for (std::size_t i = 0; i < kHelpTexts.size(); ++i) {
        const TextPlace& place = kTextPlaces[i];
        auto* text = new QLabel(QString::fromUtf8(kHelpTexts[i]), this);
        text->setObjectName(QStringLiteral("helpText%1").arg(i + 1));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Rows of the template are sized for the reference face; the labels may use the
        // width up to the dialog's right margin so that a wider face does not cut words.
        QRect rect = MapDialogRect(place.left, place.top, place.width, place.height);
        rect.setRight(client.width() - 8);
        if (place.height <= 8) {
            rect.setHeight(text->fontMetrics().height() + 2);
        }
        text->setGeometry(rect);
    }
    setFixedSize(client.size());
}

}  // namespace parvo::qt

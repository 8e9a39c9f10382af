#include "about_dialog.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "dialog_units.h"
#include "embedded_pictures.h"

namespace parvo::qt {

namespace {

QRect Place(int left, int top, int width, int height) {
    return MapDialogRect(left, top, width, height, kAboutFontUnits);
}

}  // namespace

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QString::fromUtf8(kAboutTitle));
    QFont font = this->font();
    font.setPixelSize(12);  // 9 points at 96 DPI
    setFont(font);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setPixmap(AppIcon().pixmap(32, 32));
    icon->setGeometry(Place(14, 14, 21, 20));

    auto* tool = new QLabel(QString::fromUtf8(kAboutToolLine), this);
    tool->setObjectName(QStringLiteral("aboutToolLine"));
    tool->setTextFormat(Qt::PlainText);
    const QRect toolRect = Place(42, 14, 154, 8);
    // The template's width is that of the reference face; a wider face keeps the line whole.
    tool->setGeometry(toolRect.adjusted(0, -1, 0, 3));
    tool->setMinimumWidth(std::max(toolRect.width(), tool->sizeHint().width()));
    tool->resize(tool->minimumWidth(), tool->height());

    auto* notice =
        new QLabel(QStringLiteral("Parvo stick firmware updater, build " PARVO_VERSION), this);
    notice->setObjectName(QStringLiteral("aboutNotice"));
    notice->setTextFormat(Qt::PlainText);
    // The notice is longer than the template's line: it takes the width its text needs, so
    // that the build number is never cut off whatever the face.
    const QRect noticeRect = Place(42, 26, 114, 8);
    notice->setGeometry(noticeRect.adjusted(0, -1, 0, 3));
    notice->resize(std::max(noticeRect.width(), notice->sizeHint().width()), notice->height());

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("aboutOk"));
    ok->setGeometry(Place(146, 41, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    const QRect client = Place(0, 0, 203, 62);
    setFixedSize(
        std::max({client.width(), tool->geometry().right() + 8, notice->geometry().right() + 8}),
        client.height());
}

}  // namespace parvo::qt

#pragma once

#include <QAbstractButton>
#include <QPixmap>

#include "ports/dialog_controls.h"

namespace parvo::qt {

// The status picture: a button that the window draws itself. It shows its picture
// unscaled from its top-left corner, clipped to its area; clicking it does nothing.
class StatusPictureButton : public QAbstractButton {
  public:
    explicit StatusPictureButton(QWidget* parent = nullptr);

    void SetPicture(Picture id, const QPixmap& pixmap);
    Picture pictureId() const { return id_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Picture id_ = PICTURE_IDLE;
    QPixmap pixmap_;
};

}  // namespace parvo::qt

#pragma once

#include <QColor>
#include <QImage>
#include <QSize>

namespace parvo::qt {

inline constexpr QRgb kPictureGround = qRgb(254, 254, 254);
inline constexpr QRgb kFailRed = qRgb(254, 0, 0);
inline constexpr QRgb kPassGreen = qRgb(0, 204, 102);

// Sizes of the idle, FAIL and PASS pictures (135, 136, 137).
QSize StatusPictureSize(int id);

// Draws picture 135, 136 or 137: the near-white ground, and for 136 and 137 the word in
// widely spaced serif capitals. The word is kept inside the left 390 pixels, the part of
// the picture that the status control shows. A null image for any other id.
QImage DrawStatusPicture(int id);

// The application icon at `size` pixels square: a flash stick with an upward arrow.
QImage DrawAppIcon(int size);

}  // namespace parvo::qt

#pragma once

#include <QIcon>
#include <QPixmap>

#include "ports/dialog_controls.h"

namespace parvo::qt {

// The pictures drawn at build time and compiled into the executable.
QPixmap StatusPixmap(Picture picture);
// The application icon with its 16, 32 and 48 pixel images.
QIcon AppIcon();

}  // namespace parvo::qt

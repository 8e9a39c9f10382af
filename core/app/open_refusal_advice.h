#pragma once

#include <string>
#include <string_view>

#include "ports/device_io.h"

namespace parvo {

// Said when the platform refused the stick for lack of permission: the stick is there,
// and only the system's access rules stand in the way.
inline constexpr std::string_view kPermissionRefusedText =
    "Access to the stick was refused: install the tool's udev rule "
    "(70-parvo-stick.rules), then unplug the stick and plug it in again.";

// Said when another program holds the stick's pass-through: the tool finds the stick by
// itself once that program lets go.
inline constexpr std::string_view kStickHeldText =
    "The stick is in use by another program, so this tool cannot reach it. Close the "
    "other program (another update tool or a disk utility); the stick is then found by "
    "itself.";

// What the operator is told of a refused open, or nothing when the refusal needs no act of
// theirs (the stick left, or is still being set up).
std::string OpenRefusalAdvice(const OpenFailure& failure);

}  // namespace parvo

#pragma once

#include <string>
#include <string_view>

#include "ports/device_io.h"

namespace parvo {

// What the operator is told of a refused open, or nothing when the refusal needs no act of
// theirs (the stick left, or is still being set up). A refused permission and a stick held
// by another program are told in the platform's `words`: their remedy is the platform's.
std::string OpenRefusalAdvice(const OpenFailure& failure, const OpenRefusalWords& words);

}  // namespace parvo

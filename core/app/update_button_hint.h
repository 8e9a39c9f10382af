#pragma once

#include <string_view>

#include "app/updater_state.h"
#include "ports/device_io.h"

namespace parvo {

// Why the Update F/W button is disabled, for its tooltip; empty while it is enabled. A
// refused permission and a stick held by another program are told in the platform's
// `words`, which the hint points into.
std::string_view UpdateButtonHint(const UpdaterState& state, const OpenRefusalWords& words);

}  // namespace parvo

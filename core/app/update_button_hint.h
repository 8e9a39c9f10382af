#pragma once

#include <string_view>

#include "app/updater_state.h"

namespace parvo {

// Why the Update F/W button is disabled, for its tooltip; empty while it is enabled.
std::string_view UpdateButtonHint(const UpdaterState& state);

}  // namespace parvo

#pragma once

#include <string>

namespace parvo {

// The machine's name as the system gives it, or "unknown": the update history names the
// station where each stick was updated, and nothing else of the user.
std::string HostName();

}  // namespace parvo

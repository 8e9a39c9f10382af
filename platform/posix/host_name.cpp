/*
 * Reads the host name into a zero-filled buffer whose last byte always stays NUL; a failure or an
 * empty name gives "unknown".
 */
#include "host_name.h"

#include <limits.h>
#include <unistd.h>

#include <array>

namespace parvo {

std::string HostName() {
    std::array<char, HOST_NAME_MAX + 1> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') {
        return "unknown";
    }
    return name.data();
}

}  // namespace parvo

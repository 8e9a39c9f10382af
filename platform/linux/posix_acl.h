#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/problem_report_sources.h"

namespace parvo::linux_platform {

// The kernel's form of an access ACL, the value of the system.posix_acl_access extended
// attribute: a little-endian 32-bit version (2), then 8 bytes an entry: tag (16 bits),
// permissions (16 bits) and the uid or gid (32 bits). Nothing, with `error` saying why,
// for a value of another version, a cut entry or an unknown tag.
std::optional<std::vector<AclEntry>> DecodePosixAcl(std::string_view value, std::string& error);

// The access ACL of the file at `path` (a link itself is never followed): nothing and no
// error when it has none, as a node with its mode bits alone has.
std::optional<std::vector<AclEntry>> ReadPosixAcl(const std::string& path, std::string& error);

}  // namespace parvo::linux_platform

#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvo::linux_platform {

// One line of a mountinfo table (proc_pid_mountinfo(5)), the fields the open needs.
struct MountEntry {
    dev_t device = 0;        // the st_dev of the filesystem: for a disk's, its node's number
    std::string mountPoint;  // with the kernel's octal escapes undone
};

// One line, or nothing when it is not a mountinfo line.
std::optional<MountEntry> ParseMountInfoLine(std::string_view line);

// Every mount in the table at `path`, in its order; nothing when it cannot be read.
std::optional<std::vector<MountEntry>> ReadMountInfo(const std::string& path);

}  // namespace parvo::linux_platform

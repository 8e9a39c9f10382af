#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvo::linux_platform {

// One line of a mountinfo table (proc_pid_mountinfo(5)), the fields the open needs.
struct MountEntry {
    // The st_dev of the filesystem: for most filesystems of a disk its node's number, but
    // an anonymous one (0:N) for btrfs and others that may span several devices.
    dev_t device = 0;
    std::string mountPoint;  // with the kernel's octal escapes undone
    std::string source;      // what was mounted (a node such as /dev/sdb1), the same way
};

// One line, or nothing when it is not a mountinfo line.
std::optional<MountEntry> ParseMountInfoLine(std::string_view line);

// Every mount of a mountinfo table's text, in its order.
std::vector<MountEntry> ParseMountInfo(std::string_view table);

// Every mount in the table at `path`, in its order; nothing when it cannot be read.
std::optional<std::vector<MountEntry>> ReadMountInfo(const std::string& path);

// The file (a node, or a swap file's path) of each area of a /proc/swaps table's text, with
// the kernel's octal escapes undone, in its order.
std::vector<std::string> ParseSwaps(std::string_view table);

// The whole text of the file at `path` (a table of /proc, a sysfs attribute): 0, or the
// errno that stopped the read, so that a table cut short is never taken for a whole one.
int ReadWholeFile(const std::string& path, std::string& text);

}  // namespace parvo::linux_platform

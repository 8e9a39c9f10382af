#include "mount_table.h"

#include <sys/sysmacros.h>

#include <charconv>
#include <fstream>

namespace parvo::linux_platform {

namespace {

// The next space-separated field of `line`, consumed.
std::string_view NextField(std::string_view& line) {
    const std::size_t end = line.find(' ');
    const std::string_view field = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
    return field;
}

bool ParseUnsigned(std::string_view text, unsigned& value) {
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && at == end;
}

// The kernel writes space, tab, newline and backslash in a path as \ and three octal digits.
std::string Unescape(std::string_view field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        unsigned value = 0;
        const char* digits = field.data() + i + 1;
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::from_chars(digits, digits + 3, value, 8).ptr == digits + 3) {
            text += static_cast<char>(value);
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

}  // namespace

std::optional<MountEntry> ParseMountInfoLine(std::string_view line) {
    NextField(line);  // mount ID
    NextField(line);  // parent ID
    const std::string_view numbers = NextField(line);
    NextField(line);  // root of the mount within its filesystem
    const std::string_view mountPoint = NextField(line);
    const std::size_t colon = numbers.find(':');
    unsigned major = 0;
    unsigned minor = 0;
    if (colon == std::string_view::npos || mountPoint.empty() ||
        !ParseUnsigned(numbers.substr(0, colon), major) ||
        !ParseUnsigned(numbers.substr(colon + 1), minor)) {
        return std::nullopt;
    }
    return MountEntry{makedev(major, minor), Unescape(mountPoint)};
}

std::optional<std::vector<MountEntry>> ReadMountInfo(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        return std::nullopt;
    }
    std::vector<MountEntry> entries;
    std::string line;
    while (std::getline(file, line)) {
        if (auto entry = ParseMountInfoLine(line)) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

}  // namespace parvo::linux_platform

#include "mount_table.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <utility>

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

// Each line of `table`, the last one without its newline too.
template <typename Each>
void ForEachLine(std::string_view table, Each each) {
    while (!table.empty()) {
        const std::size_t end = table.find('\n');
        each(table.substr(0, end));
        table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    }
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
    MountEntry entry{makedev(major, minor), Unescape(mountPoint), {}};
    // The mount options, any number of optional fields, and "-" before the filesystem's
    // type and its source.
    NextField(line);
    std::string_view field;
    do {
        field = NextField(line);
    } while (!line.empty() && field != "-");
    NextField(line);
    entry.source = Unescape(NextField(line));
    return entry;
}

std::vector<MountEntry> ParseMountInfo(std::string_view table) {
    std::vector<MountEntry> entries;
    ForEachLine(table, [&](std::string_view line) {
        if (auto entry = ParseMountInfoLine(line)) {
            entries.push_back(std::move(*entry));
        }
    });
    return entries;
}

std::optional<std::vector<MountEntry>> ReadMountInfo(const std::string& path) {
    std::string table;
    if (ReadWholeFile(path, table) != 0) {
        return std::nullopt;
    }
    return ParseMountInfo(table);
}

std::vector<std::string> ParseSwaps(std::string_view table) {
    std::vector<std::string> files;
    bool header = true;
    ForEachLine(table, [&](std::string_view line) {
        // "Filename Type Size Used Priority", then one area a line: its file, escaped as in
        // mountinfo, padded with blanks.
        if (std::exchange(header, false)) {
            return;
        }
        const std::size_t end = line.find_first_of(" \t");
        if (const std::string_view file = line.substr(0, end); !file.empty()) {
            files.push_back(Unescape(file));
        }
    });
    return files;
}

int ReadWholeFile(const std::string& path, std::string& text) {
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length <= 0) {
            const int error = length < 0 ? errno : 0;
            ::close(fd);
            return error;
        }
        text.append(buffer, static_cast<std::size_t>(length));
    }
}

}  // namespace parvo::linux_platform

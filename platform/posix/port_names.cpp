/*
 * Finds, reads and writes the file of the operator's names for USB ports. PortNamesPath picks the
 * file under XDG_CONFIG_HOME or the home folder. PortNames::Load reads it only through a
 * descriptor of a folder that OpenExistingPrivateFolder accepted, then hands the text to Parse.
 * Save makes the folder through OpenPrivateFolder, writes Format's text to a ".new" file and
 * renames that over the old one. Parse and Format work on text alone, so a round trip keeps the
 * entries but drops hand-written comments.
 */
#include "port_names.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "session_log.h"

namespace parvo {

namespace {

// Strips spaces, tabs and carriage returns at both ends: "  slot 3\r" gives "slot 3", and an
// all-blank line gives the empty string.
std::string Trimmed(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

}  // namespace

std::string PortNamesPath(const char* xdgConfigHome, const char* home) {
    constexpr const char* kFile = "/parvo-update/station-ports.conf";
    // Only an absolute XDG_CONFIG_HOME counts: "/home/u/.cfg" gives
    // "/home/u/.cfg/parvo-update/station-ports.conf", while a relative one falls through to the
    // home folder.
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') {
        return std::string(xdgConfigHome) + kFile;
    }
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.config" + kFile;
    }
    // An empty path has no slash, so Load then finds no names and Save refuses to write.
    return {};
}

std::string PortNamesPath() {
    const char* home = std::getenv("HOME");
    std::string fromPasswd;
    // Without an absolute HOME the password entry's home folder is used; fromPasswd keeps that
    // text alive while `home` points into it.
    if (home == nullptr || home[0] != '/') {
        if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir) {
            fromPasswd = user->pw_dir;
            home = fromPasswd.c_str();
        }
    }
    return PortNamesPath(std::getenv("XDG_CONFIG_HOME"), home);
}

std::map<std::string, std::string> PortNames::Parse(const std::string& text) {
    std::map<std::string, std::string> names;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string trimmed = Trimmed(line);
        const std::size_t equals = trimmed.find('=');
        // A commented-out "# 1-1 = x" is skipped; "1-1.3 = slot = 3" splits at its first '=' and
        // names the port "slot = 3".
        if (trimmed.empty() || trimmed[0] == '#' || equals == std::string::npos) {
            continue;
        }
        const std::string port = Trimmed(trimmed.substr(0, equals));
        const std::string name = Trimmed(trimmed.substr(equals + 1));
        if (!port.empty() && !name.empty()) {
            // A port listed twice keeps the name of its later line.
            names[port] = name;
        }
    }
    return names;
}

std::string PortNames::Format(const std::map<std::string, std::string>& names) {
    // The heading starts with '#', so Parse skips it when the file is read back.
    std::string text = "# The station's names for its USB ports: PORT = NAME\n";
    for (const auto& [port, name] : names) {
        // A name is one line of text; a line end in it would start another entry.
        std::string flat;
        for (const char c : name) {
            flat += (c == '\n' || c == '\r') ? ' ' : c;
        }
        // A port whose name is blank after flattening gets no line, which is how an empty name
        // removes it; std::map writes the ports in sorted order.
        if (!port.empty() && !Trimmed(flat).empty()) {
            text += port + " = " + Trimmed(flat) + "\n";
        }
    }
    return text;
}

std::map<std::string, std::string> PortNames::Load() const {
    // Names from a folder that others may write to could send the operator to the wrong
    // port: such a folder's file is not read.
    const std::size_t slash = path_.rfind('/');
    // Rejects a path with no folder part and a file directly in "/", whose folder part would be
    // empty.
    if (slash == std::string::npos || slash == 0) {
        return {};
    }
    std::string why;
    const int folder = OpenExistingPrivateFolder(path_.substr(0, slash), why);
    if (folder < 0) {
        return {};
    }
    // Opened relative to the checked folder's descriptor, so the file comes from the very folder
    // that passed the checks; O_NOFOLLOW refuses a link at the file's name.
    const int fd = ::openat(folder, path_.c_str() + slash + 1, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::close(folder);
    if (fd < 0) {
        return {};
    }
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Reads until end of file, retrying an interrupted read; on another error the text read so far
    // is still parsed.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return Parse(text);
}

bool PortNames::Save(const std::map<std::string, std::string>& names) const {
    const std::size_t slash = path_.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return false;
    }
    std::string why;
    const int folder = OpenPrivateFolder(path_.substr(0, slash), why);
    if (folder < 0) {
        std::fprintf(stderr, "%s: the ports' names are not saved: %s\n",
                     program_invocation_short_name, why.c_str());
        return false;
    }
    const std::string name = path_.substr(slash + 1);
    const std::string temporary = name + ".new";
    const std::string text = Format(names);
    // A temporary file left by a crash is ours, as the folder is: it goes, and the new one
    // is made afresh, never through a link.
    ::unlinkat(folder, temporary.c_str(), 0);
    const int fd = ::openat(folder, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool saved = false;
    if (fd >= 0) {
        // A short write counts as a failure and is not retried; fsync comes before the rename, so
        // the new text is on disk before it takes the old file's name.
        saved = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                ::fsync(fd) == 0;
        ::close(fd);
        // The rename is tried only after a full write and sync; on any failure the temporary file
        // goes and the old names stay as they were.
        saved = saved && ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
        if (!saved) {
            ::unlinkat(folder, temporary.c_str(), 0);
        }
    }
    ::close(folder);
    return saved;
}

}  // namespace parvo

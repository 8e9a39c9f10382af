#include "port_names.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "session_log.h"

namespace parvo {

namespace {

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
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') {
        return std::string(xdgConfigHome) + kFile;
    }
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.config" + kFile;
    }
    return {};
}

std::string PortNamesPath() {
    const char* home = std::getenv("HOME");
    std::string fromPasswd;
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
        if (trimmed.empty() || trimmed[0] == '#' || equals == std::string::npos) {
            continue;
        }
        const std::string port = Trimmed(trimmed.substr(0, equals));
        const std::string name = Trimmed(trimmed.substr(equals + 1));
        if (!port.empty() && !name.empty()) {
            names[port] = name;
        }
    }
    return names;
}

std::string PortNames::Format(const std::map<std::string, std::string>& names) {
    std::string text = "# The station's names for its USB ports: PORT = NAME\n";
    for (const auto& [port, name] : names) {
        // A name is one line of text; a line end in it would start another entry.
        std::string flat;
        for (const char c : name) {
            flat += (c == '\n' || c == '\r') ? ' ' : c;
        }
        if (!port.empty() && !Trimmed(flat).empty()) {
            text += port + " = " + Trimmed(flat) + "\n";
        }
    }
    return text;
}

std::map<std::string, std::string> PortNames::Load() const {
    std::ifstream file(path_);
    if (path_.empty() || !file) {
        return {};
    }
    std::stringstream text;
    text << file.rdbuf();
    return Parse(text.str());
}

bool PortNames::Save(const std::map<std::string, std::string>& names) const {
    if (path_.empty()) {
        return false;
    }
    const std::size_t slash = path_.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakePrivateFolders(path_.substr(0, slash))) {
        return false;
    }
    const std::string temporary = path_ + ".new";
    const std::string text = Format(names);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool written =
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace parvo

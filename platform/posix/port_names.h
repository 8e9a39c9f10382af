#pragma once

#include <map>
#include <string>

namespace parvo {

// Where the station keeps the operator's names for its USB ports:
// $XDG_CONFIG_HOME/parvo-update/station-ports.conf, or ~/.config/... when that is unset or
// relative. Empty when neither names an absolute folder.
std::string PortNamesPath(const char* xdgConfigHome, const char* home);
std::string PortNamesPath();

// The names file: one "PORT = NAME" a line ("1-1.3 = slot 3"); blank lines and lines
// beginning with '#' are skipped, as is a line without '=' or with an empty port.
class PortNames {
  public:
    explicit PortNames(std::string path) : path_(std::move(path)) {}

    // The names by port path; none when the file is missing or unreadable, is a link, or
    // lies in a folder that is not the user's alone (see OpenPrivateFolder).
    std::map<std::string, std::string> Load() const;
    // Writes the whole file anew, through a temporary file renamed over it, so that a crash
    // leaves the old names or the new, never half of them. An empty name removes the port.
    // Nothing is written into a folder that is not the user's alone.
    bool Save(const std::map<std::string, std::string>& names) const;

    static std::map<std::string, std::string> Parse(const std::string& text);
    static std::string Format(const std::map<std::string, std::string>& names);

  private:
    std::string path_;
};

}  // namespace parvo

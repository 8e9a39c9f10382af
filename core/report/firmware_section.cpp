#include "report/firmware_section.h"

#include <vector>

#include "history/file_facts.h"
#include "ports/shown_text.h"

namespace parvo::report {

namespace {

std::vector<std::string_view> LogLines(std::string_view log) {
    std::vector<std::string_view> lines;
    while (!log.empty()) {
        const std::size_t end = log.find('\n');
        std::string_view line = log.substr(0, end);
        while (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        log = end == std::string_view::npos ? std::string_view() : log.substr(end + 1);
    }
    return lines;
}

// The last header in the log that begins with `tagLine`: that line and the name line after
// it. The built-in OTA image is logged under the same words as the file, and the EF32_0
// check follows it with its own line: a header followed by `notFollowedBy` is not wanted.
std::string LastHeader(const std::vector<std::string_view>& lines, std::string_view tagLine,
                       std::string_view nameLine, std::string_view notFollowedBy) {
    std::string found;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].starts_with(tagLine)) {
            continue;
        }
        std::size_t end = i + 1;
        std::string header = "  " + ShownText(lines[i]) + "\n";
        if (end < lines.size() && lines[end].starts_with(nameLine)) {
            header += "  " + ShownText(lines[end]) + "\n";
            ++end;
        }
        // The header's lone blank line, then the check's own line.
        while (end < lines.size() && lines[end].empty()) {
            ++end;
        }
        if (notFollowedBy.empty() || end >= lines.size() ||
            !lines[end].starts_with(notFollowedBy)) {
            found = header;
        }
    }
    return found;
}

}  // namespace

std::string FirmwareSection(FileSystem& files, const std::string& path, std::string_view log) {
    std::string text = "== Firmware file\n";
    if (path.empty()) {
        text += "No firmware file was chosen.\n";
    } else {
        const history::FileFacts facts = history::ReadFileFacts(files, path);
        text += "Name: " + ShownText(facts.name) + "\n";
        if (facts.sha256.empty()) {
            text += "The file could not be read.\n";
        } else {
            text += "Size: " + std::to_string(facts.size) + " bytes\n";
            text += "SHA-256: " + facts.sha256 + "\n";
        }
    }
    const std::vector<std::string_view> lines = LogLines(log);
    const std::string file = LastHeader(
        lines, "BINX File FW, Tag:", "BINX File FW Name:", "GUI EF32_0 BINX FW Version:");
    if (!file.empty()) {
        text += "Its header, as the stick read it last in this session's log:\n" + file;
    } else if (!path.empty()) {
        text += "Its header: not read by the stick in this session's log.\n";
    }
    const std::string ef64 = LastHeader(lines, "Device EF64 FW, Tag:", "Device EF64 FW Name:", "");
    if (!ef64.empty()) {
        text += "The stick's EF64 firmware, as it reported it last in this session's log:\n" + ef64;
    }
    return text;
}

}  // namespace parvo::report

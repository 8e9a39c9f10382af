#include "report/session_merge.h"

#include <cstddef>
#include <optional>
#include <vector>

#include "ports/shown_text.h"

namespace parvo::report {

namespace {

struct Diagnostic {
    std::string_view time;
    std::optional<std::size_t> afterLine;
    std::string_view record;
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// "2025-01-31T08:00:01.250Z after log line 17: record", as the session log writes it.
Diagnostic ParseDiagnostic(std::string_view line) {
    constexpr std::string_view kTime = "####-##-##T##:##:##.###Z";
    constexpr std::string_view kAfter = " after log line ";
    if (line.size() > kTime.size() + kAfter.size()) {
        bool timed = true;
        for (std::size_t i = 0; i < kTime.size() && timed; ++i) {
            timed = kTime[i] == '#' ? IsDigit(line[i]) : line[i] == kTime[i];
        }
        std::string_view rest = line.substr(kTime.size());
        if (timed && rest.starts_with(kAfter)) {
            rest.remove_prefix(kAfter.size());
            std::size_t count = 0;
            std::size_t digits = 0;
            while (digits < rest.size() && digits < 9 && IsDigit(rest[digits])) {
                count = count * 10 + static_cast<std::size_t>(rest[digits] - '0');
                ++digits;
            }
            if (digits > 0 && rest.substr(digits).starts_with(": ")) {
                return {line.substr(0, kTime.size()), count, rest.substr(digits + 2)};
            }
        }
    }
    return {{}, std::nullopt, line};
}

// The lines of a text, each without its line end; a last line without one counts too.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// A log line without its "\r" ends: the log's lone "\r" line shows as the blank it is.
std::string_view WithoutReturns(std::string_view line) {
    while (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return line;
}

std::string DiagnosticLine(const Diagnostic& diagnostic) {
    if (!diagnostic.afterLine) {
        return "DIAG (place unknown) " + ShownText(diagnostic.record) + "\n";
    }
    return "DIAG " + std::string(diagnostic.time) + " " + ShownText(diagnostic.record) + "\n";
}

}  // namespace

std::string MergedSession(std::string_view log, std::string_view diagnostics) {
    const std::vector<std::string_view> logLines = Lines(log);
    // The records in their file's order, which is the order they were written in.
    std::vector<Diagnostic> placed;
    std::vector<Diagnostic> unplaced;
    for (const std::string_view line : Lines(diagnostics)) {
        const Diagnostic record = ParseDiagnostic(line);
        (record.afterLine ? placed : unplaced).push_back(record);
    }
    std::string merged;
    std::size_t next = 0;
    for (std::size_t i = 0; i < logLines.size(); ++i) {
        for (; next < placed.size() && *placed[next].afterLine <= i; ++next) {
            merged += DiagnosticLine(placed[next]);
        }
        merged += "LOG  " + ShownText(WithoutReturns(logLines[i])) + "\n";
    }
    for (; next < placed.size(); ++next) {
        merged += DiagnosticLine(placed[next]);
    }
    for (const Diagnostic& record : unplaced) {
        merged += DiagnosticLine(record);
    }
    return merged;
}

}  // namespace parvo::report

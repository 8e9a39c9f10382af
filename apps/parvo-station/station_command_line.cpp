/*
 * Parses parvo-station's arguments into a StationCommandLine and holds the usage text. Arguments
 * are read left to right. Help and version end the parse at once, and a bad value or a stray
 * argument ends it with Mode::Usage and an error. The rules about which options go together are
 * checked only after every argument is read. ParseHistoryDate turns --since text into UTC
 * milliseconds by counting days from the civil date.
 */
#include "station_command_line.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace parvo::station_app {

const char kStationUsage[] =
    "Usage: parvo-station [FILE] [--port PATH]... [--jobs N] [--auto]\n"
    "       parvo-station --headless FILE [--port PATH]... [--jobs N] [--auto] [--count N]\n"
    "                     [--json] [--allow-downgrade] [--wait SECONDS] [--tick-ms N]\n"
    "       parvo-station --check-events FILE\n"
    "       parvo-station --history [--database FILE] [--serial S] [--since DATE]\n"
    "                     [--json | --csv]\n"
    "       parvo-station -h | --help | -V | --version\n"
    "Updates the firmware of many Parvo USB flash sticks at once, each followed by the USB\n"
    "port it is plugged into.\n"
    "\n"
    "Without --headless the station's window opens (a desktop session is needed).\n"
    "  --headless FILE    run without a window: update every stick found with FILE\n"
    "  --port PATH        only the stick on this USB port (e.g. 1-1.3); repeatable\n"
    "  --jobs N           at most N sticks under way at once (default: no cap)\n"
    "  --auto             keep running and update each stick as soon as it is plugged in\n"
    "  --count N          end after N sticks have finished\n"
    "  --json             JSON Lines events on standard output, and nothing else\n"
    "  --allow-downgrade  write a file older than the stick's firmware\n"
    "  --wait SECONDS     how long to wait for the first stick (default 60)\n"
    "  --tick-ms N        the supervision timer's period (default 1000)\n"
    "  --check-events FILE  check a file of JSON events against the schema\n"
    "  --history          print the station's update history, newest first\n"
    "  --database FILE    the history in FILE (e.g. the tool's, in\n"
    "                     ~/.local/state/parvo-update/history.sqlite3)\n"
    "  --serial S         only the runs of the stick with serial S\n"
    "  --since DATE       only the runs begun at or after DATE (2026-12-13, UTC)\n"
    "  --csv              the history as CSV\n"
    "\n"
    "Exit status: 0 when every stick passed (or the window was closed), 1 when at least\n"
    "one failed or there is no desktop session for the window, 2 when the command line or\n"
    "the firmware file is wrong, 3 when no stick was found within the wait.\n";

namespace {

// All of the text must be a number: "2x" stops early and fails, a leading '+' fails in from_chars,
// and so does a value beyond int's range. On failure `value` keeps its default.
bool PositiveNumber(std::string_view text, int& value) {
    int parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size() || parsed <= 0) {
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace

std::optional<std::int64_t> ParseHistoryDate(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Reads exactly `digits` characters at `at`, refusing text that is too short and any field
    // that is not entirely a number.
    const auto number = [&text](std::size_t at, std::size_t digits, int& value) {
        if (text.size() < at + digits) {
            return false;
        }
        const auto [end, error] =
            std::from_chars(text.data() + at, text.data() + at + digits, value);
        return error == std::errc() && end == text.data() + at + digits;
    };
    // Only two lengths pass: 10 characters, a date alone at midnight, or 20 characters with 'T'
    // and a closing 'Z'. So "26-12-13" (8 characters) and "2026-12-13T03:12:18" (19 characters, no
    // Z) both fail.
    const bool date = text.size() >= 10 && text[4] == '-' && text[7] == '-' && number(0, 4, year) &&
                      number(5, 2, month) && number(8, 2, day);
    const bool timeOfDay = text.size() == 20 && text[10] == 'T' && text[13] == ':' &&
                           text[16] == ':' && text[19] == 'Z' && number(11, 2, hour) &&
                           number(14, 2, minute) && number(17, 2, second);
    // Day 31 is accepted for any month, and seconds may reach 60.
    if (!date || (text.size() != 10 && !timeOfDay) || month < 1 || month > 12 || day < 1 ||
        day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    // Days from 1970-01-01 of a proleptic Gregorian date.
    const int y = year - (month <= 2 ? 1 : 0);
    // Years are counted from March, so a leap day is the last day of its year. Eras are 400-year
    // cycles of 146097 days, and subtracting 399 first floors negative years. Trace for
    // 1970-01-01: y=1969, era=4, yearOfEra=369, dayOfYear=(153*10+2)/5=306,
    // dayOfEra=134685+92-3+306=135080.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // From that trace, 4*146097+135080 = 719468, so subtracting 719468 makes 1970-01-01 day 0. For
    // 2026-12-13 this gives 20800 days, or 1797120000000 ms.
    const std::int64_t days = std::int64_t{era} * 146097 + dayOfEra - 719468;
    // The day count is already 64-bit, so the product cannot overflow int. Adding 03:12:18 (11538
    // s) to 2026-12-13 gives 1797131538000.
    return ((days * 24 + hour) * 60 + minute) * 60 * 1000 + std::int64_t{second} * 1000;
}

StationCommandLine ParseStationCommandLine(int argc, const char* const* argv) {
    StationCommandLine line;
    using Mode = StationCommandLine::Mode;
    // Returns a copy of `line` as it stands, marked Usage and carrying the error. Fields set by
    // earlier arguments stay set.
    const auto usage = [&line](std::string error) {
        line.mode = Mode::Usage;
        line.error = std::move(error);
        return line;
    };
    bool sawHeadless = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            line.mode = Mode::Help;
            return line;
        }
        if (arg == "-V" || arg == "--version") {
            line.mode = Mode::Version;
            return line;
        }
        const bool takesValue = arg == "--headless" || arg == "--port" || arg == "--jobs" ||
                                arg == "--count" || arg == "--wait" || arg == "--tick-ms" ||
                                arg == "--check-events" || arg == "--database" ||
                                arg == "--serial" || arg == "--since";
        if (takesValue && i + 1 >= argc) {
            return usage(std::string(arg) + " needs a value");
        }
        // The next argument is always taken as the value, even when it starts with a dash:
        // "--serial --json" sets the serial to "--json".
        const std::string_view value = takesValue ? argv[++i] : std::string_view();
        // When several mode options are given, the last one wins, and its file replaces any
        // earlier one.
        if (arg == "--headless") {
            sawHeadless = true;
            line.mode = Mode::Headless;
            line.file = value;
        } else if (arg == "--check-events") {
            line.mode = Mode::CheckEvents;
            line.file = value;
        } else if (arg == "--history") {
            line.mode = Mode::History;
        } else if (arg == "--database") {
            line.database = value;
        } else if (arg == "--serial") {
            line.serial = value;
        } else if (arg == "--since") {
            const std::optional<std::int64_t> since = ParseHistoryDate(value);
            if (!since) {
                return usage("--since takes a date such as 2026-12-13 or 2026-12-13T08:00:00Z");
            }
            line.since = value;
            line.sinceMs = *since;
        } else if (arg == "--csv") {
            line.csv = true;
        } else if (arg == "--port") {
            if (value.empty()) {
                return usage("--port needs a port path such as 1-1.3");
            }
            line.ports.emplace_back(value);
        } else if (arg == "--jobs") {
            if (!PositiveNumber(value, line.jobs)) {
                return usage("--jobs takes a number above 0");
            }
        } else if (arg == "--count") {
            if (!PositiveNumber(value, line.count)) {
                return usage("--count takes a number above 0");
            }
        } else if (arg == "--wait") {
            if (!PositiveNumber(value, line.waitSeconds)) {
                return usage("--wait takes a number of seconds above 0");
            }
        } else if (arg == "--tick-ms") {
            if (!PositiveNumber(value, line.tickMs)) {
                return usage("--tick-ms takes a number above 0");
            }
        } else if (arg == "--auto") {
            line.autoUpdate = true;
        } else if (arg == "--json") {
            line.json = true;
        } else if (arg == "--allow-downgrade") {
            line.allowDowngrade = true;
        } else if (!arg.starts_with("-") && line.file.empty() && !sawHeadless) {
            line.file = arg;  // the window's firmware file
        } else {
            return usage(
                std::string(arg.starts_with("-") ? "unknown option '" : "unexpected argument '") +
                std::string(arg) + "'");
        }
    }
    // Covers "--headless" given an empty value.
    if (line.mode == Mode::Headless && line.file.empty()) {
        return usage("--headless needs the firmware file");
    }
    const bool historyOption =
        !line.database.empty() || !line.serial.empty() || !line.since.empty() || line.csv;
    // The history is checked before the headless-only rule, so --json is allowed here. Only a
    // firmware file, ports or a count is refused alongside --history.
    if (line.mode == Mode::History) {
        if (line.json && line.csv) {
            return usage("--json and --csv: one of them");
        }
        if (!line.file.empty() || !line.ports.empty() || line.count > 0) {
            return usage("--history takes only --database, --serial, --since, --json, --csv");
        }
        return line;
    }
    // Outside --history, the history options are refused. Outside --headless, --json and --count
    // are refused, while --jobs and --auto still pass for the window.
    if (historyOption) {
        return usage("--database, --serial, --since and --csv belong to --history");
    }
    if (line.mode != Mode::Headless && (line.json || line.count > 0)) {
        return usage("--json and --count belong to --headless");
    }
    return line;
}

}  // namespace parvo::station_app

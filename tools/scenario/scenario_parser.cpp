/*
 * Turns scenario text into Directives, or refuses the first bad line with its number and an
 * "expected ..." message. Each line is cut at '#', split on whitespace, and its first word looked
 * up in Grammars. key=value words must be keys that directive takes, and other words must be in
 * its word set unless they are free names. The word count and CheckValues then check what the
 * table cannot. ParseQuad, IsCount and IsPortPath are the shared number checks, and Shown quotes
 * every piece of file text that enters a message, keeping raw control bytes out.
 */
#include <cstdio>
#include <set>
#include <sstream>

#include "scenario.h"
#include "simulated_platform.h"

namespace parvo::scenario {

namespace {

// What each directive accepts: its bare words and its keys.
struct Grammar {
    std::set<std::string> words;
    std::set<std::string> keys;
    // Both bounds are inclusive. A grammar written as {} takes no words and no keys.
    std::size_t minWords = 0;
    std::size_t maxWords = 0;
    // When set, every word up to maxWords is accepted whatever it is and left to CheckValues. Past
    // maxWords the word set applies, and it is empty in every grammar that sets this flag.
    bool freeFirstWord = false;  // the first word is a name (file, browse)
};

const std::map<std::string, Grammar>& Grammars() {
    // The aggregate order is words, keys, minWords, maxWords, freeFirstWord. For example, unplug
    // takes zero or one word, and that word can only be silent.
    static const std::map<std::string, Grammar> grammars = {
        {"stick",
         {{"held"},
          {"code", "vid", "serial", "ef64", "ef64-tag", "ef32", "ef32-tag", "port"},
          0,
          1}},
        {"disk", {{"usb", "other"}, {"vid", "pid", "serial", "port"}, 1, 1}},
        {"enumeration", {{"fails"}, {}, 1, 1}},
        {"disk-query", {{}, {"fails"}, 0, 0}},
        {"file", {{}, {"version", "tag", "name", "bad"}, 1, 1, true}},
        {"start", {}},
        {"browse", {{}, {}, 1, 1, true}},
        {"update", {}},
        {"dismiss", {}},
        {"about", {}},
        {"help", {}},
        {"close", {}},
        {"test", {}},
        {"tick", {{}, {}, 0, 1, true}},
        {"unplug", {{"silent"}, {}, 0, 1}},
        {"plug", {{"silent"}, {}, 0, 1}},
        {"restart", {{"silent"}, {}, 0, 1}},
        {"device", {{"arrival", "removal"}, {}, 1, 1}},
        {"notify", {{"on", "off"}, {}, 1, 1}},
        {"restarts", {{"at-once", "on-plug"}, {}, 1, 1}},
        {"desktop", {{}, {"automount"}, 0, 0}},
        {"volume", {{"in-use", "free"}, {}, 1, 1}},
        {"fault", {{}, {"at"}, 2, 2, true}},
    };
    return grammars;
}

const std::set<std::string> kBadFiles = {"short",        "long", "major99",  "major101",
                                         "corrupt-body", "fifo", "directory"};
// Holds the command names that fault accepts, taken from the simulated platform's list.
const std::set<std::string> kCommands(sim::kCommandNames.begin(), sim::kCommandNames.end());

// A word as an error message quotes it: control and non-ASCII bytes written as \xNN, so that a
// stray NUL or escape in the file shows instead of reaching the terminal, and a long run of binary
// cut short.
std::string Shown(const std::string& word) {
    // At most 40 bytes are shown, followed by "..." when the word is longer. Each control or
    // non-ASCII byte becomes four characters; for example, a NUL after tick shows as tick\x00.
    constexpr std::size_t kLongest = 40;
    std::string out;
    for (std::size_t i = 0; i < word.size() && i < kLongest; ++i) {
        const auto c = static_cast<unsigned char>(word[i]);
        if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return word.size() > kLongest ? out + "..." : out;
}

bool IsHex4(const std::string& s) {
    // One to four digits keeps the value within 16 bits; "abc" passes and means 0x0ABC.
    if (s.empty() || s.size() > 4) {
        return false;
    }
    for (char c : s) {
        // Casts to unsigned char because isxdigit on a negative char is undefined.
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

bool IsCount(const std::string& s, int low, int high) {
    // At most six digits keeps the value below 1000000, so stoi can never overflow. Leading zeros
    // are accepted here; for example, "007" counts as 7.
    if (s.empty() || s.size() > 6) {
        return false;
    }
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    const int n = std::stoi(s);
    return n >= low && n <= high;
}

// A USB port path as the system names it: bus "-" port, then "." port for each hub on the
// way, numbers 1 to 255; a device sits behind five hubs at most.
bool IsPortPath(const std::string& s) {
    // The bus and each port must be 1..255 with no leading zero. IsCount runs first, so front()
    // never sees an empty string (for example, when the text starts with '-').
    const std::size_t dash = s.find('-');
    if (dash == std::string::npos || !IsCount(s.substr(0, dash), 1, 255) ||
        s.substr(0, dash).front() == '0') {
        return false;
    }
    int ports = 0;
    // ports counts the numbers already read after the dash, so the seventh number finds ports at 6
    // and fails. Thus 1-1.2.3.4.5.6 passes and 1-1.2.3.4.5.6.7 does not.
    for (std::size_t at = dash + 1;; ++ports) {
        const std::size_t dot = s.find('.', at);
        // npos as a length takes the rest of the string. The empty piece that "1-1." or "1-2..3"
        // produces fails IsCount.
        const std::string number = s.substr(at, dot == std::string::npos ? dot : dot - at);
        if (!IsCount(number, 1, 255) || number.front() == '0' || ports == 6) {
            return false;
        }
        if (dot == std::string::npos) {
            return true;
        }
        at = dot + 1;
    }
}

// Checks the values a directive carries; returns what was expected, or "" when fine.
std::string CheckValues(const Directive& d) {
    // Only keys the grammar let through reach these checks, and the first failing key decides the
    // message.
    for (const auto& [key, value] : d.values) {
        if ((key == "vid" || key == "pid") && !IsHex4(value)) {
            return key + "= four hexadecimal digits";
        }
        if ((key == "ef64" || key == "version") && !ParseQuad(value)) {
            return key + "= a version a.b.c.d of numbers 0 to 255";
        }
        if (key == "ef32" && value != "erased" && value != "protect" && !ParseQuad(value)) {
            return "ef32= a version a.b.c.d, erased or protect";
        }
        if ((key == "tag" || key == "ef64-tag" || key == "ef32-tag") && !ParseQuad(value)) {
            return key + "= a tag a.b.c.d of numbers 0 to 255";
        }
        if (key == "code" && StickCodeWords().count(value) == 0) {
            return "code= application, ota, protect, mask0210 or mask0110";
        }
        if (key == "bad" && kBadFiles.count(value) == 0) {
            return "bad= short, long, major99, major101, corrupt-body, fifo or directory";
        }
        if (key == "fails" && value != "hardware-id" && value != "parent" && value != "device-id") {
            return "fails= hardware-id, parent or device-id";
        }
        if (key == "at" && !IsCount(value, 1, 1000)) {
            return "at= a number from 1 to 1000";
        }
        if ((key == "serial" || key == "name") && value.empty()) {
            return key + "= a text";
        }
        if (key == "port" && !IsPortPath(value)) {
            return "port= a USB port path such as 1-1.3 (bus-port, then .port per hub)";
        }
    }
    // These lines index words[0] and words[1] without a size check. ParseScenario calls this
    // function only after the word count passed, so disk has exactly one word and fault exactly
    // two.
    if (d.verb == "disk" && d.words[0] == "other" && d.values.count("port") != 0) {
        return "disk other without port= (it is not on USB)";
    }
    if (d.verb == "disk" && d.words[0] == "usb" &&
        (d.values.count("vid") == 0 || d.values.count("pid") == 0)) {
        return "disk usb with vid= and pid=";
    }
    if (d.verb == "disk-query" && d.values.count("fails") == 0) {
        return "disk-query fails=hardware-id|parent|device-id";
    }
    // The condition is true when both or neither are present, since the file must be described by
    // version= alone or by bad= alone.
    if (d.verb == "file" && (d.values.count("version") == 0) == (d.values.count("bad") == 0)) {
        return "file NAME with either version= or bad=";
    }
    // The free word of tick is checked here, and the bound of 100000 is what keeps the player's
    // stoi within int.
    if (d.verb == "tick" && !d.words.empty() && !IsCount(d.words[0], 1, 100000)) {
        return "tick [N] with N from 1 to 100000";
    }
    if (d.verb == "fault") {
        if (kCommands.count(d.words[0]) == 0) {
            return "fault COMMAND: a command name such as SELECT_KEY or CHECKSUM_EF64_MAIN";
        }
        if (FaultKindWords().count(d.words[1]) == 0) {
            return "fault COMMAND KIND with KIND fail1, fail2, fail3, fail-always, "
                   "check-condition, timeout, vanish, corrupt-header, lost1, lost2 or lost3";
        }
    }
    // An empty result means every check passed; any other result is the text that follows
    // "expected ".
    return "";
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> ParseQuad(const std::string& text) {
    // The first three parts end at a dot and the fourth runs to the end of the text. So "1.2.3"
    // fails at the missing third dot, and "1.2.3.4.5" fails because "4.5" is not a number.
    std::array<std::uint8_t, 4> quad{};
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t end = i < 3 ? text.find('.', start) : text.size();
        if (end == std::string::npos) {
            return std::nullopt;
        }
        const std::string part = text.substr(start, end - start);
        // The size limit refuses padded parts such as 0001, which IsCount would take, while 01 or
        // 007 still pass.
        if (!IsCount(part, 0, 255) || part.size() > 3) {
            return std::nullopt;
        }
        quad[i] = static_cast<std::uint8_t>(std::stoi(part));
        start = end + 1;
    }
    return quad;
}

std::optional<Scenario> ParseScenario(const std::string& text, ParseError& error) {
    Scenario scenario;
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    // Line numbers count every line read, including blank and comment-only ones, so an error
    // points at the file's own line. Text with no directive at all yields an empty scenario.
    while (std::getline(in, raw)) {
        ++number;
        // '#' starts a comment anywhere on the line, even inside a word.
        std::string line = raw.substr(0, raw.find('#'));
        std::istringstream words(line);
        std::string word;
        Directive d;
        d.line = number;
        // A line that is empty after the comment is cut is skipped without creating a directive.
        if (!(words >> d.verb)) {
            continue;
        }
        const auto grammar = Grammars().find(d.verb);
        if (grammar == Grammars().end()) {
            error = {number,
                     "expected a directive (stick, disk, file, start, browse, update, "
                     "dismiss, tick, plug, unplug, fault, ...), got '" +
                         Shown(d.verb) + "'"};
            return std::nullopt;
        }
        const Grammar& g = grammar->second;
        while (words >> word) {
            const std::size_t eq = word.find('=');
            if (eq != std::string::npos) {
                const std::string key = word.substr(0, eq);
                // A key is refused if the directive does not take it or already has it; a word
                // such as "=x" has an empty key, which no grammar takes. The value is everything
                // after the first '=', so "name=a=b" gives "a=b".
                if (g.keys.count(key) == 0 || d.values.count(key) != 0) {
                    error = {number, "expected no '" + Shown(key) +
                                         "=' here (once at most, and only " +
                                         "where the directive takes it)"};
                    return std::nullopt;
                }
                d.values[key] = word.substr(eq + 1);
            } else {
                // A free word is taken only while fewer than maxWords have been collected; for
                // example, both words of fault are free, but a third is not.
                const bool free = g.freeFirstWord && d.words.size() < g.maxWords;
                if (!free && g.words.count(word) == 0) {
                    error = {number,
                             "expected no word '" + Shown(word) + "' after '" + d.verb + "'"};
                    return std::nullopt;
                }
                d.words.push_back(word);
            }
        }
        // Too few words are caught only here. Too many reach this check only when each extra word
        // is in the word set, as in "unplug silent silent".
        if (d.words.size() < g.minWords || d.words.size() > g.maxWords) {
            error = {number, "expected " + std::to_string(g.minWords) +
                                 (g.maxWords != g.minWords ? " to " + std::to_string(g.maxWords)
                                                           : std::string()) +
                                 " word(s) after '" + d.verb + "'"};
            return std::nullopt;
        }
        // Runs after the word count check, which CheckValues relies on to index words.
        if (const std::string expected = CheckValues(d); !expected.empty()) {
            error = {number, "expected " + expected};
            return std::nullopt;
        }
        // A verb was read, so both positions exist. Spaces and tabs are trimmed at both ends, and
        // a CR left by CRLF line ends is trimmed at the end.
        const std::size_t first = line.find_first_not_of(" \t");
        const std::size_t last = line.find_last_not_of(" \t\r");
        d.text = line.substr(first, last - first + 1);
        scenario.directives.push_back(std::move(d));
    }
    return scenario;
}

}  // namespace parvo::scenario

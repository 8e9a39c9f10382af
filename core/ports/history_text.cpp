/*
 * Writes update history records as CSV or as JSON Lines. VisitFields fixes the order of the fields
 * and marks fileSize as the one bare number; both writers walk it, so the header, the CSV columns
 * and the JSON keys stay in step. Each text value is scanned by ForEachCharacter, which checks
 * UTF-8 with Utf8Length and puts U+FFFD in place of each invalid byte. JsonString or CsvText then
 * escapes it for its form, and HistoryTime formats the times.
 */
#include "ports/history_text.h"

#include <cstdio>
#include <ctime>
#include <string_view>

namespace parvo {

namespace {

// Length of the valid UTF-8 sequence at the start of `text` (not empty), or 0. Overlong
// forms, surrogates and code points past U+10FFFF are not valid.
std::size_t Utf8Length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above would
    // pass U+10FFFF; those, like a stray continuation byte, give length 0.
    const std::size_t length = lead < 0x80                   ? 1
                               : lead >= 0xC2 && lead < 0xE0 ? 2
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xF0 && lead < 0xF5 ? 4
                                                             : 0;
    // A sequence cut short by the end of the text is invalid: "\xE2\x82" at the end gives 0.
    if (length == 0 || length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    // Each lead byte's second-byte bound rules out one case: E0 below A0 is an overlong three-byte
    // form, ED from A0 up encodes a surrogate, F0 below 90 is an overlong four-byte form, and F4
    // from 90 up passes U+10FFFF.
    if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) >= 0xA0) ||
        (lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) >= 0x90)) {
        return 0;
    }
    return length;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Calls `byte` for each ASCII byte and `sequence` for each valid multi-byte sequence, with
// the replacement character in place of bytes that are not UTF-8.
template <typename Byte, typename Sequence>
void ForEachCharacter(std::string_view text, Byte byte, Sequence sequence) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8Length(text.substr(i));
        if (length == 1) {
            byte(static_cast<unsigned char>(text[i]));
        } else {
            sequence(length == 0 ? kReplacement : text.substr(i, length));
        }
        // An invalid byte moves the scan on by a single byte, so each bad byte becomes its own
        // U+FFFD and the valid text after it is kept.
        i += length == 0 ? 1 : length;
    }
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    ForEachCharacter(
        text,
        [&out](unsigned char c) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\r') {
                out += "\\r";
            } else if (c == '\t') {
                out += "\\t";
            } else if (c < 0x20 || c == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        },
        [&out](std::string_view sequence) { out += sequence; });
    return out + "\"";
}

std::string CsvText(std::string_view text) {
    std::string field;
    // Only the raw first byte is checked. When the field is also quoted, the apostrophe ends up
    // inside the quotes: "-a,b" becomes "'-a,b" wrapped in quotes.
    if (!text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos) {
        field += '\'';
    }
    bool quoted = false;
    ForEachCharacter(
        text,
        [&](unsigned char c) {
            // These four characters are kept, and any one of them quotes the whole field; a quote
            // is doubled. A tab falls through unchanged and does not cause quoting.
            if (c == ',' || c == '"' || c == '\r' || c == '\n') {
                quoted = true;
                field += static_cast<char>(c);
                if (c == '"') {
                    field += '"';
                }
            } else if (c == 0x7F) {
                field += "\xE2\x90\xA1";  // U+2421, the picture of DEL
            } else if (c < 0x20 && c != '\t') {
                // U+2400 + c, the pictures of the C0 controls
                field += "\xE2\x90";
                // U+2400 + c encodes as E2 90 followed by 0x80 + c: ESC (0x1B) becomes E2 90 9B,
                // which is U+241B.
                field += static_cast<char>(0x80 + c);
            } else {
                field += static_cast<char>(c);
            }
        },
        [&field](std::string_view sequence) { field += sequence; });
    return quoted ? "\"" + field + "\"" : field;
}

// The fields in their order, each as a name and its value's text in either form.
template <typename Visit>
void VisitFields(const UpdateRecord& r, Visit visit) {
    visit("started", HistoryTime(r.startedMs), false);
    visit("ended", HistoryTime(r.endedMs), false);
    visit("program", r.program, false);
    visit("programVersion", r.programVersion, false);
    visit("host", r.host, false);
    visit("port", r.port, false);
    visit("serialBefore", r.serialBefore, false);
    visit("serialAfter", r.serialAfter, false);
    visit("codeAtStart", r.codeAtStart, false);
    visit("ef64Before", r.ef64Before, false);
    visit("ef64After", r.ef64After, false);
    visit("ef32Before", r.ef32Before, false);
    visit("ef32After", r.ef32After, false);
    visit("fileName", r.fileName, false);
    // fileSize is the only field marked as a number; both writers put it in bare, with neither CSV
    // escaping nor JSON quotes.
    visit("fileSize", std::to_string(r.fileSize), true);
    visit("fileSha256", r.fileSha256, false);
    visit("result", std::string(RunResultWord(r.result)), false);
    visit("failedStep", r.failedStep, false);
    visit("lastDiagnostic", r.lastDiagnostic, false);
    visit("sessionLog", r.sessionLog, false);
}

}  // namespace

std::string HistoryTime(std::int64_t ms) {
    // Rounded down, so that a time before the epoch keeps its milliseconds positive.
    std::int64_t seconds = ms / 1000;
    // C++ division truncates toward zero, so -1 ms gives seconds 0 and millis -1, which the branch
    // below turns into millis 999 and seconds -1.
    std::int64_t millis = ms % 1000;
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &whole);
#else
    gmtime_r(&whole, &utc);
#endif
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

std::string HistoryCsvHeader() {
    std::string line;
    // A default record is used only for its field names; the values are ignored. Because every
    // name is non-empty, an empty line marks the first field.
    VisitFields(UpdateRecord{}, [&line](std::string_view name, const std::string&, bool) {
        line += (line.empty() ? "" : ",") + std::string(name);
    });
    return line + "\r\n";
}

std::string HistoryCsvLine(const UpdateRecord& record) {
    std::string line;
    // A separate flag is needed here because a field's text can be empty, which would leave `line`
    // empty and drop the next field's comma.
    bool first = true;
    VisitFields(record, [&](std::string_view, const std::string& value, bool number) {
        line += first ? "" : ",";
        line += number ? value : CsvText(value);
        first = false;
    });
    return line + "\r\n";
}

std::string HistoryCsv(const std::vector<UpdateRecord>& records) {
    std::string text = HistoryCsvHeader();
    for (const UpdateRecord& record : records) {
        text += HistoryCsvLine(record);
    }
    return text;
}

std::string HistoryJsonLine(const UpdateRecord& record) {
    // The schema and kind come first, so each field that follows adds its own leading comma.
    std::string line = "{\"schema\":" + std::to_string(kHistorySchema) + ",\"kind\":\"history\"";
    VisitFields(record, [&line](std::string_view name, const std::string& value, bool number) {
        line += ",\"" + std::string(name) + "\":" + (number ? value : JsonString(value));
    });
    // JsonString escapes CR, LF and the other controls, so the only line break is the final "\n".
    return line + "}\n";
}

}  // namespace parvo

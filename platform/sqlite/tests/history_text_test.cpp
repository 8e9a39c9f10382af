// The history as a support desk and a script get it: records written to the database, read
// back, printed as CSV and as JSON Lines, and parsed again by readers written here from the
// formats' own rules.
#include "ports/history_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history_folder.h"
#include "sqlite_update_history.h"

namespace parvo {
namespace {

using namespace std::string_literals;

// RFC 4180, strictly: every record ends in CR LF; a field is either quoted, with its quotes
// doubled, or holds no quote, comma, CR or LF.
std::optional<std::vector<std::vector<std::string>>> ReadCsv(std::string_view text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::size_t i = 0;
    // Each pass reads one field. A comma after it starts the next field of the same record, and CR
    // LF closes the record; anything else makes the whole text unreadable. An empty text gives no
    // records. For example, "a,b\r\n" gives one record holding "a" and "b".
    while (i < text.size()) {
        std::string field;
        // In a quoted field a doubled quote stands for one quote. If the text ends before the
        // closing quote, the field is rejected.
        if (text[i] == '"') {
            for (++i;; ++i) {
                if (i >= text.size()) {
                    return std::nullopt;
                }
                if (text[i] == '"') {
                    // The `++i` here and the loop's own `++i` together step past both quotes of
                    // the pair.
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        ++i;
                        continue;
                    }
                    // This consumes the closing quote. Whatever follows must be a comma or CR LF,
                    // so `"a"b` fails at the CR LF check below.
                    ++i;
                    break;
                }
                field += text[i];
            }
        } else {
            // An unquoted field stops at a comma or CR. A quote or a bare LF inside it breaks the
            // strict form, and a CR not followed by LF fails the check below.
            for (; i < text.size() && text[i] != ',' && text[i] != '\r'; ++i) {
                if (text[i] == '"' || text[i] == '\n') {
                    return std::nullopt;
                }
                field += text[i];
            }
        }
        record.push_back(std::move(field));
        if (i < text.size() && text[i] == ',') {
            ++i;
            continue;
        }
        // `substr` clamps at the end of the text, so a last record without CR LF (e.g. "a,b") does
        // not match and is rejected.
        if (text.substr(i, 2) != "\r\n") {
            return std::nullopt;
        }
        i += 2;
        records.push_back(std::move(record));
        record.clear();
    }
    return records;
}

// Encodes one code point as UTF-8 in 1 to 4 bytes. For example, Ω (0x3A9) becomes 0xC0|0xE = 0xCE
// followed by 0x80|0x29 = 0xA9. Callers pass code points up to 0x10FFFF.
void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A JSON object of strings and integers on one line, as RFC 8259 has them, escapes and
// surrogate pairs included; a value is kept as its text, an integer's marked as such.
struct JsonValue {
    // Set when the value was written unquoted, i.e. as an integer; `text` then holds its digits.
    bool number = false;
    std::string text;
};
// No whitespace is accepted anywhere, which matches the compact single-line form the writer
// produces. At least one member is required, so "{}" fails, and text after the closing brace also
// fails.
std::optional<std::map<std::string, JsonValue>> ReadJsonObject(std::string_view text) {
    std::size_t i = 0;
    const auto take = [&](char c) {
        if (i < text.size() && text[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    // Takes exactly four characters. `end` must land after all four, so a non-hex character, as in
    // "12G4", makes the escape fail.
    const auto hex4 = [&](unsigned& code) {
        if (i + 4 > text.size()) {
            return false;
        }
        char* end = nullptr;
        const std::string digits(text.substr(i, 4));
        code = static_cast<unsigned>(std::strtoul(digits.c_str(), &end, 16));
        i += 4;
        return end == digits.c_str() + 4;
    };
    const auto string = [&](std::string& out) {
        if (!take('"')) {
            return false;
        }
        while (i < text.size()) {
            const auto c = static_cast<unsigned char>(text[i++]);
            if (c == '"') {
                return true;
            }
            // Raw control bytes are not allowed inside a JSON string. Bytes from 0x80 up are
            // copied as they are, so UTF-8 passes through unchanged.
            if (c < 0x20) {
                return false;
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (i >= text.size()) {
                return false;
            }
            const char e = text[i++];
            // `simple` and `meant` run in parallel: the escape letter's position in `simple` picks
            // the character in `meant`. For example, 'n' is at index 5 and gives '\n'.
            const std::string_view simple = "\"\\/bfnrt";
            const std::string_view meant = "\"\\/\b\f\n\r\t";
            if (simple.find(e) != std::string_view::npos) {
                out += meant[simple.find(e)];
                continue;
            }
            unsigned code = 0;
            if (e != 'u' || !hex4(code)) {
                return false;
            }
            if (code >= 0xD800 && code < 0xDC00) {
                unsigned low = 0;
                if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low >= 0xE000) {
                    return false;
                }
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            AppendUtf8(out, code);
        }
        // The text ran out before a closing quote.
        return false;
    };
    std::map<std::string, JsonValue> object;
    if (!take('{')) {
        return std::nullopt;
    }
    do {
        std::string key;
        JsonValue value;
        if (!string(key) || !take(':')) {
            return std::nullopt;
        }
        // A value is either a string or an integer. The integer may have a minus only as its first
        // character and has no fraction or exponent. Words such as true or null leave the text
        // empty and are rejected.
        if (i < text.size() && text[i] == '"') {
            if (!string(value.text)) {
                return std::nullopt;
            }
        } else {
            value.number = true;
            while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) ||
                                       (value.text.empty() && text[i] == '-'))) {
                value.text += text[i++];
            }
            if (value.text.empty() || value.text == "-") {
                return std::nullopt;
            }
        }
        // A duplicate key makes the whole object unreadable.
        if (!object.emplace(key, value).second) {
            return std::nullopt;
        }
    } while (take(','));
    if (!take('}') || i != text.size()) {
        return std::nullopt;
    }
    return object;
}

// "2026-12-13T03:12:18.123Z" back to milliseconds, or nothing if it is not one.
std::optional<std::int64_t> ParseTime(const std::string& text) {
    // `std::tm` counts years from 1900 and months from 0, hence the adjustments below. `timegm`
    // reads the fields as UTC, whatever the local zone.
    std::tm utc{};
    int millis = -1;
    char zone = 0;
    // The `%Nd` widths are only maximums, so the exact length of 24 and the trailing 'Z' are what
    // pin the form down.
    if (text.size() != 24 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &utc.tm_year, &utc.tm_mon,
                    &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &millis, &zone) != 8 ||
        zone != 'Z') {
        return std::nullopt;
    }
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    // For example, 1797131538 seconds × 1000 + 123 gives 1797131538123, the start time of `Plain`.
    return static_cast<std::int64_t>(::timegm(&utc)) * 1000 + millis;
}

// These are the header columns in CSV order and the names each JSON line must carry. `FromCsv`
// compares the header to this list exactly, so index 18 is lastDiagnostic.
const std::vector<std::string> kFields = {
    "started",    "ended",        "program",     "programVersion", "host",
    "port",       "serialBefore", "serialAfter", "codeAtStart",    "ef64Before",
    "ef64After",  "ef32Before",   "ef32After",   "fileName",       "fileSize",
    "fileSha256", "result",       "failedStep",  "lastDiagnostic", "sessionLog"};

// The record a reader rebuilds from the fields by name.
UpdateRecord FromFields(const std::map<std::string, std::string>& f) {
    // `at` throws if a name is absent and `stoull` throws on a non-numeric size. An unreadable
    // time becomes -1, so the record then compares unequal instead of stopping the test.
    UpdateRecord r;
    r.startedMs = ParseTime(f.at("started")).value_or(-1);
    r.endedMs = ParseTime(f.at("ended")).value_or(-1);
    r.program = f.at("program");
    r.programVersion = f.at("programVersion");
    r.host = f.at("host");
    r.port = f.at("port");
    r.serialBefore = f.at("serialBefore");
    r.serialAfter = f.at("serialAfter");
    r.codeAtStart = f.at("codeAtStart");
    r.ef64Before = f.at("ef64Before");
    r.ef64After = f.at("ef64After");
    r.ef32Before = f.at("ef32Before");
    r.ef32After = f.at("ef32After");
    r.fileName = f.at("fileName");
    r.fileSize = std::stoull(f.at("fileSize"));
    r.fileSha256 = f.at("fileSha256");
    // An unknown result word is counted as a test failure. It falls back to Pass only so that the
    // rest of the record can still be compared.
    const auto result = RunResultFromWord(f.at("result"));
    EXPECT_TRUE(result.has_value()) << f.at("result");
    r.result = result.value_or(RunResult::Pass);
    r.failedStep = f.at("failedStep");
    r.lastDiagnostic = f.at("lastDiagnostic");
    r.sessionLog = f.at("sessionLog");
    return r;
}

// The first row must be exactly the header. Every other row is mapped to names by column position.
// If the text cannot be parsed, the failure is recorded and no records are returned.
std::vector<UpdateRecord> FromCsv(const std::string& text) {
    const auto rows = ReadCsv(text);
    EXPECT_TRUE(rows.has_value()) << text;
    std::vector<UpdateRecord> records;
    if (!rows || rows->empty()) {
        return records;
    }
    EXPECT_EQ(rows->front(), kFields);
    for (std::size_t i = 1; i < rows->size(); ++i) {
        const auto& row = (*rows)[i];
        EXPECT_EQ(row.size(), kFields.size()) << "line " << i;
        std::map<std::string, std::string> fields;
        for (std::size_t k = 0; k < kFields.size() && k < row.size(); ++k) {
            fields[kFields[k]] = row[k];
        }
        records.push_back(FromFields(fields));
    }
    return records;
}

UpdateRecord FromJsonLine(const std::string& line) {
    // The first LF must be the last byte, so a text with an embedded line break, which would split
    // one record across lines, fails here. The LF is stripped before parsing.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line per record: " << line;
    const auto object = ReadJsonObject(std::string_view(line).substr(0, line.size() - 1));
    EXPECT_TRUE(object.has_value()) << line;
    if (!object) {
        return {};
    }
    // Besides the record's fields, the object must hold `schema` as the integer 1 and `kind` as
    // "history", and nothing else.
    EXPECT_EQ(object->size(), kFields.size() + 2) << line;
    EXPECT_TRUE(object->count("schema") && object->at("schema").number &&
                object->at("schema").text == "1")
        << line;
    EXPECT_TRUE(object->count("kind") && object->at("kind").text == "history") << line;
    std::map<std::string, std::string> fields;
    for (const std::string& name : kFields) {
        const auto value = object->find(name);
        if (value == object->end()) {
            ADD_FAILURE() << "no \"" << name << "\" in " << line;
            return {};
        }
        // Only fileSize may be an unquoted integer; every other field must arrive as a string.
        EXPECT_EQ(value->second.number, name == "fileSize") << name;
        fields[name] = value->second.text;
    }
    return FromFields(fields);
}

// This is the baseline passing record. It ends 103884 ms after it starts, which is 03:14:02.007Z.
// Its failedStep and lastDiagnostic stay empty, which shows up as ",," in CSV.
UpdateRecord Plain() {
    UpdateRecord r;
    r.startedMs = 1797131538123;  // 2026-12-13T03:12:18.123Z
    r.endedMs = 1797131642007;
    r.program = "parvo-station";
    r.programVersion = "0.1.0";
    r.host = "bench-2";
    r.port = "1-1.3";
    r.serialBefore = "PARVO0000001";
    r.serialAfter = "PARVO0000001";
    r.codeAtStart = "application";
    r.ef64Before = "100.1.0.0";
    r.ef64After = "100.2.0.0";
    r.ef32Before = "1.0.0.0";
    r.ef32After = "1.0.0.0";
    r.fileName = "parvo-100.2.0.0.binx";
    r.fileSize = 66048;
    r.fileSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    r.result = RunResult::Pass;
    r.sessionLog = "session-2026-12-13T03-12-18.120Z-4242.log";
    return r;
}

TEST(HistoryText, ARecordInEachForm) {
    UpdateRecord failed = Plain();
    failed.result = RunResult::HandedOver;
    failed.failedStep = "restarting";
    failed.lastDiagnostic = "no stick at 1-1.3 after 30 s";
    // The expected bytes pin down the header order, the CR LF after each record, the result words
    // "PASS" and "handed over", and empty text fields written as nothing between commas.
    EXPECT_EQ(HistoryCsv({Plain(), failed}),
              "started,ended,program,programVersion,host,port,serialBefore,serialAfter,"
              "codeAtStart,ef64Before,ef64After,ef32Before,ef32After,fileName,fileSize,"
              "fileSha256,result,failedStep,lastDiagnostic,sessionLog\r\n"
              "2026-12-13T03:12:18.123Z,2026-12-13T03:14:02.007Z,parvo-station,0.1.0,bench-2,"
              "1-1.3,PARVO0000001,PARVO0000001,application,100.1.0.0,100.2.0.0,1.0.0.0,1.0.0.0,"
              "parvo-100.2.0.0.binx,66048,"
              "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08,PASS,,,"
              "session-2026-12-13T03-12-18.120Z-4242.log\r\n"
              "2026-12-13T03:12:18.123Z,2026-12-13T03:14:02.007Z,parvo-station,0.1.0,bench-2,"
              "1-1.3,PARVO0000001,PARVO0000001,application,100.1.0.0,100.2.0.0,1.0.0.0,1.0.0.0,"
              "parvo-100.2.0.0.binx,66048,"
              "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08,handed over,"
              "restarting,no stick at 1-1.3 after 30 s,"
              "session-2026-12-13T03-12-18.120Z-4242.log\r\n");
    // In JSON, schema and kind come first, fileSize is unquoted, and the line ends in a single
    // "\n".
    EXPECT_EQ(HistoryJsonLine(failed),
              R"({"schema":1,"kind":"history","started":"2026-12-13T03:12:18.123Z",)"
              R"("ended":"2026-12-13T03:14:02.007Z","program":"parvo-station",)"
              R"("programVersion":"0.1.0","host":"bench-2","port":"1-1.3",)"
              R"("serialBefore":"PARVO0000001","serialAfter":"PARVO0000001",)"
              R"("codeAtStart":"application","ef64Before":"100.1.0.0","ef64After":"100.2.0.0",)"
              R"("ef32Before":"1.0.0.0","ef32After":"1.0.0.0","fileName":"parvo-100.2.0.0.binx",)"
              R"("fileSize":66048,)"
              R"("fileSha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)"
              R"("result":"handed over","failedStep":"restarting",)"
              R"("lastDiagnostic":"no stick at 1-1.3 after 30 s",)"
              R"("sessionLog":"session-2026-12-13T03-12-18.120Z-4242.log"})"
              "\n");
}

// Each test gets a fresh folder from `HistoryFolder`, so the database file is new every time.
class HistoryTextTest : public testing::HistoryFolder {};

TEST_F(HistoryTextTest, HostileTextsReadBackWholeFromBothForms) {
    // Each text aims at a rule of one of the forms: commas, quotes, all three line endings, text
    // shaped like a forged record of either form, non-ASCII up to a 4-byte character, a lone quote
    // or comma, edge whitespace, backslash sequences that must stay literal, and the empty string.
    const std::vector<std::string> texts = {
        "a, b,,c",
        "she said \"stop\", twice: \"\"",
        "first line\r\nsecond line\nthird\rfourth",
        // A line break, then what looks like a record of each form.
        "ok\r\n2026-12-13T03:12:18.123Z,2026-12-13T03:14:02.007Z,parvo-update,0.1.0,forged,"
        "1-1,X,X,application,,,,,f.binx,1,ab,PASS,,,s.log",
        "ok\n{\"schema\":1,\"kind\":\"history\",\"result\":\"PASS\"}",
        "Grüße – Ω 測試 𝄞",
        "\"",
        ",",
        "  padded\t",
        "back\\slash \\u0041 \\n",
        "",
    };
    std::vector<UpdateRecord> records;
    std::int64_t started = 1797131538123;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        UpdateRecord r = Plain();
        // Each record starts one second after the one before, so the order they are read back in
        // can be checked.
        r.startedMs = started + 1000 * static_cast<std::int64_t>(i);
        r.result = RunResult::Fail;
        // The offsets 0 to 4 modulo 11 rotate the texts, so every text lands in several fields and
        // sits next to different neighbours.
        r.host = texts[i];
        r.serialBefore = texts[(i + 1) % texts.size()];
        r.failedStep = texts[(i + 2) % texts.size()];
        r.lastDiagnostic = texts[i] + texts[(i + 3) % texts.size()];
        r.fileName = texts[(i + 4) % texts.size()];
        records.insert(records.begin(), r);  // newest first, as read back
    }
    SqliteUpdateHistory history(folder_ + "/history.sqlite3");
    // This adds the records oldest first. The test expects the default query to return all eleven,
    // newest first.
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        ASSERT_TRUE(history.Add(*record).written);
    }
    std::string note;
    const auto found = history.Find({}, note);
    ASSERT_TRUE(found.has_value()) << note;

    // The comparison is with the records as built, not with `found`, so storage and the text form
    // together must keep every byte.
    EXPECT_EQ(FromCsv(HistoryCsv(*found)), records);
    std::vector<UpdateRecord> fromJson;
    for (const UpdateRecord& record : *found) {
        fromJson.push_back(FromJsonLine(HistoryJsonLine(record)));
    }
    EXPECT_EQ(fromJson, records);
}

TEST(HistoryText, WhatCsvCannotCarryIsShownAndJsonEscapes) {
    // Expected results: in CSV, control bytes become Unicode control pictures, each byte of bad
    // UTF-8 becomes U+FFFD, and a leading =, +, - or @ gets an apostrophe. JSON keeps control
    // bytes, but replaces bad UTF-8 the same way.
    const struct {
        std::string text;
        std::string csv;   // the field as a CSV reader gets it
        std::string json;  // the string as a JSON reader gets it
    } cases[] = {
        {"red \x1b[31mALERT\x1b[0m", "red ␛[31mALERT␛[0m", "red \x1b[31mALERT\x1b[0m"},
        {"nul\0byte\x01\x1f\x7f"s, "nul␀byte␁␟␡", "nul\0byte\x01\x1f\x7f"s},
        {"bad \xff\xfe and cut \xe2\x82", "bad \uFFFD\uFFFD and cut \uFFFD\uFFFD",
         "bad \uFFFD\uFFFD and cut \uFFFD\uFFFD"},
        {"surrogate \xed\xa0\x80 overlong \xc0\xaf",
         "surrogate \uFFFD\uFFFD\uFFFD overlong "
         "\uFFFD\uFFFD",
         "surrogate \uFFFD\uFFFD\uFFFD overlong \uFFFD\uFFFD"},
        // What a spreadsheet would run: shown, not run.
        {"=HYPERLINK(\"http://x\",\"y\")", "'=HYPERLINK(\"http://x\",\"y\")",
         "=HYPERLINK(\"http://x\",\"y\")"},
        {"+1", "'+1", "+1"},
        {"-2+3", "'-2+3", "-2+3"},
        {"@SUM(A1)", "'@SUM(A1)", "@SUM(A1)"},
        {"a=b", "a=b", "a=b"},
    };
    for (const auto& c : cases) {
        UpdateRecord record = Plain();
        record.lastDiagnostic = c.text;
        // This is a single line with no header, so the strict reader must find exactly one record
        // in it.
        const std::string line = HistoryCsvLine(record);
        const auto rows = ReadCsv(line);
        ASSERT_TRUE(rows.has_value()) << line;
        ASSERT_EQ(rows->size(), 1u) << line;
        EXPECT_EQ(rows->front().at(18), c.csv);
        const std::string json = HistoryJsonLine(record);
        // The last byte, the newline, is skipped. Every other byte must be printable, so control
        // characters can only appear as escapes.
        for (std::size_t i = 0; i + 1 < json.size(); ++i) {
            EXPECT_GE(static_cast<unsigned char>(json[i]), 0x20) << "raw control in " << json;
        }
        // This reads the string back through the escapes, so the original control bytes must come
        // back intact.
        EXPECT_EQ(FromJsonLine(json).lastDiagnostic, c.json) << json;
    }
}

}  // namespace
}  // namespace parvo

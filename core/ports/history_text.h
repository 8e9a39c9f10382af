#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ports/update_history.h"

namespace parvo {

// The update history as text, for scripts and the support desk. Both forms carry the same
// fields, under the same names, in this order: started, ended, program, programVersion,
// host, port, serialBefore, serialAfter, codeAtStart, ef64Before, ef64After, ef32Before,
// ef32After, fileName, fileSize, fileSha256, result, failedStep, lastDiagnostic,
// sessionLog. Times are UTC with milliseconds, "2026-12-13T03:12:18.123Z"; the result is
// its word ("PASS", "handed over", ...); fileSize is a number of bytes. Text is UTF-8, and
// bytes that are not valid UTF-8 are written as U+FFFD.

// The version of the JSON form: a consumer refuses any other.
inline constexpr int kHistorySchema = 1;

// "2026-12-13T03:12:18.123Z" for a time in milliseconds since the Unix epoch.
std::string HistoryTime(std::int64_t ms);

// CSV as RFC 4180 has it: a header line of the field names, then a line per record, each
// ended by CR LF. A field holding a comma, a quote or a line break is quoted, its quotes
// doubled; a line break inside a field is kept. The other control characters, which CSV
// cannot carry, are shown as their pictures (ESC as U+241B). A text beginning with "=",
// "+", "-" or "@" gets a "'" before it, so that a spreadsheet shows it rather than runs it
// as a formula: a serial or a diagnostic may come from a stick.
std::string HistoryCsvHeader();
std::string HistoryCsvLine(const UpdateRecord& record);
// The header and every record.
std::string HistoryCsv(const std::vector<UpdateRecord>& records);

// JSON Lines: one object per record, ended by "\n", with the schema's version and its
// kind first, {"schema":1,"kind":"history","started":...}. Control characters are escaped,
// so a record is always one line whatever its texts hold.
std::string HistoryJsonLine(const UpdateRecord& record);

}  // namespace parvo

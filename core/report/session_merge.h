#pragma once

#include <string>
#include <string_view>

namespace parvo::report {

// A session's activity log and its diagnostics as one text in the order things happened:
// each log line after "LOG  ", each diagnostic after "DIAG " and its time, placed after
// the log line it followed. A diagnostic without its place (a .diag written before records
// carried one) comes after the log, marked as such. Every line is shown escaped.
std::string MergedSession(std::string_view log, std::string_view diagnostics);

}  // namespace parvo::report

#pragma once

#include <string>

#include "ports/diagnostics.h"

namespace parvo {

// A diagnostic record as one line of text, the same wherever it is shown (standard error,
// the journal, the .diag file beside the session's log, a scenario's transcript), so that
// the support desk reads one form everywhere:
//   ISP_CMD_SELECT_KEY failed on /dev/disk/by-diskseq/7, attempt 1: the stick answered
//   status 0x02 (CHECK CONDITION), sense key 0xB (ABORTED COMMAND), ASC 0x00, ASCQ 0x00
//   claim open of /dev/disk/by-diskseq/7 refused: busy: another open holds it exclusively
std::string DescribeFailedAttempt(const FailedAttempt& record);
std::string DescribeRefusedOpen(const RefusedOpen& record);

// What happened to one request: the category and its details.
std::string DescribeOutcome(const TransportOutcome& outcome);

}  // namespace parvo

/*
 * Prints the core's diagnostic records as DIAG lines into the in-memory output and builds the
 * tool; members are built in declaration order, so the dialog, built last, receives every adapter,
 * the controls and the diagnostics already built.
 */
#include "tool_under_test.h"

#include "parvo_images.h"
#include "ports/diagnostic_text.h"

namespace parvo::figures {

void OutputDiagnostics::AttemptFailed(const FailedAttempt& record) {
    std::fprintf(out_, "DIAG: %s\n", DescribeFailedAttempt(record).c_str());
}

void OutputDiagnostics::OpenRefused(const RefusedOpen& record) {
    std::fprintf(out_, "DIAG: %s\n", DescribeRefusedOpen(record).c_str());
}

ToolUnderTest::ToolUnderTest(const std::string& firmware)
    : resources_(parvo_images_table()),
      controls_(firmware, output_.file()),
      diagnostics_(output_.file()),
      dialog_({disks_, devices_, resources_, files_, controls_, diagnostics_}) {}

std::string ToolUnderTest::Tail(std::size_t lines) {
    const std::string text = output_.Text();
    std::size_t at = text.size();
    // Walking back from the end, the trailing newline counts as one line, so the result starts at
    // the newline before the last `lines` lines: "a\nb\nc\n" with 2 gives "\nb\nc\n".
    for (std::size_t seen = 0; at > 0 && seen <= lines; --at) {
        if (text[at - 1] == '\n') {
            ++seen;
        }
    }
    return text.substr(at);
}

}  // namespace parvo::figures

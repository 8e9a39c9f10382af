/*
 * Turns the station's phases, plans and results into the operator's words, builds a row's version
 * line, and counts rows for the summary line. Summarise puts each row in at most one bucket, and
 * SummaryLine prints those counts.
 */
#include "ports/station_view.h"

namespace parvo {

std::string_view PhaseText(Phase phase) {
    switch (phase) {
        case Phase::Empty:
            return "no stick";
        case Phase::Checking:
            return "checking";
        case Phase::Ready:
            return "ready";
        case Phase::RestartingIntoLoader:
            return "restarting into the loader";
        case Phase::Erasing:
            return "erasing";
        case Phase::Programming:
            return "programming";
        case Phase::Verifying:
            return "verifying";
        case Phase::Restarting:
            return "restarting";
        case Phase::Done:
            return "done";
        case Phase::Removed:
            return "removed";
    }
    // Reached only for a value outside the enumerators, which an enum class can still hold; the
    // caller then shows nothing.
    return "";
}

std::string_view PlanText(Plan plan) {
    switch (plan) {
        case Plan::Unknown:
            // Empty, so PlanLine returns before it would ever ask for this word.
            return "";
        case Plan::Install:
            return "install";
        case Plan::Upgrade:
            return "upgrade";
        case Plan::Reinstall:
            return "reinstall";
        case Plan::Downgrade:
            return "downgrade";
    }
    return "";
}

std::string_view ResultText(Result result) {
    switch (result) {
        case Result::None:
            return "";
        case Result::Pass:
            return "PASS";
        case Result::Fail:
            return "FAIL";
    }
    return "";
}

std::string StickRow::PlanLine() const {
    if (plan == Plan::Unknown) {
        return {};
    }
    // The stick's EF64 version as read, and the one the file would write.
    const std::string from = ef64Before.empty() ? "?" : ef64Before;
    const std::string to = fileVersion.empty() ? "?" : fileVersion;
    std::string line = from + " \u2192 " + to + " (";
    line += PlanText(plan);
    line += ')';
    return line;
}

Summary Summarise(const std::vector<StickRow>& rows) {
    Summary summary;
    for (const StickRow& row : rows) {
        // Each row counts once: a run under way outranks the result of the one before it.
        if (row.underWay || row.phase == Phase::Removed) {
            // A Removed row counts as in progress whatever its result field holds, since its stick
            // is still awaited at the port.
            ++summary.inProgress;
        } else if (row.result == Result::Pass) {
            ++summary.pass;
        } else if (row.result == Result::Fail) {
            ++summary.fail;
        } else if (row.present) {
            ++summary.waiting;
        }
    }
    return summary;
}

std::string SummaryLine(const Summary& summary) {
    // Every count is printed, zero included, in the fixed order pass, fail, waiting, in progress,
    // with a middle dot between them.
    constexpr const char* kDot = " \u00b7 ";
    return std::to_string(summary.pass) + " PASS" + kDot + std::to_string(summary.fail) + " FAIL" +
           kDot + std::to_string(summary.waiting) + " waiting" + kDot +
           std::to_string(summary.inProgress) + " in progress";
}

}  // namespace parvo

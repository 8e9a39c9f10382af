// The station's words for its rows: what the window, the headless station and the logs
// quote, so they are compared whole.
#include <gtest/gtest.h>

#include "ports/station_view.h"

namespace parvo {
namespace {

// PhaseText, PlanText and ResultText map each listed value to a fixed string. Plan::Unknown and
// Result::None map to the empty string.
TEST(StationText, PhasesPlansAndResultsInTheOperatorsWords) {
    const std::pair<Phase, std::string_view> phases[] = {
        {Phase::Empty, "no stick"},
        {Phase::Checking, "checking"},
        {Phase::Ready, "ready"},
        {Phase::RestartingIntoLoader, "restarting into the loader"},
        {Phase::Erasing, "erasing"},
        {Phase::Programming, "programming"},
        {Phase::Verifying, "verifying"},
        {Phase::Restarting, "restarting"},
        {Phase::Done, "done"},
        {Phase::Removed, "removed"},
    };
    for (const auto& [phase, text] : phases) {
        EXPECT_EQ(PhaseText(phase), text);
    }
    EXPECT_EQ(PlanText(Plan::Unknown), "");
    EXPECT_EQ(PlanText(Plan::Install), "install");
    EXPECT_EQ(PlanText(Plan::Upgrade), "upgrade");
    EXPECT_EQ(PlanText(Plan::Reinstall), "reinstall");
    EXPECT_EQ(PlanText(Plan::Downgrade), "downgrade");
    EXPECT_EQ(ResultText(Result::None), "");
    // Results are written in upper case, unlike phases and plans.
    EXPECT_EQ(ResultText(Result::Pass), "PASS");
    EXPECT_EQ(ResultText(Result::Fail), "FAIL");
}

TEST(StationText, PlanLineNamesBothVersionsAndAQuestionMarkForAnUnreadOne) {
    const struct {
        Plan plan;
        const char* before;
        const char* file;
        const char* line;
    } cases[] = {
        {Plan::Unknown, "100.1.0.0", "100.2.0.0", ""},
        {Plan::Upgrade, "100.1.0.0", "100.2.0.0", "100.1.0.0 \u2192 100.2.0.0 (upgrade)"},
        {Plan::Downgrade, "100.2.0.0", "100.1.0.0", "100.2.0.0 \u2192 100.1.0.0 (downgrade)"},
        {Plan::Reinstall, "100.2.0.0", "100.2.0.0", "100.2.0.0 \u2192 100.2.0.0 (reinstall)"},
        {Plan::Install, "", "100.2.0.0", "? \u2192 100.2.0.0 (install)"},
        {Plan::Install, "", "", "? \u2192 ? (install)"},
    };
    // PlanLine builds "before → file (plan)" from ef64Before and fileVersion and writes ? for an
    // empty version. For Plan::Unknown it returns an empty line even when both versions are known.
    for (const auto& c : cases) {
        StickRow row;
        row.plan = c.plan;
        row.ef64Before = c.before;
        row.fileVersion = c.file;
        row.ef64After = "9.9.9.9";  // what the stick holds afterwards is not the plan
        EXPECT_EQ(row.PlanLine(), c.line);
    }
}

// Builds a row from the four fields the summary cases vary; everything else keeps StickRow's
// defaults.
StickRow Row(bool present, Phase phase, Result result, bool underWay) {
    StickRow row;
    row.present = present;
    row.phase = phase;
    row.result = result;
    row.underWay = underWay;
    return row;
}

TEST(StationText, SummaryCountsEachRowOnceWhereItStands) {
    const std::vector<StickRow> rows = {
        Row(true, Phase::Done, Result::Pass, false),
        Row(true, Phase::Done, Result::Pass, false),
        Row(true, Phase::Done, Result::Fail, false),
        Row(true, Phase::Ready, Result::None, false),
        Row(true, Phase::Checking, Result::None, false),
        Row(true, Phase::Programming, Result::None, true),
        Row(false, Phase::Removed, Result::None, false),  // pulled mid-run, awaited
        Row(true, Phase::Erasing, Result::Fail, true),    // a retry of a failed stick
        Row(false, Phase::Empty, Result::None, false),    // a named port with no stick
    };
    // The nine rows give only eight counts, so one row is counted nowhere. Two rows carry
    // Result::Fail, but only one counts as FAIL, so the result alone does not choose the bucket.
    const Summary summary = Summarise(rows);
    EXPECT_EQ(summary.pass, 2);
    EXPECT_EQ(summary.fail, 1);
    EXPECT_EQ(summary.waiting, 2);
    EXPECT_EQ(summary.inProgress, 3);
    EXPECT_EQ(SummaryLine(summary), "2 PASS \u00b7 1 FAIL \u00b7 2 waiting \u00b7 3 in progress");
    // An empty list gives a line of zeros, not an empty line.
    EXPECT_EQ(SummaryLine(Summarise({})),
              "0 PASS \u00b7 0 FAIL \u00b7 0 waiting \u00b7 0 in progress");
    // The braces fill pass, fail, waiting and inProgress in that order, as the expected line shows
    // with 12, 1, 3 and 2.
    EXPECT_EQ(SummaryLine({12, 1, 3, 2}),
              "12 PASS \u00b7 1 FAIL \u00b7 3 waiting \u00b7 2 in progress");
}

}  // namespace
}  // namespace parvo

/*
 * Tests the headless station end to end over simulated sticks. It also tests the command line,
 * history dates, the event-schema checker and --history printing on their own. HeadlessFixture
 * parses real arguments, runs RunHeadlessStation on the fixture's platform with a
 * SimulatedEventSource, captures what it prints in a memory stream and splits that into lines.
 * Kinds reduces JSON lines to their event names, so tests can compare the order of events.
 * QueriedHistory stands in for a history store: it records the query it is given and returns
 * canned records or nothing.
 */
#include "headless_station.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "ports/history_text.h"
#include "station/station_events.h"
#include "station_fixture.h"

namespace parvo::station_app::test {
namespace {

using Strings = std::vector<std::string>;

bool Contains(const Strings& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// What a headless run printed, line by line.
struct Printed {
    int status = -1;
    Strings lines;
};

class HeadlessFixture : public StationFixture {
  protected:
    // The argv pointers point into `arguments`, which lives until the run ends. A parse that does
    // not reach Headless shows its error in the failed expectation.
    Printed Run(std::vector<std::string> arguments) {
        std::vector<const char*> argv = {"parvo-station"};
        for (const std::string& argument : arguments) {
            argv.push_back(argument.c_str());
        }
        const StationCommandLine line =
            ParseStationCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(line.mode, StationCommandLine::Mode::Headless) << line.error;

        char* buffer = nullptr;
        std::size_t size = 0;
        // The memory stream's buffer and size are valid only after fclose, so the output is read
        // after closing and freed afterwards.
        std::FILE* out = open_memstream(&buffer, &size);
        HeadlessRun run;
        run.out = out;
        run.version = "9.9.9";
        // Device events queued by the test's setup are dropped, so the run hears only the changes
        // made while it runs.
        sticks_.TakeDeviceEvents();
        SimulatedEventSource events(sticks_);
        PosixFileSystem files;
        Printed printed;
        printed.status = RunHeadlessStation(line, platform_, events, files, run);
        std::fclose(out);
        std::istringstream text(std::string(buffer, size));
        std::free(buffer);
        for (std::string each; std::getline(text, each);) {
            printed.lines.push_back(each);
        }
        return printed;
    }

    static Strings Kinds(const Printed& printed) {
        Strings kinds;
        for (const std::string& line : printed.lines) {
            // The number 9 is the length of "event":" ; the name runs from there to the next
            // quote. A line without that key, such as a plain-text line, is kept whole.
            const std::size_t at = line.find("\"event\":\"");
            kinds.push_back(at == std::string::npos
                                ? line
                                : line.substr(at + 9, line.find('"', at + 9) - at - 9));
        }
        return kinds;
    }

    std::string firmware_ = FirmwareFile({100, 2, 0, 0});
};

// The exit statuses a script acts on, each from a real run over simulated sticks.
TEST_F(HeadlessFixture, ExitStatusTellsTheOutcome) {
    AddStick("1-1");
    AddStick("1-2");
    // Both sticks pass on the first run.
    const Printed passed = Run({"--headless", firmware_, "--json", "--tick-ms", "20"});
    EXPECT_EQ(passed.status, kExitAllPassed);

    // 1-2 is replugged so that the second run treats it as a new visit, and a fault is set on its
    // checksum command.
    sticks_.WithStick("1-2", [](sim::SimulatedPlatform& platform) {
        platform.UnplugStick();
        platform.PlugStick();  // a new visit for the second run
        platform.InjectFault("CHECKSUM_EF64_MAIN", sim::FaultKind::FailAlways, 1);
    });
    sticks_.WithStick("1-1", [](sim::SimulatedPlatform& platform) { PrepareStick(platform); });
    sticks_.WithStick("1-2", [](sim::SimulatedPlatform& platform) { PrepareStick(platform); });
    const Printed failed = Run({"--headless", firmware_, "--tick-ms", "20"});
    EXPECT_EQ(failed.status, kExitSomeFailed);
    // Without --json, the last line is the plain-text tally: one pass and one fail.
    EXPECT_EQ(failed.lines.back(), "1 PASS \u00b7 1 FAIL \u00b7 0 waiting \u00b7 0 in progress");
}

// Headless, nobody is there to confirm a downgrade: without --allow-downgrade the stick is
// left as it is and counts as not passed; with it, it is written.
TEST_F(HeadlessFixture, DowngradeOnlyWhenAllowed) {
    AddStick("1-1", 3);
    const Printed refused = Run({"--headless", firmware_, "--tick-ms", "20"});
    EXPECT_EQ(refused.status, kExitSomeFailed);
    const std::string told =
        "1-1 (PARVO0000001): FAIL in 0:00: a downgrade from 100.3.0.0 to 100.2.0.0, not "
        "written: downgrades are not allowed (--allow-downgrade)";
    EXPECT_NE(std::find(refused.lines.begin(), refused.lines.end(), told), refused.lines.end());
    // No erase command reaches a stick whose downgrade was refused.
    EXPECT_FALSE(Contains(Commands("1-1"), "ERASE_EF64_MAIN"));

    // The same stick, run again with permission, is written and passes.
    const Printed allowed = Run({"--headless", firmware_, "--tick-ms", "20", "--allow-downgrade"});
    EXPECT_EQ(allowed.status, kExitAllPassed);
}

TEST_F(HeadlessFixture, NoStickWithinTheWait) {
    // No stick is added and the wait is one second, so the run prints only its start, an error and
    // a summary.
    const Printed printed = Run({"--headless", firmware_, "--json", "--wait", "1"});
    EXPECT_EQ(printed.status, kExitNoStick);
    EXPECT_EQ(Kinds(printed), (Strings{"station", "error", "summary"}));
}

TEST_F(HeadlessFixture, FileThatIsNoFirmwareEndsBeforeAnyStick) {
    AddStick("1-1");
    // The file exists but is not firmware. The run prints a single schema-valid error line and
    // sends the stick no command.
    const Printed printed = Run({"--headless", "/etc/hostname", "--json"});
    EXPECT_EQ(printed.status, kExitUsage);
    ASSERT_EQ(printed.lines.size(), 1u);
    EXPECT_EQ(station::CheckEvent(printed.lines[0]), "");
    EXPECT_NE(printed.lines[0].find("not 66048 bytes long"), std::string::npos);
    EXPECT_TRUE(Commands("1-1").empty());
}

// Standard output with --json holds nothing but events, each as the schema describes,
// in an order a script can follow: each stick found, planned, through its phases, its
// result and the proof of its new version, and the summary last.
TEST_F(HeadlessFixture, JsonEventsFollowTheSchema) {
    AddStick("1-1");
    // With --count 1 the run ends after the single stick finishes, so the summary is the last
    // line.
    const Printed printed =
        Run({"--headless", firmware_, "--json", "--tick-ms", "20", "--count", "1"});
    EXPECT_EQ(printed.status, kExitAllPassed);
    for (const std::string& line : printed.lines) {
        EXPECT_EQ(station::CheckEvent(line), "") << line;
    }
    Strings kinds = Kinds(printed);
    // Progress and phase events come as the update goes; their order is checked apart.
    Strings milestones;
    // Phase and progress lines are interleaved with the milestones, so the milestones are compared
    // on their own.
    std::copy_if(kinds.begin(), kinds.end(), std::back_inserter(milestones),
                 [](const std::string& kind) { return kind != "progress" && kind != "phase"; });
    EXPECT_EQ(milestones, (Strings{"station", "found", "plan", "result", "after", "summary"}));
    Strings phases;
    for (const std::string& line : printed.lines) {
        // The number 9 is also the length of "phase":" here.
        if (const std::size_t at = line.find("\"phase\":\""); at != std::string::npos) {
            phases.push_back(line.substr(at + 9, line.find('"', at + 9) - at - 9));
        }
    }
    EXPECT_EQ(phases,
              (Strings{"checking", "ready", "restarting into the loader", "erasing", "programming",
                       "verifying", "programming", "verifying", "restarting", "done"}));
    // The summary's tallies are checked in its JSON text.
    EXPECT_NE(printed.lines.back().find("\"pass\":1,\"fail\":0"), std::string::npos);
}

// Lines a consumer must not take for events.
TEST(StationEvents, CheckRefusesWhatTheSchemaDoesNot) {
    // The smallest valid event: a note with the schema, a millisecond UTC time, the event and its
    // text.
    const std::string time = "\"time\":\"2026-12-12T23:59:01.123Z\"";
    const std::string good = "{\"schema\":1," + time + ",\"event\":\"note\",\"text\":\"hub\"}";
    EXPECT_EQ(station::CheckEvent(good), "");
    const struct {
        std::string line;
        std::string error;
    } cases[] = {
        {"not json", "not a JSON object"},
        {"{\"schema\":2," + time + ",\"event\":\"note\",\"text\":\"x\"}", "\"schema\" is not 1"},
        {"{\"schema\":1,\"time\":\"yesterday\",\"event\":\"note\",\"text\":\"x\"}",
         "\"time\" is not a UTC time stamp with milliseconds"},
        {"{\"schema\":1," + time + ",\"event\":\"bogus\"}", "unknown event \"bogus\""},
        {"{\"schema\":1," + time + ",\"event\":\"note\"}", "\"note\" lacks \"text\""},
        {"{\"schema\":1," + time + ",\"event\":\"note\",\"text\":3}",
         "\"text\" of \"note\" has the wrong type"},
        {"{\"schema\":1," + time + ",\"event\":\"note\",\"text\":\"x\",\"extra\":1}",
         "\"note\" has a field \"extra\" the schema lacks"},
        {good + " {}", "text after the object"},
        {"{\"schema\":1," + time +
             ",\"event\":\"progress\",\"port\":\"1-1\",\"name\":\"\",\"serial\":\"S\","
             "\"percent\":101}",
         "\"percent\" is outside 0 to 100"},
        {"{\"schema\":1," + time +
             ",\"event\":\"phase\",\"port\":\"1-1\",\"name\":\"\",\"serial\":\"S\","
             "\"phase\":\"dancing\",\"status\":\"\"}",
         "\"phase\" is \"dancing\", not one of its words"},
        {"{\"schema\":1," + time +
             ",\"event\":\"left\",\"port\":\"\",\"name\":\"\",\"serial\":\"S\"}",
         "\"left\" has an empty \"port\""},
    };
    // Each malformed line must be refused with exactly the error message listed for it.
    for (const auto& [line, error] : cases) {
        EXPECT_EQ(station::CheckEvent(line), error) << line;
    }
    // Text is escaped so that no byte of a stick's serial can break a line.
    EXPECT_EQ(station::JsonString("a\"b\\c\nd\x01\xff"), "\"a\\\"b\\\\c\\nd\\u0001\\ufffd\"");
}

TEST(StationCommandLine, ParsesWhatTheManualLists) {
    using Mode = StationCommandLine::Mode;
    const struct {
        std::vector<const char*> argv;
        Mode mode;
        std::string error;
    } cases[] = {
        {{}, Mode::Window, ""},
        {{"fw.binx", "--jobs", "4", "--auto"}, Mode::Window, ""},
        {{"--headless", "fw.binx", "--port", "1-1.3", "--port", "1-1.4", "--count", "2", "--json"},
         Mode::Headless,
         ""},
        {{"--check-events", "events.jsonl"}, Mode::CheckEvents, ""},
        {{"--version"}, Mode::Version, ""},
        {{"--headless"}, Mode::Usage, "--headless needs a value"},
        {{"--headless", "fw.binx", "--jobs", "0"}, Mode::Usage, "--jobs takes a number above 0"},
        {{"--headless", "fw.binx", "--count", "2x"}, Mode::Usage, "--count takes a number above 0"},
        {{"--json"}, Mode::Usage, "--json and --count belong to --headless"},
        {{"--frobnicate"}, Mode::Usage, "unknown option '--frobnicate'"},
        {{"a.binx", "b.binx"}, Mode::Usage, "unexpected argument 'b.binx'"},
        {{"--history", "--serial", "P1", "--since", "2026-12-13", "--csv"}, Mode::History, ""},
        {{"--history", "--json", "--csv"}, Mode::Usage, "--json and --csv: one of them"},
        {{"--history", "--since", "13.12.2026"},
         Mode::Usage,
         "--since takes a date such as 2026-12-13 or 2026-12-13T08:00:00Z"},
        {{"--serial", "P1"},
         Mode::Usage,
         "--database, --serial, --since and --csv belong to --history"},
        {{"--history", "fw.binx"},
         Mode::Usage,
         "--history takes only --database, --serial, --since, --json, --csv"},
    };
    // The program name is prepended, as the real argv has it. The first argument names the failing
    // case.
    for (const auto& [arguments, mode, error] : cases) {
        std::vector<const char*> argv = {"parvo-station"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const StationCommandLine line =
            ParseStationCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(line.mode, mode) << (arguments.empty() ? "" : arguments[0]);
        EXPECT_EQ(line.error, error);
    }
    // Values are checked as well as the mode: the file, the port list, the job cap and the
    // downgrade flag.
    const char* argv[] = {"parvo-station", "--headless", "fw.binx", "--port",
                          "1-1.3",         "--jobs",     "2",       "--allow-downgrade"};
    const StationCommandLine line = ParseStationCommandLine(8, argv);
    EXPECT_EQ(line.file, "fw.binx");
    EXPECT_EQ(line.ports, (Strings{"1-1.3"}));
    EXPECT_EQ(line.jobs, 2);
    EXPECT_TRUE(line.allowDowngrade);
}

TEST(StationCommandLine, ReadsHistoryDatesAsUtc) {
    const struct {
        const char* text;
        std::optional<std::int64_t> ms;
    } cases[] = {
        {"1970-01-01", 0},
        {"2026-12-13", 1797120000000},
        {"2026-12-13T03:12:18Z", 1797131538000},
        {"2024-02-29T23:59:59Z", 1709251199000},
        {"2026-13-01", std::nullopt},
        {"2026-12-13T03:12:18", std::nullopt},
        {"2026-12-13 03:12:18Z", std::nullopt},
        {"26-12-13", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseHistoryDate(c.text), c.ms) << c.text;
    }
}

class QueriedHistory : public UpdateHistory {
  public:
    HistoryWrite Add(const UpdateRecord&) override { return {}; }
    std::optional<std::vector<UpdateRecord>> Find(const HistoryQuery& query,
                                                  std::string& note) override {
        // Keeps the query for the test to inspect. When unreadable, it returns no records at all,
        // which differs from an empty list.
        asked = query;
        note = "locked";
        return readable ? std::optional(records) : std::nullopt;
    }
    std::vector<UpdateRecord> records;
    HistoryQuery asked;
    bool readable = true;
};

// --history hands its filters to the history and prints what comes back in the form asked.
TEST(StationHistoryCommand, PrintsTheRecordsAskedForInTheFormAsked) {
    QueriedHistory history;
    UpdateRecord pass;
    pass.startedMs = 1797131538000;
    pass.result = RunResult::Pass;
    pass.port = "1-1.3";
    pass.serialBefore = "PARVO0000001";
    pass.ef64Before = "100.1.0.0";
    pass.ef64After = "100.2.0.0";
    pass.fileName = "new.binx";
    UpdateRecord fail = pass;
    fail.result = RunResult::Fail;
    fail.ef64After.clear();
    fail.failedStep = "ISP_CMD_CHECKSUM_EF64_MAIN";
    // The failing record has no version after, which prints as "?", and it has a failed step,
    // which is appended to its line.
    history.records = {pass, fail};
    const auto print = [&history](std::vector<const char*> arguments) {
        arguments.insert(arguments.begin(), "parvo-station");
        const StationCommandLine line =
            ParseStationCommandLine(static_cast<int>(arguments.size()), arguments.data());
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* out = open_memstream(&text, &size);
        const int status = PrintHistory(line, history, out);
        std::fclose(out);
        const std::string printed(text, size);
        std::free(text);
        return std::pair(status, printed);
    };

    // --since 2026-12-13 means midnight, 1797120000000, and both records begin at 03:12:18 that
    // day. The history is trusted to filter, and both come back.
    EXPECT_EQ(print({"--history", "--serial", "PARVO0000001", "--since", "2026-12-13"}),
              std::pair(kExitAllPassed,
                        std::string("2026-12-13T03:12:18.000Z  PASS        1-1.3    PARVO0000001"
                                    "       EF64 100.1.0.0 -> 100.2.0.0  new.binx\n"
                                    "2026-12-13T03:12:18.000Z  FAIL        1-1.3    PARVO0000001"
                                    "       EF64 100.1.0.0 -> ?  new.binx"
                                    "  ISP_CMD_CHECKSUM_EF64_MAIN\n")));
    EXPECT_EQ(history.asked.serial, "PARVO0000001");
    EXPECT_EQ(history.asked.sinceMs, 1797120000000);
    // The JSON and CSV output must match the shared history_text helpers byte for byte.
    EXPECT_EQ(print({"--history", "--json"}),
              std::pair(kExitAllPassed, HistoryJsonLine(pass) + HistoryJsonLine(fail)));
    EXPECT_EQ(print({"--history", "--csv"}),
              std::pair(kExitAllPassed, HistoryCsv(history.records)));
    history.readable = false;
    // A history that cannot be read ends with status 1.
    EXPECT_EQ(print({"--history"}).first, kExitSomeFailed);
}

}  // namespace
}  // namespace parvo::station_app::test

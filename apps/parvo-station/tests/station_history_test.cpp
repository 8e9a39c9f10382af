/*
 * Checks that the station's recorder writes exactly one history record for each run a row ends.
 * The three sticks end in a pass, a checksum failure and a pull during programming that never
 * comes back. The pulled stick's record appears only when the recorder is finished after the
 * station stops. MemoryHistory keeps the records in memory under a lock, because the station's
 * threads add them concurrently. StationHistory hands the station the recorder, which was built
 * with the fixture's observer, so the tests can still wait on rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "history/station_recorder.h"
#include "posix_file_system.h"
#include "station_fixture.h"

namespace parvo::station_app::test {
namespace {

// The history as the station's threads write it.
class MemoryHistory : public UpdateHistory {
  public:
    // Always reports success. The lock serialises adds from different engine threads.
    HistoryWrite Add(const UpdateRecord& record) override {
        std::lock_guard lock(mutex_);
        records_.push_back(record);
        return {true, {}};
    }
    // Ignores the query and leaves the error text untouched, answering with every record so far.
    std::optional<std::vector<UpdateRecord>> Find(const HistoryQuery&, std::string&) override {
        return Records();
    }
    // Returns a copy, so the test reads a snapshot while threads may still add.
    std::vector<UpdateRecord> Records() {
        std::lock_guard lock(mutex_);
        return records_;
    }

  private:
    std::mutex mutex_;
    std::vector<UpdateRecord> records_;
};

class StationHistory : public StationFixture {
  protected:
    void StartRecordedStation(station::StationOptions options) {
        // Always overrides the caller's path, so the file facts given to the recorder describe the
        // same file the station flashes.
        options.firmwarePath = FirmwareFile({100, 2, 0, 0});
        PosixFileSystem files;
        recorder_.SetFirmware(history::ReadFileFacts(files, options.firmwarePath));
        // With front_ set, StartStation gives the station the recorder instead of observer_.
        front_ = &recorder_;
        StartStation(options);
    }

    MemoryHistory history_;
    // Declared after history_, and the base's observer_ is built before any member here, so both
    // references are already constructed.
    history::StationRecorder recorder_{observer_, history_, {"parvo-station", "9.9", "bench"}};
};

// Every run a row ends is one record: a PASS through the restart into the loader and back,
// a FAIL with its step, and a stick pulled in the middle that had not come back when the
// station stopped.
TEST_F(StationHistory, EachRunIsOneRecordWithItsEnding) {
    AddStick("1-1", 1, "PARVO0000001");
    AddStick("1-2");
    AddStick("1-3");
    ASSERT_TRUE(sticks_.WithStick("1-2", [](sim::SimulatedPlatform& platform) {
        platform.InjectFault("CHECKSUM_EF64_MAIN", sim::FaultKind::FailAlways, 1);
    }));
    ASSERT_TRUE(sticks_.WithStick("1-3", [](sim::SimulatedPlatform& platform) {
        platform.InjectFault("PROGRAM_EF64_MAIN", sim::FaultKind::Vanish, 1);
    }));
    station::StationOptions options;
    options.autoUpdate = true;
    StartRecordedStation(options);

    // 1-3 never gets a result, only the Removed phase, so it is awaited separately.
    WaitForResults({"1-1", "1-2"});
    ASSERT_TRUE(observer_.WaitFor([](const auto& rows) {
        return rows.count("1-3") && rows.at("1-3").phase == Phase::Removed;
    }));
    for (const UpdateRecord& r : history_.Records()) {
        EXPECT_NE(r.port, "1-3") << "a pulled stick is awaited, its run not over";
    }
    // The station stops with the pulled stick still away.
    station_.reset();
    // Called only after the station is gone; the still-awaited 1-3 run becomes the third record.
    recorder_.Finish();

    std::vector<UpdateRecord> records = history_.Records();
    // Sorting ports as strings puts 1-1, 1-2 and 1-3 at indexes 0, 1 and 2.
    std::sort(records.begin(), records.end(),
              [](const auto& a, const auto& b) { return a.port < b.port; });
    ASSERT_EQ(records.size(), 3u);
    const std::string sha =
        history::ReadFileFacts(*std::make_unique<PosixFileSystem>(), FirmwareFile({100, 2, 0, 0}))
            .sha256;
    for (const UpdateRecord& r : records) {
        SCOPED_TRACE(r.port);
        EXPECT_EQ(r.program, "parvo-station");
        EXPECT_EQ(r.codeAtStart, "application");
        EXPECT_EQ(r.ef64Before, "100.1.0.0");
        EXPECT_EQ(r.fileSize, 66048u);
        EXPECT_EQ(r.fileSha256, sha);
        EXPECT_LE(r.startedMs, r.endedMs);
    }
    EXPECT_EQ(records[0].result, RunResult::Pass);
    EXPECT_EQ(records[0].serialBefore, "PARVO0000001");
    EXPECT_EQ(records[0].ef64After, "100.2.0.0");
    EXPECT_TRUE(records[0].failedStep.empty());
    EXPECT_EQ(records[1].result, RunResult::Fail);
    EXPECT_EQ(records[1].failedStep, "ISP_CMD_CHECKSUM_EF64_MAIN");
    EXPECT_TRUE(records[1].lastDiagnostic.starts_with("ISP_CMD_CHECKSUM_EF64_MAIN failed"))
        << records[1].lastDiagnostic;
    EXPECT_EQ(records[2].result, RunResult::Removed);
    // The vanished step is reported with the ISP_CMD_ prefix, as in a failure.
    EXPECT_EQ(records[2].failedStep, "ISP_CMD_PROGRAM_EF64_MAIN");
}

}  // namespace
}  // namespace parvo::station_app::test

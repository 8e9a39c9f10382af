// What a record costs a run: one Add into a history already at its bound of 100,000
// records, so that each write also trims the oldest, in a write-ahead log synced as the
// adapter syncs it. The file lives under $TMPDIR (or /tmp): run it on the disk whose figure
// you want.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "sqlite_update_history.h"

namespace parvo {
namespace {

constexpr int kRecords = 100000;

UpdateRecord Record(std::int64_t i) {
    UpdateRecord r;
    r.startedMs = 1797131538123 + i * 60'000;
    r.endedMs = r.startedMs + 58'000;
    r.program = "parvo-station";
    r.programVersion = "0.1.0";
    r.host = "bench-2";
    r.port = "1-1." + std::to_string(i % 16);
    r.serialBefore = "PARVO" + std::to_string(1000000 + i);
    r.serialAfter = r.serialBefore;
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

// A history of kRecords records: the first written by the adapter, which makes the schema,
// the rest copied from it with their own serials in one transaction.
std::string MakeFullHistory() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/parvo-bench-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        return {};
    }
    const std::string path = folder + "/history.sqlite3";
    if (!SqliteUpdateHistory(path).Add(Record(0)).written) {
        return {};
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    const std::string copy =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kRecords - 1) +
        ") INSERT INTO runs (started_ms, ended_ms, program, program_version, host, port,"
        " serial_before, serial_after, code_at_start, ef64_before, ef64_after, ef32_before,"
        " ef32_after, file_name, file_size, file_sha256, result, failed_step,"
        " last_diagnostic, session_log)"
        " SELECT started_ms + i * 60000, ended_ms + i * 60000, program, program_version, host,"
        " port, 'PARVO' || (1000000 + i), 'PARVO' || (1000000 + i), code_at_start,"
        " ef64_before, ef64_after, ef32_before, ef32_after, file_name, file_size, file_sha256,"
        " result, failed_step, last_diagnostic, session_log FROM runs, n";
    const int code = sqlite3_exec(db, copy.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return code == SQLITE_OK ? path : std::string();
}

void BM_AddAtTheBound(benchmark::State& state) {
    const std::string path = MakeFullHistory();
    if (path.empty()) {
        state.SkipWithError("the history could not be made");
        return;
    }
    SqliteUpdateHistory history(path);
    std::int64_t next = kRecords;
    if (!history.Add(Record(next++)).written) {  // opened and checked outside the timing
        state.SkipWithError("the history could not be written");
    }
    for (auto _ : state) {
        if (!history.Add(Record(next++)).written) {
            state.SkipWithError("a record was not written");
            break;
        }
    }
    std::string note;
    const auto kept = history.Find(HistoryQuery{}, note);
    state.counters["kept"] = kept ? static_cast<double>(kept->size()) : -1;
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
BENCHMARK(BM_AddAtTheBound)->Unit(benchmark::kMicrosecond);

// The history window's search: one serial among 100,000 records.
void BM_FindASerial(benchmark::State& state) {
    const std::string path = MakeFullHistory();
    if (path.empty()) {
        state.SkipWithError("the history could not be made");
        return;
    }
    SqliteUpdateHistory history(path);
    std::string note;
    std::int64_t i = 0;
    for (auto _ : state) {
        HistoryQuery query;
        query.serial = "PARVO" + std::to_string(1000000 + i++ % kRecords);
        const auto found = history.Find(query, note);
        if (!found || found->size() != 1) {
            state.SkipWithError("the serial was not found once");
            break;
        }
    }
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
BENCHMARK(BM_FindASerial)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace parvo

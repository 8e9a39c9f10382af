#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvo {

// How one Update run ended. A run handed over to the stick's restart and continued after
// it is one run, ended by the continuation's result; HandedOver is kept only when no
// continuation followed (the tool was closed, or the stick never came back).
enum class RunResult : std::uint8_t {
    Pass,
    Fail,
    HandedOver,  // the stick was told to restart into its OTA code, and nothing followed
    Refused,     // the stick's code or the file was refused: nothing was written
    Removed,     // the stick was pulled during the run
    NotOpened,   // the file or the stick could not be opened
};

// The word each result is stored and shown as: "PASS", "FAIL", "handed over", "refused",
// "removed", "not opened".
std::string_view RunResultWord(RunResult result);
std::optional<RunResult> RunResultFromWord(std::string_view word);

// One Update run of one stick, as the history keeps it. Times are UTC, in milliseconds
// since the Unix epoch. Text is UTF-8; a field the run did not learn is empty.
struct UpdateRecord {
    std::int64_t startedMs = 0;
    std::int64_t endedMs = 0;
    std::string program;         // "parvo-update", "parvo-station", ...
    std::string programVersion;  // "1.4.0"
    std::string host;            // the machine's name: the only personal data held
    std::string port;            // the USB port path, "1-1.3"
    std::string serialBefore;    // the stick's serial at the start
    std::string serialAfter;     // and at the end (another one after a restart)
    std::string codeAtStart;     // "application", "OTA", "protect", "mask"
    std::string ef64Before;      // versions as "100.1.0.0"
    std::string ef64After;
    std::string ef32Before;
    std::string ef32After;
    std::string fileName;  // the firmware file's name, without its folder
    std::uint64_t fileSize = 0;
    std::string fileSha256;  // 64 lower-case hex digits
    RunResult result = RunResult::Fail;
    std::string failedStep;      // FAIL: the step that failed ("programming")
    std::string lastDiagnostic;  // FAIL: the last diagnostic line of the run
    std::string sessionLog;      // the session log's file name
    bool operator==(const UpdateRecord&) const = default;
};

// What a write to the history came to. A history that cannot be written never stops or
// fails an update: the caller reports `note` (one line) and goes on.
struct HistoryWrite {
    bool written = false;
    std::string note;  // why it was not written, or what was done on the way ("set aside")
};

// Which records to read back, newest first.
struct HistoryQuery {
    std::string serial;  // empty: any; else the serial before or after
    std::optional<RunResult> result;
    std::int64_t sinceMs = 0;  // started at or after
    std::size_t limit = 0;     // 0: all
};

// The update history: one record per run, kept across runs and shared by every program
// that updates sticks on the machine. Add may be called from several threads and several
// processes at once; each record is written whole or not at all.
class UpdateHistory {
  public:
    virtual ~UpdateHistory() = default;
    virtual HistoryWrite Add(const UpdateRecord& record) = 0;
    // Nothing when the history cannot be read; `note` then says why.
    virtual std::optional<std::vector<UpdateRecord>> Find(const HistoryQuery& query,
                                                          std::string& note) = 0;
};

// Where no history can be kept (a state folder that is not the user's alone): nothing is
// written, and nothing read.
class NoUpdateHistory : public UpdateHistory {
  public:
    HistoryWrite Add(const UpdateRecord&) override { return {}; }
    std::optional<std::vector<UpdateRecord>> Find(const HistoryQuery&, std::string& note) override {
        note = "no update history is kept";
        return std::nullopt;
    }
};

}  // namespace parvo

#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/update_history.h"

namespace parvo {

// The station as its front ends see it: a row per USB port where a stick is or was, the
// changes of those rows as they happen, and the operator's commands. The station's engines
// produce the rows; a window, the headless station or a test shows them.

// Where one stick's update stands, in the order an update passes through them.
enum class Phase : std::uint8_t {
    Empty,                 // no stick on the port
    Checking,              // found; the checks read what it holds
    Ready,                 // checked: waiting for the operator, a free slot or a confirmation
    RestartingIntoLoader,  // told to restart into its OTA code, not yet back
    Erasing,
    Programming,
    Verifying,
    Restarting,  // told to run its new code
    Done,        // a result stands until the stick is unplugged
    Removed,     // pulled in the middle of its update: awaited at the same port
};

// The phase in the operator's words: "checking", "restarting into the loader", ...
std::string_view PhaseText(Phase phase);

// What pressing Update would do to the stick's EF64 firmware, from the versions read.
enum class Plan : std::uint8_t {
    Unknown,  // not checked yet
    Install,  // nothing readable on the stick (antique, or found in its loader)
    Upgrade,
    Reinstall,
    Downgrade,
};
std::string_view PlanText(Plan plan);  // "upgrade", "reinstall", ...

enum class Result : std::uint8_t {
    None,
    Pass,
    Fail,  // a step failed, or the stick or the file was refused
};
std::string_view ResultText(Result result);  // "", "PASS", "FAIL"

// One row of the station: everything the operator sees of one USB port and the stick on
// it. The port's engine owns it and hands out copies; nothing else writes it.
struct StickRow {
    std::string port;  // the USB port path, "1-1.3": the row's identity
    // Which stick's visit to the port this is: a new number, station-wide, each time a
    // stick arrives at a port; 0 while none is there.
    std::uint64_t visit = 0;
    std::string name;      // the operator's name for the port; empty shows the path
    bool present = false;  // a stick is on the port now

    std::string serial;  // as it enumerated last; the application serial once known
    std::uint16_t productId = 0;
    std::string code;  // the code it runs: "application", "OTA", "mask ROM", "protect"

    // Versions as dotted bytes ("100.2.0.0"); empty while not read.
    std::string fileVersion;
    std::string ef64Before, ef64After;
    std::string ef32Before, ef32After;
    Plan plan = Plan::Unknown;

    Phase phase = Phase::Empty;
    int progress = 0;  // 0 to 1000 through the whole update; never goes back in a run
    // The press that began the run (wall clock), and its length: so far while under way,
    // to the result once it stands.
    std::chrono::system_clock::time_point started{};
    std::chrono::milliseconds elapsed{0};

    Result result = Result::None;
    std::string reason;  // why it failed, in words; empty for a PASS
    // How the run ended, in the update history's words: with the result, or while a stick
    // pulled in the middle is awaited (Removed); nothing while no run has ended.
    std::optional<RunResult> ending;
    std::string failedStep;      // the command that failed last in the run
    std::string lastDiagnostic;  // the run's last diagnostic line
    // What the operator must know or do now, where the tool would show a box: a stick it
    // cannot open or update, a file it refuses, a downgrade to confirm, a removed stick.
    std::string status;
    bool needsConfirmation = false;      // a downgrade waits for the operator
    bool underWay = false;               // from the press to the result, restarts included
    std::vector<std::string> lastLines;  // the last lines of the stick's activity log
    std::string logPath;                 // this stick's session log
    int runs = 0;                        // presses of Update in this stick's visit

    // The operator's name, or the port path when the port has none.
    const std::string& Label() const { return name.empty() ? port : name; }
    // "100.1.0.0 → 100.2.0.0 (upgrade)"; empty until the plan is known.
    std::string PlanLine() const;
};

// How many rows stand where, for the summary line.
struct Summary {
    int pass = 0;
    int fail = 0;
    int waiting = 0;     // a stick is there and has not begun
    int inProgress = 0;  // under way, or removed in the middle and awaited
};
Summary Summarise(const std::vector<StickRow>& rows);
// "12 PASS · 1 FAIL · 3 waiting · 2 in progress"
std::string SummaryLine(const Summary& summary);

// The station's totals since it started: each stick's visit counted once, by its latest
// result, so that a stick that failed and then passed on a retry is one PASS, and a stick
// unplugged after its result stays counted. Waiting and in progress are the rows now. One
// ledger is fed from one thread.
class SummaryLedger {
  public:
    void Note(const StickRow& row) {
        rows_[row.port] = row;
        if (row.visit != 0 && row.result != Result::None) {
            results_[row.visit] = row.result;
        } else if (row.visit != 0) {
            results_.erase(row.visit);  // retried: its earlier result no longer stands
        }
    }
    Summary Now() const {
        std::vector<StickRow> current;
        for (const auto& [port, row] : rows_) {
            if (row.result == Result::None) {
                current.push_back(row);
            }
        }
        Summary summary = Summarise(current);
        for (const auto& [visit, result] : results_) {
            (result == Result::Pass ? summary.pass : summary.fail) += 1;
        }
        return summary;
    }

  private:
    std::map<std::string, StickRow> rows_;     // by port, as last told
    std::map<std::uint64_t, Result> results_;  // by visit
};

// What changed in a row since the observer last heard of it.
enum RowChange : unsigned {
    kRowFound = 1u << 0,  // a stick arrived at the port: a new visit begins
    kRowLeft = 1u << 1,   // the stick left the port and its visit ended
    kRowPhase = 1u << 2,
    kRowProgress = 1u << 3,
    kRowResult = 1u << 4,
    kRowVersions = 1u << 5,  // serial, code, versions or plan
    kRowStatus = 1u << 6,    // status text, or a confirmation wanted
    kRowLog = 1u << 7,       // new lines in lastLines
    kRowName = 1u << 8,      // the operator renamed the port
};

// Hears every row change. Called on the engines' threads, one call at a time per port but
// from several ports at once: the observer hands the copy on to its own thread and returns
// at once, never waiting on anything a stick may hold up.
class StationObserver {
  public:
    virtual ~StationObserver() = default;
    virtual void RowChanged(const StickRow& row, unsigned changes) = 0;
    // What concerns the station, not one stick: a hub that dropped all its sticks at once,
    // a named port that no longer exists, a discovery that failed.
    virtual void StationNote(std::string_view text) = 0;
};

// The operator's commands to the station. Every member returns at once: the station
// queues what is asked and its engines act on it on their own threads.
class StationCommands {
  public:
    virtual ~StationCommands() = default;
    virtual void UpdateAllReady() = 0;
    virtual void SetAutoUpdate(bool on) = 0;
    virtual void Retry(std::string_view port) = 0;
    virtual void ConfirmDowngrade(std::string_view port) = 0;
    virtual void SetPortName(std::string_view port, std::string_view name) = 0;
    // Another firmware file: taken by every port whose stick is not under way now, and by
    // the others once their result stands.
    virtual void SetFirmware(std::string_view path) = 0;
    // The rows as the engines last published them, in port order.
    virtual std::vector<StickRow> Rows() const = 0;
    virtual bool AnyUnderWay() const = 0;
};

}  // namespace parvo

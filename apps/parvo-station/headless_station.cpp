/*
 * Runs the station without a window. It first checks that the firmware file is readable and has
 * the expected size. It then starts a Station whose row changes and notes pass through a
 * StationRecorder into a QueuedObserver. The main thread polls the device event source and the
 * observer's wake pipe, forwards device changes to the station, and prints each change as JSON
 * events, a terminal table redrawn in place, or plain lines. The loop ends on the stop flag, on no
 * stick within the wait, or once the results are in plus up to kAfterWait for passed sticks to
 * report their new versions. PrintHistory and CheckEventsFile are separate one-shot commands.
 */
#include "headless_station.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "app/updater_state.h"
#include "history/station_recorder.h"
#include "ports/history_text.h"
#include "ports/shown_text.h"
#include "station/station.h"
#include "station/station_events.h"

namespace parvo::station_app {

namespace {

using Clock = std::chrono::steady_clock;
using station::WallClock;

// How long the end waits for the sticks that passed to come back in their new code.
constexpr std::chrono::seconds kAfterWait{30};

// Rows and notes from the engines' threads, taken by the main thread at each turn. The
// first change after a turn makes wakeFd() readable, so that the main thread sleeps until
// there is something to tell rather than looking every few milliseconds.
class QueuedObserver : public StationObserver {
  public:
    // A copy of the row as it stood, with the kRow... bits saying what changed, so the engine can
    // go on changing its own row.
    struct Change {
        StickRow row;
        unsigned changes;
    };
    // Both ends are non-blocking, so Wake never blocks an engine thread and Rearm's read loop
    // stops once the pipe is empty. If the pipe cannot be made, both ends stay -1 and only the
    // short poll turn finds changes.
    QueuedObserver() {
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            wake_[0] = wake_[1] = -1;
        }
    }
    ~QueuedObserver() override {
        for (const int fd : wake_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    QueuedObserver(const QueuedObserver&) = delete;
    QueuedObserver& operator=(const QueuedObserver&) = delete;

    // Called on the engines' threads; the lock guards only the deque, and the wake is written
    // after it is released.
    void RowChanged(const StickRow& row, unsigned changes) override {
        {
            std::lock_guard lock(mutex_);
            changes_.push_back({row, changes});
        }
        Wake();
    }
    void StationNote(std::string_view text) override {
        {
            std::lock_guard lock(mutex_);
            notes_.emplace_back(text);
        }
        Wake();
    }
    // -1 without a pipe: the main thread then looks at every short turn.
    int wakeFd() const { return wake_[0]; }
    // Rearm comes before the take. A change pushed after the flag is cleared signals again, so at
    // worst the next turn wakes to an empty queue, and no change is left waiting without a wake.
    std::deque<Change> TakeChanges() {
        Rearm();
        std::lock_guard lock(mutex_);
        return std::exchange(changes_, {});
    }
    // Rearms nothing: it is called right after TakeChanges in the same turn, whose Rearm covers
    // notes too.
    std::deque<std::string> TakeNotes() {
        std::lock_guard lock(mutex_);
        return std::exchange(notes_, {});
    }

  private:
    // Only the first change after a rearm writes a byte, so a burst of changes costs one write.
    void Wake() {
        if (wake_[1] >= 0 && !signalled_.exchange(true)) {
            const char byte = 1;
            // A full pipe is already readable: nothing is lost.
            [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
        }
    }
    // Before the take: a change queued after it signals again.
    void Rearm() {
        // The pipe is drained only when a byte was signalled; the read returns -1 on an empty
        // non-blocking pipe, which ends the loop.
        if (wake_[0] >= 0 && signalled_.exchange(false)) {
            char bytes[16];
            while (::read(wake_[0], bytes, sizeof bytes) > 0) {
            }
        }
    }

    std::mutex mutex_;
    std::deque<Change> changes_;
    std::deque<std::string> notes_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> signalled_{false};
};

// How long the main thread sleeps when nothing wakes it: the deadlines it keeps (the wait
// for a stick, the wait for the proofs) are whole seconds. A signal wakes it at once.
constexpr int kIdleTurnMs = 500;
// An event source that must be drained at every turn (no descriptor) is looked at this often.
constexpr int kDrainTurnMs = 50;

// Whole seconds only, for example 125400 ms gives 125 s and "2:05".
std::string Minutes(std::chrono::milliseconds elapsed) {
    const long long seconds = elapsed.count() / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

// One stick's line on a terminal.
std::string StickLine(const StickRow& row) {
    std::string line = row.Label();
    // The label is padded to at least 10 columns so the serials line up; a longer label is kept
    // whole.
    line.resize(std::max<std::size_t>(line.size(), 10), ' ');
    line += "  " + (row.serial.empty() ? std::string("-") : row.serial);
    // A port without a stick that has never had a visit shows only "no stick"; a visited port
    // keeps its last line after unplugging.
    if (!row.present && row.visit == 0) {
        return line + "  no stick";
    }
    line += "  " + row.code;
    // A row with a result shows the result, the time, the reason and the new version, and nothing
    // about the phase.
    if (row.result != Result::None) {
        line +=
            std::string("  ") + std::string(ResultText(row.result)) + "  " + Minutes(row.elapsed);
        if (!row.reason.empty()) {
            line += "  " + row.reason;
        }
        if (!row.ef64After.empty()) {
            line += "  now " + row.ef64After;
        }
        return line;
    }
    if (row.plan != Plan::Unknown) {
        line += "  " + row.PlanLine();
    }
    line += "  " + std::string(PhaseText(row.phase));
    if (row.underWay) {
        // Progress runs in tenths of a percent up to 1000: 437 gives 8 filled cells of 20 and
        // "43%".
        const int filled = row.progress / 50;  // 20 cells
        line += "  [" + std::string(filled, '#') + std::string(20 - filled, ' ') + "] " +
                std::to_string(row.progress / 10) + "%  " + Minutes(row.elapsed);
    }
    if (!row.status.empty()) {
        line += "  (" + row.status + ")";
    }
    return line;
}

// The terminal's view: a line per port, redrawn in place.
class TerminalLines {
  public:
    explicit TerminalLines(std::FILE* out) : out_(out) {}
    // Keyed by port in a std::map, so the lines are drawn in port order and each port keeps its
    // line.
    void Update(const StickRow& row) { rows_[row.port] = row; }
    void Draw(const std::string& summary) {
        // The cursor moves up over the previous table, and each line is cleared before it is
        // rewritten, so the table is redrawn in place.
        if (drawn_ > 0) {
            std::fprintf(out_, "\x1b[%zuA", drawn_);
        }
        for (const auto& [port, row] : rows_) {
            std::fprintf(out_, "\x1b[2K%s\n", StickLine(row).c_str());
        }
        std::fprintf(out_, "\x1b[2K%s\n", summary.c_str());
        drawn_ = rows_.size() + 1;
        std::fflush(out_);
    }
    // Something said once, above the lines.
    void Say(const std::string& text) {
        // Clears the table from the screen and prints the note where the table began. With drawn_
        // at 0, the next Draw starts a fresh table below the note.
        if (drawn_ > 0) {
            std::fprintf(out_, "\x1b[%zuA\x1b[J", drawn_);
            drawn_ = 0;
        }
        std::fprintf(out_, "%s\n", text.c_str());
    }

  private:
    std::FILE* out_;
    std::map<std::string, StickRow> rows_;
    std::size_t drawn_ = 0;
};

// Plain lines for a pipe or a file: one per event worth telling.
void PlainLines(std::FILE* out, const StickRow& row, unsigned changes) {
    // The serial is added only when known; the unplugged line uses the label alone.
    const std::string who = row.Label() + (row.serial.empty() ? "" : " (" + row.serial + ")");
    if (changes & kRowFound) {
        std::fprintf(out, "%s: found, %s code\n", who.c_str(), row.code.c_str());
    }
    // Phase lines are printed only for a visited row that has no result yet.
    if ((changes & kRowPhase) && row.result == Result::None && row.visit != 0) {
        std::fprintf(out, "%s: %s%s%s\n", who.c_str(), std::string(PhaseText(row.phase)).c_str(),
                     row.plan != Plan::Unknown ? ", " : "",
                     row.plan != Plan::Unknown ? row.PlanLine().c_str() : "");
    }
    if ((changes & kRowStatus) && !row.status.empty()) {
        std::fprintf(out, "%s: %s\n", who.c_str(), row.status.c_str());
    }
    if ((changes & kRowResult) && row.result != Result::None) {
        std::fprintf(out, "%s: %s in %s%s%s\n", who.c_str(),
                     std::string(ResultText(row.result)).c_str(), Minutes(row.elapsed).c_str(),
                     row.reason.empty() ? "" : ": ", row.reason.c_str());
    }
    // The new version is told only for a PASS.
    if ((changes & kRowVersions) && row.result == Result::Pass && !row.ef64After.empty()) {
        std::fprintf(out, "%s: runs %s now\n", who.c_str(), row.ef64After.c_str());
    }
    if (changes & kRowLeft) {
        std::fprintf(out, "%s: unplugged\n", row.Label().c_str());
    }
    std::fflush(out);
}

}  // namespace

int RunHeadlessStation(const StationCommandLine& line, StationPlatform& platform,
                       DeviceEventSource& events, FileSystem& files, const HeadlessRun& run) {
    std::FILE* out = run.out;
    // Prints the JSON form in JSON mode and the text form otherwise, so callers pass {} for the
    // form that mode never uses.
    const auto say = [&](const std::string& json, const std::string& text) {
        std::fprintf(out, "%s\n", line.json ? json.c_str() : text.c_str());
        std::fflush(out);
    };

    // The file is checked once for the whole station, as far as it can be without a stick:
    // the stick itself deciphers its header when it is checked.
    const std::unique_ptr<BinaryFile> file = files.OpenForReading(line.file);
    // The size must equal kBinxFileSize exactly. An unreadable file and a wrong size both end with
    // kExitUsage before any station starts.
    const auto size = file ? file->Size() : std::nullopt;
    if (!file || size != std::int64_t{kBinxFileSize}) {
        const std::string message = !file ? "the firmware file " + line.file + " cannot be read"
                                          : "the firmware file " + line.file + " is not " +
                                                std::to_string(kBinxFileSize) +
                                                " bytes long: not a firmware file";
        say(station::ErrorEvent(message, WallClock::now()), "parvo-station: " + message);
        return kExitUsage;
    }

    QueuedObserver queued;
    // Each run into the update history on its way to the queue, on the engines' threads.
    NoUpdateHistory noHistory;
    // Declared before the recorder, noHistory outlives it when the run has no history.
    history::StationRecorder recorder(queued, run.history != nullptr ? *run.history : noHistory,
                                      {"parvo-station", run.version, run.host});
    recorder.SetFirmware(history::ReadFileFacts(files, line.file));
    recorder.SetNoteListener([](std::string_view note) {
        std::fprintf(stderr, "parvo-station: update history: %.*s\n", static_cast<int>(note.size()),
                     note.data());
    });
    station::StationOptions options;
    options.firmwarePath = line.file;
    options.tick = std::chrono::milliseconds(line.tickMs);
    options.jobs = line.jobs;
    options.autoUpdate = true;  // headless, every stick found is updated
    options.downgrades =
        line.allowDowngrade ? station::Downgrades::Allow : station::Downgrades::Refuse;
    options.onlyPorts = line.ports;
    options.portNames = run.portNames;
    say(station::StationStartEvent(line.file, run.version, WallClock::now()),
        "parvo-station " + run.version + ": updating with " + line.file);

    station::EventStream stream;
    SummaryLedger ledger;
    TerminalLines terminal(out);
    std::map<std::string, StickRow> rows;
    bool found = false;
    std::optional<Clock::time_point> ending;
    const auto start = Clock::now();
    int status = -1;
    {
        station::Station station(platform, recorder, options);
        station.Start();
        for (;;) {
            // A descriptor of -1 is ignored by poll. Without both descriptors the turn shortens to
            // kDrainTurnMs, so a source without one is still drained often.
            pollfd watched[2] = {{events.fd(), POLLIN, 0}, {queued.wakeFd(), POLLIN, 0}};
            ::poll(watched, 2,
                   events.fd() >= 0 && queued.wakeFd() >= 0 ? kIdleTurnMs : kDrainTurnMs);
            // Drained at every turn, whether or not poll reported the source ready.
            for (const auto& [event, port] : events.Drain()) {
                station.DeviceChanged(event, port);
            }
            bool changed = false;
            for (const auto& [row, changes] : queued.TakeChanges()) {
                changed = true;
                ledger.Note(row);
                rows[row.port] = row;
                // Once any row has reported kRowFound, found stays true for the rest of the run.
                found = found || (changes & kRowFound) != 0;
                if (line.json) {
                    for (const std::string& event :
                         stream.RowChanged(row, changes, WallClock::now())) {
                        std::fprintf(out, "%s\n", event.c_str());
                    }
                    std::fflush(out);
                } else if (run.terminal) {
                    terminal.Update(row);
                } else {
                    PlainLines(out, row, changes);
                }
            }
            for (const std::string& note : queued.TakeNotes()) {
                if (line.json) {
                    say(station::NoteEvent(note, WallClock::now()), {});
                } else if (run.terminal) {
                    terminal.Say(note);
                } else {
                    say({}, "parvo-station: " + note);
                }
            }
            const Summary summary = ledger.Now();
            // The table is redrawn only in a turn where a row changed; a note alone leaves it
            // cleared until the next change.
            if (changed && run.terminal && !line.json) {
                terminal.Draw(SummaryLine(summary));
            }
            // The stop flag is read after the turn's output, so what was already queued is printed
            // first.
            if (run.stop != nullptr && run.stop->load()) {
                break;
            }
            // The wait for a stick counts from the start and applies only while no stick has been
            // found.
            if (!found && Clock::now() - start > std::chrono::seconds(line.waitSeconds)) {
                const std::string message =
                    "no stick found within " + std::to_string(line.waitSeconds) + " s";
                say(station::ErrorEvent(message, WallClock::now()), "parvo-station: " + message);
                status = kExitNoStick;
                break;
            }
            // Once ending is set, no other end rule runs again, and the loop ends when the proofs
            // are in or the deadline passes.
            if (ending) {
                // Each PASS is proven by the versions its stick reports once it runs its
                // new code; the station waits a while for them before it ends.
                const bool proven = std::all_of(rows.begin(), rows.end(), [](const auto& entry) {
                    const StickRow& row = entry.second;
                    return row.visit == 0 || row.result != Result::Pass || !row.ef64After.empty();
                });
                if (proven || Clock::now() > *ending) {
                    break;
                }
                continue;
            }
            // With line.count at 3, two passes and one fail give 3, which starts the after-wait.
            // The continue keeps the rule below from running in this mode.
            const int finished = summary.pass + summary.fail;
            if (line.count > 0) {
                if (finished >= line.count) {
                    ending = Clock::now() + kAfterWait;
                }
                continue;
            }
            // Without --auto the station ends once every stick it found has its result
            // (and every port asked for has had one).
            if (!line.autoUpdate && found) {
                // A row counts if its port had a visit or was asked for; any counted row without a
                // result keeps the station going.
                bool allDone = true;
                for (const auto& [port, row] : rows) {
                    const bool asked =
                        std::find(line.ports.begin(), line.ports.end(), port) != line.ports.end();
                    if ((row.visit != 0 || asked) && row.result == Result::None) {
                        allDone = false;
                    }
                }
                // Sticks still under way also hold the end back.
                if (allDone && summary.inProgress == 0) {
                    ending = Clock::now() + kAfterWait;
                }
            }
        }
    }
    // The station has stopped: a run still awaiting its stick is kept as it stands.
    recorder.Finish();
    const Summary summary = ledger.Now();
    say(station::SummaryEvent(summary, WallClock::now()), SummaryLine(summary));
    // status is set only by the no-stick time-out.
    if (status >= 0) {
        return status;
    }
    if (!found) {
        return kExitNoStick;
    }
    // All passed needs no fail, nothing in progress or waiting, and at least one pass, so a stop
    // during an update gives kExitSomeFailed.
    return summary.fail == 0 && summary.inProgress == 0 && summary.waiting == 0 && summary.pass > 0
               ? kExitAllPassed
               : kExitSomeFailed;
}

// Lists the history records matching the serial and the start time given, as CSV, as JSON lines,
// or as aligned text.
int PrintHistory(const StationCommandLine& line, UpdateHistory& history, std::FILE* out) {
    HistoryQuery query;
    query.serial = line.serial;
    query.sinceMs = line.sinceMs;
    std::string note;
    // An empty optional means the history could not be read, and note says why.
    const std::optional<std::vector<UpdateRecord>> records = history.Find(query, note);
    if (!records) {
        std::fprintf(stderr, "parvo-station: the update history cannot be read: %s\n",
                     note.c_str());
        return kExitSomeFailed;
    }
    // The CSV comes back as one block and is written in a single call.
    if (line.csv) {
        const std::string csv = HistoryCsv(*records);
        std::fwrite(csv.data(), 1, csv.size(), out);
        return kExitAllPassed;
    }
    for (const UpdateRecord& r : *records) {
        if (line.json) {
            // Written exactly as returned, with no line end added here.
            const std::string json = HistoryJsonLine(r);
            std::fwrite(json.data(), 1, json.size(), out);
            continue;
        }
        // An unknown version is shown as "?", for example "1.2 -> ?".
        const auto change = [](const std::string& before, const std::string& after) {
            return (before.empty() ? "?" : before) + " -> " + (after.empty() ? "?" : after);
        };
        // The port, serial, file name and failed step go through ShownText before printing; an
        // empty port or serial shows as "-".
        std::fprintf(out, "%s  %-11s %-8s %-18s EF64 %s  %s%s\n", HistoryTime(r.startedMs).c_str(),
                     std::string(RunResultWord(r.result)).c_str(),
                     r.port.empty() ? "-" : ShownText(r.port).c_str(),
                     r.serialBefore.empty() ? "-" : ShownText(r.serialBefore).c_str(),
                     change(r.ef64Before, r.ef64After).c_str(), ShownText(r.fileName).c_str(),
                     r.failedStep.empty() ? "" : ("  " + ShownText(r.failedStep)).c_str());
    }
    return kExitAllPassed;
}

// Checks each line of a JSON events file against the event schema, stopping at the first bad line.
// It prints the path, line number, error and the line itself, all on out.
int CheckEventsFile(const std::string& path, std::FILE* out) {
    std::ifstream input(path);
    if (!input) {
        std::fprintf(out, "parvo-station: cannot read %s\n", path.c_str());
        return kExitUsage;
    }
    std::string text;
    int number = 0;
    int events = 0;
    while (std::getline(input, text)) {
        ++number;
        if (const std::string error = station::CheckEvent(text); !error.empty()) {
            std::fprintf(out, "%s:%d: %s\n%s\n", path.c_str(), number, error.c_str(), text.c_str());
            return kExitSomeFailed;
        }
        ++events;
    }
    // A file with no lines fails as well, so an empty capture is not taken as valid.
    if (events == 0) {
        std::fprintf(out, "%s: no events\n", path.c_str());
        return kExitSomeFailed;
    }
    std::fprintf(out, "%s: %d events, each as the schema describes\n", path.c_str(), events);
    return kExitAllPassed;
}

}  // namespace parvo::station_app

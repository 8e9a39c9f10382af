/*
 * Turns the station's row changes into history records, one per run on each port, under one mutex
 * because rows arrive from several engine threads. RowChanged hands each row on, opens a run from
 * the row that gets under way, and writes it at its result or when the stick leaves. Finish writes
 * what is still open. Write clears the port's open flag, so a run is written once.
 */
#include "history/station_recorder.h"

namespace parvo::history {

namespace {

std::int64_t MillisecondsOf(std::chrono::system_clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

StationRecorder::StationRecorder(StationObserver& inner, UpdateHistory& history,
                                 RecorderIdentity identity)
    : inner_(inner), history_(history), identity_(std::move(identity)) {}

void StationRecorder::SetFirmware(FileFacts facts) {
    std::lock_guard lock(mutex_);
    file_ = std::move(facts);
}

void StationRecorder::RowChanged(const StickRow& row, unsigned changes) {
    // The inner observer hears the row before the lock is taken, so it never waits on this
    // recorder's mutex.
    inner_.RowChanged(row, changes);
    std::lock_guard lock(mutex_);
    PortState& port = ports_[row.port];
    // A run opens only while none is open and the row's run count differs from the one kept, so
    // later rows of the same run open nothing.
    if (row.underWay && !port.open && row.runs != port.runs) {
        // A press began a run.
        port.open = true;
        port.runs = row.runs;
        port.serial = row.serial;
        port.code = row.code;
        port.file = file_;
    }
    if (port.open && row.result != Result::None && row.ending) {
        Write(port, row, *row.ending);
    } else if (port.open && (changes & kRowLeft) != 0) {
        // The stick left for good in the middle of its run: pulled, or handed over to a
        // restart it never came back from.
        Write(port, port.last, EndingOfLeft(port.last));
    }
    // Zeroed on a leave, so that the next stick on the port opens a run at any count but zero.
    if ((changes & kRowLeft) != 0) {
        port.runs = 0;
    }
    // A leave or Finish writes from this row, the one before the leaving row, not from the leaving
    // row itself.
    port.last = row;
}

RunResult StationRecorder::EndingOfLeft(const StickRow& last) {
    return last.phase == Phase::RestartingIntoLoader ? RunResult::HandedOver : RunResult::Removed;
}

void StationRecorder::Finish() {
    std::lock_guard lock(mutex_);
    for (auto& [name, port] : ports_) {
        if (port.open) {
            Write(port, port.last, EndingOfLeft(port.last));
        }
    }
}

void StationRecorder::Write(PortState& port, const StickRow& row, RunResult result) {
    port.open = false;
    UpdateRecord record;
    record.startedMs = MillisecondsOf(row.started);
    record.endedMs = record.startedMs + row.elapsed.count();
    record.program = identity_.program;
    record.programVersion = identity_.version;
    record.host = identity_.host;
    record.port = row.port;
    record.serialBefore = port.serial;
    record.serialAfter = row.serial;
    record.codeAtStart = port.code;
    record.ef64Before = row.ef64Before;
    record.ef32Before = row.ef32Before;
    // The stick checked what it was given against the file's checksum: EF64 holds the
    // file's firmware after a PASS, whose version the stick read when it checked the file.
    record.ef64After =
        !row.ef64After.empty() || result != RunResult::Pass ? row.ef64After : row.fileVersion;
    record.ef32After = row.ef32After;
    record.fileName = port.file.name;
    record.fileSize = port.file.size;
    record.fileSha256 = port.file.sha256;
    record.result = result;
    if (result != RunResult::Pass) {
        record.failedStep = row.failedStep;
        record.lastDiagnostic = row.lastDiagnostic;
    }
    record.sessionLog = BaseName(row.logPath);
    const HistoryWrite write = history_.Add(record);
    // Write runs with mutex_ held by both callers, so the listener is called under the lock and
    // must not call back into this recorder.
    if (!write.note.empty() && noteListener_) {
        noteListener_(write.note);
    }
}

}  // namespace parvo::history

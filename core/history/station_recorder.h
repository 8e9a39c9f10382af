#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "history/file_facts.h"
#include "history/run_recorder.h"
#include "ports/file_system.h"
#include "ports/station_view.h"
#include "ports/update_history.h"

namespace parvo::history {

// Keeps the station's update history: it stands in front of the station's observer, hands
// every row on, and writes one record for each run a row ends: at its result, or when a
// stick pulled in the middle of its run, or handed over to its restart, leaves its port
// for good. Rows come from the engines' threads, several ports at once.
class StationRecorder : public StationObserver {
  public:
    StationRecorder(StationObserver& inner, UpdateHistory& history, RecorderIdentity identity);

    // The firmware file the station writes from now on, read once here.
    void SetFirmware(FileFacts facts);
    // Hears the one-line note of a write that failed or set a damaged history aside; from
    // any engine's thread.
    void SetNoteListener(std::function<void(std::string_view)> listener) {
        noteListener_ = std::move(listener);
    }

    // The station has stopped: each run still open (a stick pulled in the middle and awaited,
    // or handed over to a restart it has not come back from) is written as it stands.
    void Finish();

    void RowChanged(const StickRow& row, unsigned changes) override;
    void StationNote(std::string_view text) override { inner_.StationNote(text); }

  private:
    // A port's run as it began: what the row showed when it got under way.
    struct PortState {
        StickRow last;
        int runs = 0;        // the row's run count when the run began
        bool open = false;   // a run is under way and not yet written
        std::string serial;  // the serial when it began
        std::string code;    // the code the stick ran then
        FileFacts file;      // the file it was begun with
    };

    void Write(PortState& port, const StickRow& row, RunResult result);
    // How an open run ends when its stick is gone for good.
    static RunResult EndingOfLeft(const StickRow& last);

    StationObserver& inner_;
    UpdateHistory& history_;
    RecorderIdentity identity_;
    std::function<void(std::string_view)> noteListener_;
    std::mutex mutex_;
    FileFacts file_;                          // guarded by mutex_
    std::map<std::string, PortState> ports_;  // guarded by mutex_
};

}  // namespace parvo::history

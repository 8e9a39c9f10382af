#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/orlimb_isp_dlg.h"
#include "ports/station_platform.h"
#include "ports/station_view.h"
#include "station/command_watch.h"
#include "station/engine_controls.h"
#include "station/job_slots.h"
#include "station/port_view.h"

namespace parvo::station {

// What the station does with a stick whose firmware is newer than the file.
enum class Downgrades {
    Confirm,  // waits for the operator's confirmation in the window
    Allow,    // writes it (--allow-downgrade)
    Refuse,   // leaves the stick as it is, as not passed (headless, without --allow-downgrade)
};

struct EngineSettings {
    std::chrono::milliseconds tick{1000};
    bool autoUpdate = false;
    Downgrades downgrades = Downgrades::Confirm;
    std::string firmware;
    std::string name;
    // How long a stick that left after its result may take to come back, restarted into
    // its new code, and still be the same stick's visit.
    std::chrono::milliseconds restartGrace{30000};
};

// One USB port's engine: its own instance of the dialog's logic, run on its own thread
// over adapters that show it only the disks under its port, with the supervision timer,
// the countdown and the automatic continuation the dialog has, and the station's part on
// top: when to press Update for this stick, and the row that tells the operator about it.
// Its public members only queue what they ask for; the thread does the rest.
class StickEngine {
  public:
    StickEngine(std::string port, StationPlatform& platform, StationObserver& observer,
                JobSlots& slots, std::atomic<std::uint64_t>& visits, EngineSettings settings);
    ~StickEngine();  // stops the thread after the handler it is in
    StickEngine(const StickEngine&) = delete;
    StickEngine& operator=(const StickEngine&) = delete;

    void Start();
    void DeviceChanged(unsigned event);
    void UpdateIfReady();
    void SetAutoUpdate(bool on);
    void Retry();
    void ConfirmDowngrade();
    void SetName(std::string name);
    void SetFirmware(std::string path);

    // The row as last published.
    StickRow Row() const;
    // Whether the stick was told to restart and is expected to leave and come back: into
    // its loader, into its new code, or just after its PASS.
    bool Restarting() const;

  private:
    enum class Kind { DeviceChange, Update, Auto, Retry, Confirm, Name, Firmware, Stop };
    struct Message {
        Message(Kind kind, unsigned event = 0, bool on = false, std::string text = {})
            : kind(kind), event(event), on(on), text(std::move(text)) {}
        Kind kind;
        unsigned event;
        bool on;
        std::string text;
    };
    using Clock = std::chrono::steady_clock;

    void Post(Message message);
    void Run();
    void Handle(const Message& message);
    void Tick();
    // Runs one handler of the dialog and then the Update it posted, if any, as a window's
    // queue would; what they showed becomes the row.
    void RunDialog(const std::function<void()>& handler, bool press = false);
    void Call(const std::function<void()>& handler, bool press);
    void TrackPresence();
    bool ReadyToPress() const;
    void Press();
    void MaybePress();
    void Classify();
    void BeginVisit();
    void EndVisit();
    void TakeResult(std::optional<Picture> picture, const std::vector<std::string>& boxes);
    std::string ReasonOfFailure() const;
    void StartRun();
    void FinishRun();
    // The result FAIL, and how the run ended for the history.
    void Fail(std::string reason, std::optional<RunResult> ending = RunResult::Fail);
    // The run's last failed command and diagnostic line, into the row.
    void NoteFailure();
    void MarkRemoved();
    void ReleaseSlot();
    void LogLine(std::string_view line);
    void Diagnostic(const std::string& line);
    void OnCommand(const SentCommand& sent);
    void Advance(Phase phase, int progress);
    void Publish();

    class Diagnostics;

    // Fixed at construction.
    const std::string port_;
    StationPlatform& platform_;
    StationObserver& observer_;
    JobSlots& slots_;
    std::atomic<std::uint64_t>& visits_;
    EngineSettings settings_;

    // Between the callers and the thread.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Message> queue_;
    StickRow published_;
    std::thread thread_;

    // The thread's own, from Run's start to its end.
    EngineAdapters adapters_;
    std::unique_ptr<PortDiskView> view_;
    std::unique_ptr<WatchedDeviceIo> watch_;
    std::unique_ptr<EngineControls> controls_;
    std::unique_ptr<Diagnostics> diagnostics_;
    std::unique_ptr<COrlimbISPDlg> dialog_;
    std::unique_ptr<StickSession> session_;
    std::deque<std::string> pendingLines_;  // logged while no stick's visit was open
    StickRow row_;
    StickRow lastSent_;
    unsigned pendingChanges_ = 0;
    unsigned seenListings_ = 0;
    bool statusFromBox_ = false;  // the status is a box's, told while the stick was unusable
    bool visit_ = false;
    bool wantUpdate_ = false;  // the operator (or the automatic mode) asked for this visit
    bool confirmed_ = false;   // a downgrade the operator confirmed
    bool holdingSlot_ = false;
    bool runActive_ = false;  // from a press to its result, through restarts and removals
    bool inPress_ = false;
    bool afterResult_ = false;
    bool fileRefused_ = false;
    bool otaHeadLoaded_ = false;
    std::uint64_t programmed_ = 0;  // data bytes programmed in this run
    std::uint64_t toProgram_ = 0;
    std::optional<FailedAttempt> lastFailure_;
    std::string lastDiagnostic_;  // the run's last diagnostic line
    std::string failedPhase_;
    std::string failedReason_;
    int verdictTicks_ = 0;  // a FAIL that may be a pulled stick, judged at the next ticks
    // A press whose claim the system refused before anything was sent: a stick that has
    // just enumerated may still be in udev's or another program's hands for a moment.
    int sentInPress_ = 0;
    std::optional<OpenError> claimRefused_;
    std::optional<Clock::time_point> claimRetryUntil_;
    bool redetect_ = false;  // detect the stick again at the next tick, as an arrival
    std::optional<Clock::time_point> leftAt_;  // the stick left after its result
    std::vector<std::string> serialsSeen_;
    Clock::time_point runStart_{};
};

}  // namespace parvo::station

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/orlimb_isp_dlg.h"
#include "ports/diagnostics.h"
#include "ports/dialog_events.h"
#include "ports/disk_enumerator.h"
#include "ports/update_history.h"

namespace parvo::history {

// Now, in UTC milliseconds since the Unix epoch, for the records' times.
std::int64_t SystemClockMs();

// Who writes the history: the program, its version and the machine.
struct RecorderIdentity {
    std::string program;
    std::string version;
    std::string host;
};

// Keeps the update history of the single-stick tool: one record per Update run, the run
// that hands the stick over to its restart and the one the timer posts after it counted as
// one. It stands between the front end and the dialog (the events), and between the
// dialog and the platform (disks, device I/O, diagnostics), and learns a run from what is
// actually sent and answered there, never from the log's words alone. The record is
// written once the run has its result, so that a tool killed afterwards keeps it.
class RunRecorder : public DialogEvents {
  public:
    using Clock = std::function<std::int64_t()>;  // UTC, milliseconds since the epoch

    RunRecorder(UpdateHistory& history, RecorderIdentity identity, DiskEnumerator& disks,
                DeviceIo& devices, Diagnostics& diagnostics, FileSystem& files, Clock clock);
    ~RunRecorder() override;

    // What the dialog is to be given in place of the platform's own.
    DiskEnumerator& disks();
    DeviceIo& devices();
    Diagnostics& diagnostics();

    // The dialog whose events pass through here; set before the first event.
    void Attach(COrlimbISPDlg& dialog) { dialog_ = &dialog; }
    // The session log's file name, kept in each record.
    void SetSessionLog(std::string name) { sessionLog_ = std::move(name); }
    // Hears the one-line note of a write that failed or had to set a damaged history aside.
    void SetNoteListener(std::function<void(std::string_view)> listener) {
        noteListener_ = std::move(listener);
    }
    // The program ends: a run still open (handed over, the stick not back) is written as
    // it stands.
    void Finish();

    // DialogEvents, handed on to the dialog.
    bool OnInitDialog() override;
    void OnTimer(unsigned timerId) override;
    bool OnDeviceChange(unsigned eventType, std::uintptr_t eventData) override;
    void OnBnClickedUpdate() override;
    void OnBnClickedBrowse() override;
    void OnBnClickedTest() override;
    void OnBnClickedClear() override;
    void OnSysCommand(unsigned id, long parameter) override;
    void OnCancel() override;

  private:
    class Disks;
    class Devices;
    class Diags;
    friend class Disks;
    friend class Devices;
    friend class Diags;

    // What the stick now on the dialog's path is, as the last listing and the last header
    // reads told.
    struct StickSeen {
        std::string serial;
        std::string port;
        std::string ef64;
        std::string ef32;
    };

    // Hands an event on to the dialog, and looks at the run once the outermost event has
    // returned (a box's own loop delivers events inside events).
    template <typename Call>
    auto Forward(Call call) {
        ++depth_;
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            --depth_;
            AfterEvent();
        } else {
            auto result = call();
            --depth_;
            AfterEvent();
            return result;
        }
    }

    void BeginRun();
    void AfterEvent();
    void EndRun(RunResult result);
    StickSeen SeenNow() const;

    UpdateHistory& history_;
    RecorderIdentity identity_;
    FileSystem& files_;
    Clock clock_;
    std::unique_ptr<Disks> disks_;
    std::unique_ptr<Devices> devices_;
    std::unique_ptr<Diags> diagnostics_;
    COrlimbISPDlg* dialog_ = nullptr;
    std::string sessionLog_;
    std::function<void(std::string_view)> noteListener_;

    std::vector<DiskRecord> listing_;
    // Versions read by path: a header read answered GOOD, with the path it was sent on.
    std::string lastPath_;
    std::string lastEf64_;
    std::string lastEf32_;
    std::string lastImageEf32_;    // the built-in OTA image's version, as the stick read it
    std::string lastFileVersion_;  // the chosen file's, as the stick read it

    std::optional<UpdateRecord> run_;
    bool ef32Written_ = false;
    bool executeSent_ = false;  // the stick was told to restart into its OTA code
    bool stickGone_ = false;    // a command met a stick that had left
    std::string lastFailedCommand_;
    std::string lastDiagnostic_;
    int depth_ = 0;  // events inside events (a box's own loop)
};

}  // namespace parvo::history

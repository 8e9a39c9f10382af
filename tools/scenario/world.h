#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/orlimb_isp_dlg.h"
#include "history/run_recorder.h"
#include "simulated_platform.h"

namespace parvo::scenario {

// A firmware file as the scenario knows it: bytes, or a kind of path that is no file.
struct ScenarioFile {
    std::vector<std::uint8_t> bytes;
    bool openable = true;  // false for a FIFO or a directory: the file port refuses them
};

// The tool's core over the simulated machine, with every event written to `out` as one
// tagged line. The scenario player and the soak test drive it through its actions.
class World : private DialogControls, private FileSystem, private Diagnostics {
  public:
    explicit World(std::ostream& out);
    ~World() override;

    sim::SimulatedPlatform& platform() { return platform_; }
    COrlimbISPDlg& dialog() { return dlg_; }
    void AddFile(const std::string& name, ScenarioFile file);
    // Lets a test answer requests in the platform's place: an outcome returned here is
    // what the tool sees, and the request never reaches the stick.
    using RequestFilter = std::function<std::optional<TransportOutcome>(const ScsiRequest&)>;
    void SetRequestFilter(RequestFilter filter) { requestFilter_ = std::move(filter); }

    // Operator actions and platform happenings. Each runs its handler to its end and
    // then delivers what the platform queued meanwhile (device changes, then a posted
    // Update command), as the window's message queue would.
    void Start();
    void Browse(const std::string* name);  // nullptr: the chooser is cancelled
    void PressUpdate();
    void PressTest();
    void SysCommand(unsigned id);
    void Close();
    void Tick();
    void Unplug(bool notify);
    void Plug(bool notify);
    // The stick leaves and comes back at once, as after a power cycle of its port.
    void Restart(bool notify);
    // A device-change notification about some other device (kDeviceArrival or
    // kDeviceRemoveComplete): the platform broadcasts it, and the tool does not look at
    // which device it was.
    void OtherDeviceChange(unsigned eventType);

    // A message box is open while the core waits in ShowMessageBox(). The player hands it
    // the directives to run inside; Dismiss() ends the box.
    bool BoxOpen() const { return boxDepth_ > 0; }
    void Dismiss();
    bool DismissPending() const;
    // Called by the box with the loop to run until it is dismissed.
    void SetBoxLoop(std::function<void()> loop) { boxLoop_ = std::move(loop); }

    bool Closed() const { return closed_; }
    int TicksHandled() const { return ticks_; }
    void Note(const std::string& text);
    // From now on each device line of the stick names its port: the scenario named one.
    void ShowPorts() { showPorts_ = true; }
    // Mounts and unmounts of the stick's volume since the last call, one line each.
    void ShowVolumeEvents();
    // The directive being played, for the transcript.
    void Step(int line, const std::string& text);
    // The UpdaterState fields and the stick's flash, one line each.
    void Summarise();
    // Called whenever the PASS picture is shown, to check the stick really verifies.
    void OnPass(std::function<void()> check) { onPass_ = std::move(check); }

  private:
    class RecordingDevice;
    class PrintedHistory;

    void Deliver();
    void Print(const char* tag, const std::string& text);
    // Whether the dialog takes an operator action now: it must run, and no message box
    // may be open (a box is modal: the dialog's buttons and menu cannot be reached).
    bool TakesOperatorAction(const char* action);
    // Between start and close: only then is there a window to notify.
    bool WindowExists() const { return started_ && !closed_; }

    // DialogControls.
    void LogAppended(std::string_view line) override;
    void LogCleared() override;
    void ShowStatusPicture(Picture picture) override;
    void ShowProgress(int position) override;
    void EnableUpdateButton(bool enabled) override;
    void ShowUpdateButtonHint(std::string_view) override {}
    void ShowFilePath(std::string_view path) override;
    // Not in the transcript: the state lines already say what makes an update under way.
    void ShowUpdateUnderWay(bool) override {}
    void ShowMessageBox(std::string_view text) override;
    void PostUpdateCommand() override;
    std::optional<std::string> ChooseFirmwareFile() override;
    void ShowAboutDialog() override;
    void ShowHelpDialog() override;
    void DefaultSysCommand(unsigned id, long parameter) override;
    void DisableDiagnosticControls() override {}
    void FitWindowToStatusArea() override {}
    void StartSupervisionTimer() override;
    void CloseDialog() override;

    // Diagnostics: a line of their own, as in a field log.
    void AttemptFailed(const FailedAttempt& record) override;
    void OpenRefused(const RefusedOpen& record) override;

    // FileSystem.
    std::unique_ptr<BinaryFile> OpenForReading(std::string_view path) override;

    std::ostream& out_;
    sim::SimulatedPlatform platform_;
    std::unique_ptr<RecordingDevice> device_;
    std::unique_ptr<ResourceStore> resources_;
    // The update history as the tool keeps it, each record written shown as a line.
    std::unique_ptr<PrintedHistory> history_;
    std::unique_ptr<history::RunRecorder> recorder_;
    COrlimbISPDlg dlg_;
    std::map<std::string, ScenarioFile> files_;
    std::optional<std::string> chooserAnswer_;
    int posted_ = 0;
    int boxDepth_ = 0;
    bool dismissed_ = false;
    std::function<void()> boxLoop_;
    std::function<void()> onPass_;
    RequestFilter requestFilter_;
    bool timerRunning_ = false;
    bool started_ = false;
    bool closed_ = false;
    bool showPorts_ = false;
    int ticks_ = 0;
    // Last shown values, so that only changes are printed.
    int shownPicture_ = -1;
    int shownProgress_ = -1;
    int shownButton_ = -1;
    std::size_t shownVolumeEvents_ = 0;
};

// Shows a text with its control characters visible: "\r" and "\n" as written in C, any
// other control byte as "\xNN".
std::string Visible(std::string_view text);

}  // namespace parvo::scenario

#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/activity_log.h"
#include "app/updater_state.h"
#include "ports/device_change.h"
#include "ports/device_io.h"
#include "ports/diagnostics.h"
#include "ports/dialog_controls.h"
#include "ports/dialog_events.h"
#include "ports/disk_enumerator.h"
#include "ports/file_system.h"
#include "ports/resource_store.h"

namespace parvo {

// The platform as the core sees it: its four ports, the file port and where diagnostics go.
struct Ports {
    DiskEnumerator& disks;
    DeviceIo& devices;
    ResourceStore& resources;
    FileSystem& files;
    DialogControls& controls;
    Diagnostics& diagnostics;
};

// The main dialog's logic: it owns UpdaterState and the activity log, and every handler
// of the tool runs here, one at a time, on the GUI thread. A front end delivers its
// events through the DialogEvents port and shows what the core asks of the controls port.
//
// Where each member is defined, under core/. A member's file sits no lower than what it
// calls (scripts/core_floors.sh keeps the floors), so the handlers are spread out:
//   OnInitDialog        control/on_init_dialog.cpp
//   OnTimer             control/on_timer.cpp
//   OnDeviceChange      control/on_device_change.cpp
//   OnBnClickedUpdate   control/on_bn_clicked_update.cpp
//   OnBnClickedBrowse   app/on_bn_clicked_browse.cpp
//   OnBnClickedTest     programming/diagnostic_check.cpp
//   OnBnClickedClear    app/orlimb_isp_dlg.h
//   OnSysCommand        app/on_sys_command.cpp
//   OnCancel            app/orlimb_isp_dlg.h
//   AppendLog           app/status_display.cpp
//   ClearLog            app/status_display.cpp
//   SetStatusPicture    app/status_display.cpp
//   StepProgress        app/status_display.cpp
//   ResetProgress       app/status_display.cpp
//   EnableUpdateButton  app/status_display.cpp
//   SetFilePathText     app/status_display.cpp
//   ShowMessageBox      app/status_display.cpp
//   BoxOpen             app/orlimb_isp_dlg.h
//   Detect              device/detect.cpp
//   TellStickRefusal    app/status_display.cpp
//   RefreshUpdateHint   app/status_display.cpp
//   RefreshUpdateUnderWay app/status_display.cpp
//   LogText             app/orlimb_isp_dlg.h
//   ports               app/orlimb_isp_dlg.h
class COrlimbISPDlg : public DialogEvents {
  public:
    explicit COrlimbISPDlg(const Ports& ports) : ports_(ports) {}
    COrlimbISPDlg(const COrlimbISPDlg&) = delete;
    COrlimbISPDlg& operator=(const COrlimbISPDlg&) = delete;

    // Handlers.
    bool OnInitDialog() override;
    void OnTimer(unsigned timerId) override;
    bool OnDeviceChange(unsigned eventType, std::uintptr_t eventData) override;
    void OnBnClickedUpdate() override;
    void OnBnClickedBrowse() override;
    void OnBnClickedTest() override;
    void OnBnClickedClear() override { ClearLog(); }
    void OnSysCommand(unsigned id, long parameter) override;
    void OnCancel() override { ports_.controls.CloseDialog(); }

    // Activity log and status display.
    void AppendLog(std::string_view text);
    void ClearLog();
    void SetStatusPicture(Picture picture);
    void StepProgress();
    void ResetProgress();

    // Control changes that the state mirrors.
    void EnableUpdateButton(bool enabled);
    void SetFilePathText(std::string_view path);

    // A modal box with an OK button; its own loop may run other handlers meanwhile.
    void ShowMessageBox(std::string_view text);
    bool BoxOpen() const { return openBoxes_ > 0; }

    // One detection: deviceMode from USBFound, deviceReady derived from it.
    void Detect();

    // Once per arrival, the box that says why a found stick cannot be opened. Called last
    // in a handler, when its state changes are done.
    void TellStickRefusal();
    // Shows why the Update F/W button is disabled, when that has changed.
    void RefreshUpdateHint();
    // Tells the front end whether an update is under way, when that has changed.
    void RefreshUpdateUnderWay();

    const std::string& LogText() const { return log_.Text(); }
    const Ports& ports() const { return ports_; }

    UpdaterState state;

  private:
    Ports ports_;
    ActivityLog log_;
    std::optional<std::string_view> shownHint_;  // nothing until the first hint is shown
    bool shownUnderWay_ = false;
    int openBoxes_ = 0;
};

}  // namespace parvo

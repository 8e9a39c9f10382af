#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "ports/dialog_controls.h"

namespace parvo::headless {

// The dialog's controls without a window: every log line and every control change goes
// to `out` (stdout by default) as one line, Browse answers with a path given up front, and
// the posted Update command waits in a flag for the event loop.
class HeadlessControls : public DialogControls {
  public:
    explicit HeadlessControls(std::string firmwarePath, std::FILE* out = stdout)
        : firmwarePath_(std::move(firmwarePath)), out_(out) {}

    void LogAppended(std::string_view line) override;
    void LogCleared() override;
    void ShowStatusPicture(Picture picture) override;
    void ShowProgress(int position) override;
    void EnableUpdateButton(bool enabled) override;
    void ShowUpdateButtonHint(std::string_view hint) override;
    void ShowFilePath(std::string_view path) override;
    // No window to close and no cursor: the run ends at its result anyway.
    void ShowUpdateUnderWay(bool) override {}
    void ShowMessageBox(std::string_view text) override;
    void PostUpdateCommand() override { updatePosted_ = true; }
    std::optional<std::string> ChooseFirmwareFile() override { return firmwarePath_; }
    void ShowAboutDialog() override;
    void ShowHelpDialog() override;
    void DefaultSysCommand(unsigned, long) override {}
    void DisableDiagnosticControls() override;
    void FitWindowToStatusArea() override {}
    void StartSupervisionTimer() override;
    void CloseDialog() override { closed_ = true; }

    // The posted Update command, taken once.
    bool TakePostedUpdate() { return std::exchange(updatePosted_, false); }
    bool buttonEnabled() const { return buttonEnabled_; }
    bool timerStarted() const { return timerStarted_; }
    bool closed() const { return closed_; }
    // The last PASS or FAIL picture shown since the last call, if any.
    std::optional<Picture> TakeResult() { return std::exchange(result_, std::nullopt); }

  private:
    void Print(const char* kind, std::string_view text);

    std::string firmwarePath_;
    std::FILE* out_;
    bool updatePosted_ = false;
    bool buttonEnabled_ = false;
    bool timerStarted_ = false;
    bool closed_ = false;
    std::optional<Picture> result_;
    Picture shownPicture_ = PICTURE_IDLE;
    std::optional<int> progress_;
};

}  // namespace parvo::headless

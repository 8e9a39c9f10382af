#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ports/dialog_controls.h"

namespace parvo::station {

// One stick's dialog controls, without a window: what the dialog shows is kept for the
// engine to turn into its row, a box is a text for the row instead of a wait for the
// operator, the posted Update waits in a flag for the engine's loop, and Browse answers
// with the station's firmware file.
class EngineControls : public DialogControls {
  public:
    explicit EngineControls(std::function<void(std::string_view)> logLine)
        : logLine_(std::move(logLine)) {}

    void LogAppended(std::string_view line) override { logLine_(line); }
    void LogCleared() override {}
    void ShowStatusPicture(Picture picture) override {
        if (picture != PICTURE_IDLE) {
            result_ = picture;
        }
    }
    void ShowProgress(int) override {}
    void EnableUpdateButton(bool enabled) override { buttonEnabled_ = enabled; }
    void ShowUpdateButtonHint(std::string_view) override {}
    void ShowFilePath(std::string_view) override {}
    void ShowUpdateUnderWay(bool) override {}
    void ShowMessageBox(std::string_view text) override { boxes_.emplace_back(text); }
    void PostUpdateCommand() override { posted_ = true; }
    std::optional<std::string> ChooseFirmwareFile() override { return firmware_; }
    void ShowAboutDialog() override {}
    void ShowHelpDialog() override {}
    void DefaultSysCommand(unsigned, long) override {}
    void DisableDiagnosticControls() override {}
    void FitWindowToStatusArea() override {}
    void StartSupervisionTimer() override { timerStarted_ = true; }
    void CloseDialog() override {}

    void SetFirmware(std::string path) { firmware_ = std::move(path); }
    bool TakePosted() { return std::exchange(posted_, false); }
    std::optional<Picture> TakeResult() { return std::exchange(result_, std::nullopt); }
    std::vector<std::string> TakeBoxes() { return std::exchange(boxes_, {}); }
    bool buttonEnabled() const { return buttonEnabled_; }
    bool timerStarted() const { return timerStarted_; }

  private:
    std::function<void(std::string_view)> logLine_;
    std::string firmware_;
    bool posted_ = false;
    bool buttonEnabled_ = false;
    bool timerStarted_ = false;
    std::optional<Picture> result_;
    std::vector<std::string> boxes_;
};

}  // namespace parvo::station

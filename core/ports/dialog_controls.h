#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parvo {

enum Picture : int {
    PICTURE_IDLE = 135,
    PICTURE_FAIL = 136,
    PICTURE_PASS = 137,
};

inline constexpr int kProgressMaximum = 7;  // positions above are shown full

// The main dialog's controls and boxes, as the core drives them. The core owns the
// values; a front end shows them. Every call comes from the GUI thread.
//
// Every string that crosses a port, here and in the other ports (paths, names, texts), is
// UTF-8; a platform converts at its own edge (Qt's QString::fromUtf8 and
// QFile::encodeName, Windows' wide-character calls).
class DialogControls {
  public:
    virtual ~DialogControls() = default;

    // Activity log: `line` already ends in "\r\n"; the view appends it and keeps the
    // last line in view, without rewriting what it shows.
    virtual void LogAppended(std::string_view line) = 0;
    virtual void LogCleared() = 0;

    virtual void ShowStatusPicture(Picture picture) = 0;
    virtual void ShowProgress(int position) = 0;
    virtual void EnableUpdateButton(bool enabled) = 0;
    // Why the Update F/W button is disabled (its tooltip); empty while it is enabled.
    virtual void ShowUpdateButtonHint(std::string_view hint) = 0;
    virtual void ShowFilePath(std::string_view path) = 0;
    // Whether an update is under way: from the press of Update F/W until its result,
    // through the stick's restart and the countdown after it. Closing the tool meanwhile
    // leaves the stick without its application firmware. Called when it changes.
    virtual void ShowUpdateUnderWay(bool underWay) = 0;

    // A modal box with an OK button. Its own loop may deliver timer ticks and device
    // changes to the dialog before it returns.
    virtual void ShowMessageBox(std::string_view text) = 0;

    // Queues the Update command (button 1005's click) to be dispatched after the
    // current handler, even while the button is disabled.
    virtual void PostUpdateCommand() = 0;

    // The Browse chooser; the chosen file's full path, or nothing when cancelled.
    virtual std::optional<std::string> ChooseFirmwareFile() = 0;

    virtual void ShowAboutDialog() = 0;
    virtual void ShowHelpDialog() = 0;
    virtual void DefaultSysCommand(unsigned id, long parameter) = 0;

    // End of a successful initialisation: TEST, Clear and the log disabled, the window
    // at the screen's top-left corner, sized to the file row, picture, button and bar.
    virtual void DisableDiagnosticControls() = 0;
    virtual void FitWindowToStatusArea() = 0;
    virtual void StartSupervisionTimer() = 0;

    // The cancel command: the dialog closes and the tool ends.
    virtual void CloseDialog() = 0;
};

}  // namespace parvo

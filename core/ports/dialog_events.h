#pragma once

#include <cstdint>

namespace parvo {

// System-menu commands a front end forwards to OnSysCommand: its own two items. Every
// other command is handed back through DialogControls::DefaultSysCommand.
inline constexpr unsigned kSysCommandAbout = 16;
inline constexpr unsigned kSysCommandHelp = 17;

// The supervision timer's id, as a front end passes it to OnTimer.
inline constexpr unsigned kSupervisionTimerId = 1;

// The dialog's events as a front end delivers them to the core: one at a time, on the
// GUI thread, each handler returning before the next starts (a modal box's own loop may
// deliver ticks and device changes meanwhile). The front end knows only this interface;
// the program that wires it gives it the core's dialog.
class DialogEvents {
  public:
    virtual ~DialogEvents() = default;

    // Once, before the window is shown; false ends the tool.
    virtual bool OnInitDialog() = 0;
    virtual void OnTimer(unsigned timerId) = 0;
    // `eventType` is one of the codes of ports/device_change.h, or any other code, which
    // the core hands on unhandled.
    virtual bool OnDeviceChange(unsigned eventType, std::uintptr_t eventData) = 0;
    virtual void OnBnClickedUpdate() = 0;
    virtual void OnBnClickedBrowse() = 0;
    virtual void OnBnClickedTest() = 0;
    virtual void OnBnClickedClear() = 0;
    virtual void OnSysCommand(unsigned id, long parameter) = 0;
    // The window's close button, Esc or the system menu's Close.
    virtual void OnCancel() = 0;
};

}  // namespace parvo

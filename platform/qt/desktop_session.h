#pragma once

#include <QtGlobal>

namespace parvo::qt {

// Qt ends the process inside QApplication's constructor when it cannot reach the display
// it was given, after its own lines, which end in the advice to reinstall the application:
// wrong for a display that is merely not there. Held from just before the constructor to
// just after it, this prints one line of the program's own instead,
// "<program> needs a desktop session to show its window: <what Qt found>", and ends with
// status 1. What Qt says during a start that succeeds is passed on once it has.
class DesktopSessionWatch {
  public:
    explicit DesktopSessionWatch(const char* program);
    ~DesktopSessionWatch() { End(); }
    DesktopSessionWatch(const DesktopSessionWatch&) = delete;
    DesktopSessionWatch& operator=(const DesktopSessionWatch&) = delete;

    // Stops holding Qt's lines and passes on those held.
    void End();

  private:
    QtMessageHandler previous_ = nullptr;
    bool ended_ = false;
};

}  // namespace parvo::qt

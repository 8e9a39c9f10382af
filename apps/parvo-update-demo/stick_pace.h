#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <string_view>

#include "ports/device_io.h"
#include "simulated_platform.h"

namespace parvo::qt::demo {

// The simulated stick at a real stick's pace, between the core and the simulated machine:
// each command takes about as long as on the stick (the GUI thread waits, as it does for
// a real one), and a restart keeps the stick off the bus for a while, so that the progress
// bar is seen moving and the restart is seen waited for.
class StickPace : public DeviceIo {
  public:
    struct Times {
        std::chrono::milliseconds erase{40};
        std::chrono::milliseconds program{60};  // a 64 KiB area
        std::chrono::milliseconds checksum{40};
        std::chrono::milliseconds other{3};  // identification, key selection, header reads
        std::chrono::milliseconds restart{1500};
    };

    // How long the stick takes over the vendor command of that name (command_names.h).
    static std::chrono::milliseconds TimeOf(const Times& times, std::string_view command);

    // `returned` is called when a restarted stick is back on the bus, to deliver the
    // machine's queued device changes.
    StickPace(sim::SimulatedPlatform& platform, Times times, std::function<void()> returned);

    // Called after every command has been answered (the demo saves frames from here).
    void SetAfterCommand(std::function<void()> after) { after_ = std::move(after); }

    OpenRefusalWords RefusalWords() const override { return platform_.RefusalWords(); }
    int Open(std::string_view path, OpenAccess access, OpenFailure& failure) override;
    TransportOutcome Submit(int id, const ScsiRequest& request) override;
    void Close(int id) override;

  private:
    sim::SimulatedPlatform& platform_;
    Times times_;
    std::function<void()> returned_;
    std::function<void()> after_;
    QObject timerOwner_;
};

}  // namespace parvo::qt::demo

#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ports/station_platform.h"
#include "ports/station_view.h"
#include "station/job_slots.h"
#include "station/stick_engine.h"

namespace parvo::station {

struct StationOptions {
    std::string firmwarePath;
    // The supervision timer of each stick's dialog; one second as the tool's.
    std::chrono::milliseconds tick{1000};
    int jobs = 0;             // updates under way at once; 0: no cap
    bool autoUpdate = false;  // update each stick as soon as it is checked
    Downgrades downgrades = Downgrades::Confirm;
    std::vector<std::string> onlyPorts;            // empty: every port
    std::map<std::string, std::string> portNames;  // the operator's names, by path
    // How long a stick that left after its result may take to come back, restarted into
    // its new code, and still be the same stick's visit.
    std::chrono::milliseconds restartGrace{30000};
};

// The whole station: one engine per USB port where a Parvo stick is or was, each running
// its own instance of the dialog's logic on its own thread, over adapters that show it only
// the disks under its port. Every public member returns at once: it queues what it asks
// for and the engines act on it on their own threads.
class Station : public StationCommands {
  public:
    Station(StationPlatform& platform, StationObserver& observer, StationOptions options);
    ~Station();  // stops every engine; an update under way is left where it is
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Starts the discovery thread, with a row for each named port.
    void Start();

    // A disk arrived or left (kDeviceArrival or kDeviceRemoveComplete) under `port`, or
    // somewhere not known when `port` is empty.
    void DeviceChanged(unsigned event, std::string_view port);

    void UpdateAllReady() override;
    void SetAutoUpdate(bool on) override;
    void Retry(std::string_view port) override;
    void ConfirmDowngrade(std::string_view port) override;
    void SetPortName(std::string_view port, std::string_view name) override;
    // Another firmware file: taken by every port whose stick is not under way now, and by
    // the others once their result stands.
    void SetFirmware(std::string_view path) override;

    // The rows as the engines last published them, in port order.
    std::vector<StickRow> Rows() const override;
    // Whether any update is under way now.
    bool AnyUnderWay() const override;

  private:
    struct Command {
        enum class Kind { DeviceChange, UpdateAll, Auto, Retry, Confirm, Name, Firmware };
        Command(Kind kind, unsigned event = 0, bool on = false, std::string port = {},
                std::string text = {})
            : kind(kind), event(event), on(on), port(std::move(port)), text(std::move(text)) {}
        Kind kind;
        unsigned event;
        bool on;
        std::string port;
        std::string text;
    };
    void Run();
    void Handle(const Command& command);
    void Discover();
    bool Wanted(const std::string& port) const;
    StickEngine* EngineAt(const std::string& port);
    StickEngine& EngineFor(const std::string& port);
    void Post(Command command);

    StationPlatform& platform_;
    StationObserver& observer_;
    StationOptions options_;
    JobSlots slots_;
    std::atomic<std::uint64_t> visits_{0};
    // The discovery thread's own: its listing of every disk, and the ports that had a stick.
    std::unique_ptr<DiskEnumerator> discovery_;
    std::vector<std::string> stickPorts_;
    bool listingFailed_ = false;

    mutable std::mutex mutex_;  // guards queue_, stopping_ and engines_'s map
    std::condition_variable wake_;
    std::deque<Command> queue_;
    bool stopping_ = false;
    std::map<std::string, std::unique_ptr<StickEngine>> engines_;  // by port
    std::thread thread_;
};

}  // namespace parvo::station

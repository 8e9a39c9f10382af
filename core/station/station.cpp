#include "station/station.h"

#include <algorithm>
#include <set>

#include "station/port_view.h"
#include "station/stick_engine.h"

namespace parvo::station {

namespace {

// Ticks between two listings that no event asked for.
constexpr int kDiscoveryTicks = 5;

// The hub a port hangs from: "1-1.3" hangs from "1-1"; a root-hub port such as "1-1" from
// its bus's root hub, "usb1".
std::string HubOf(const std::string& port) {
    const std::size_t dot = port.rfind('.');
    if (dot != std::string::npos) {
        return port.substr(0, dot);
    }
    const std::size_t dash = port.find('-');
    return "usb" + port.substr(0, dash);
}

}  // namespace

Station::Station(StationPlatform& platform, StationObserver& observer, StationOptions options)
    : platform_(platform),
      observer_(observer),
      options_(std::move(options)),
      slots_(options_.jobs) {}

Station::~Station() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
    // Each engine finishes the handler it is in and stops.
    std::map<std::string, std::unique_ptr<StickEngine>> engines;
    {
        std::lock_guard lock(mutex_);
        engines.swap(engines_);
    }
    engines.clear();
}

void Station::Start() {
    thread_ = std::thread([this] { Run(); });
}

void Station::Post(Command command) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(command));
    }
    wake_.notify_one();
}

void Station::DeviceChanged(unsigned event, std::string_view port) {
    Post({Command::Kind::DeviceChange, event, false, std::string(port)});
}
void Station::UpdateAllReady() {
    Post({Command::Kind::UpdateAll});
}
void Station::SetAutoUpdate(bool on) {
    Post({Command::Kind::Auto, 0, on});
}
void Station::Retry(std::string_view port) {
    Post({Command::Kind::Retry, 0, false, std::string(port)});
}
void Station::ConfirmDowngrade(std::string_view port) {
    Post({Command::Kind::Confirm, 0, false, std::string(port)});
}
void Station::SetPortName(std::string_view port, std::string_view name) {
    Post({Command::Kind::Name, 0, false, std::string(port), std::string(name)});
}
void Station::SetFirmware(std::string_view path) {
    Post({Command::Kind::Firmware, 0, false, {}, std::string(path)});
}

std::vector<StickRow> Station::Rows() const {
    std::vector<StickRow> rows;
    std::lock_guard lock(mutex_);
    for (const auto& [port, engine] : engines_) {
        rows.push_back(engine->Row());
    }
    return rows;
}

bool Station::AnyUnderWay() const {
    const std::vector<StickRow> rows = Rows();
    return std::any_of(rows.begin(), rows.end(), [](const StickRow& row) { return row.underWay; });
}

void Station::Run() {
    discovery_ = std::move(platform_.MakeEngineAdapters().disks);
    // A row for every port the operator named or asked for, whether a stick is there yet.
    for (const auto& [port, name] : options_.portNames) {
        if (Wanted(port)) {
            EngineFor(port);
        }
    }
    for (const std::string& port : options_.onlyPorts) {
        EngineFor(port);
    }
    Discover();
    auto next = std::chrono::steady_clock::now() + kDiscoveryTicks * options_.tick;
    for (;;) {
        std::deque<Command> commands;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, next, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                break;
            }
            commands.swap(queue_);
        }
        // An event at a port whose engine is running goes to it at once; one listing then
        // serves every event of the batch, and comes before the events at ports it may
        // give an engine. Four sticks restarting at once send their events together.
        bool listed = false;
        for (const Command& command : commands) {
            if (command.kind == Command::Kind::DeviceChange && !listed &&
                (command.port.empty() || EngineAt(command.port) == nullptr)) {
                Discover();
                listed = true;
            }
            Handle(command);
        }
        const bool anyChange = std::any_of(
            commands.begin(), commands.end(),
            [](const Command& command) { return command.kind == Command::Kind::DeviceChange; });
        // Events with their ports drive the discovery; a listing now and then also finds a
        // stick whose arrival no event told of (no udev, or an event lost).
        if ((anyChange && !listed) || std::chrono::steady_clock::now() >= next) {
            next = std::chrono::steady_clock::now() + kDiscoveryTicks * options_.tick;
            Discover();
        }
    }
    discovery_.reset();
}

void Station::Handle(const Command& command) {
    using Kind = Command::Kind;
    switch (command.kind) {
        case Kind::DeviceChange:
            if (!command.port.empty()) {
                if (StickEngine* engine = EngineAt(command.port)) {
                    engine->DeviceChanged(command.event);
                }
            } else {
                // Nobody knows where it happened: every port looks.
                std::lock_guard lock(mutex_);
                for (auto& [port, engine] : engines_) {
                    engine->DeviceChanged(command.event);
                }
            }
            break;
        case Kind::UpdateAll: {
            std::lock_guard lock(mutex_);
            for (auto& [port, engine] : engines_) {
                engine->UpdateIfReady();
            }
            break;
        }
        case Kind::Auto: {
            options_.autoUpdate = command.on;
            std::lock_guard lock(mutex_);
            for (auto& [port, engine] : engines_) {
                engine->SetAutoUpdate(command.on);
            }
            break;
        }
        case Kind::Retry:
            if (StickEngine* engine = EngineAt(command.port)) {
                engine->Retry();
            }
            break;
        case Kind::Confirm:
            if (StickEngine* engine = EngineAt(command.port)) {
                engine->ConfirmDowngrade();
            }
            break;
        case Kind::Name:
            options_.portNames[command.port] = command.text;
            if (StickEngine* engine = EngineAt(command.port)) {
                engine->SetName(command.text);
            }
            break;
        case Kind::Firmware: {
            options_.firmwarePath = command.text;
            std::lock_guard lock(mutex_);
            for (auto& [port, engine] : engines_) {
                engine->SetFirmware(command.text);
            }
            break;
        }
    }
}

void Station::Discover() {
    std::vector<DiskRecord> disks;
    if (!discovery_ || !discovery_->EnumerateDisks(disks)) {
        if (!listingFailed_) {
            listingFailed_ = true;
            observer_.StationNote("the machine's disks could not be listed: no stick is found");
        }
        return;
    }
    listingFailed_ = false;
    std::vector<std::string> ports;
    for (const DiskRecord& record : disks) {
        StickIdentity stick;
        if (!record.portPath.empty() && IdentifyStick(record, stick) && Wanted(record.portPath)) {
            ports.push_back(record.portPath);
            EngineFor(record.portPath);
        }
    }
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());

    // A hub whose every stick left in one listing reset or lost its power: one event for
    // the hub, which each row follows through by its own port, not several failures.
    // Sticks told to restart leave on purpose: all of a hub's doing so after "Update all" is
    // no reset.
    std::map<std::string, std::pair<int, int>> hubs;  // sticks before, sticks gone
    for (const std::string& port : stickPorts_) {
        if (const StickEngine* engine = EngineAt(port); engine != nullptr && engine->Restarting()) {
            continue;
        }
        auto& [before, gone] = hubs[HubOf(port)];
        ++before;
        if (!std::binary_search(ports.begin(), ports.end(), port)) {
            ++gone;
        }
    }
    for (const auto& [hub, counts] : hubs) {
        if (counts.first >= 2 && counts.second == counts.first) {
            observer_.StationNote("hub " + hub + " dropped all its " +
                                  std::to_string(counts.first) +
                                  " sticks at once (a reset or a power dip): each row waits "
                                  "for its own stick at its port");
        }
    }
    stickPorts_ = std::move(ports);
}

bool Station::Wanted(const std::string& port) const {
    return options_.onlyPorts.empty() ||
           std::find(options_.onlyPorts.begin(), options_.onlyPorts.end(), port) !=
               options_.onlyPorts.end();
}

StickEngine* Station::EngineAt(const std::string& port) {
    std::lock_guard lock(mutex_);
    const auto found = engines_.find(port);
    return found == engines_.end() ? nullptr : found->second.get();
}

StickEngine& Station::EngineFor(const std::string& port) {
    std::lock_guard lock(mutex_);
    auto& engine = engines_[port];
    if (!engine) {
        EngineSettings settings;
        settings.tick = options_.tick;
        settings.autoUpdate = options_.autoUpdate;
        settings.downgrades = options_.downgrades;
        settings.firmware = options_.firmwarePath;
        settings.restartGrace = options_.restartGrace;
        if (const auto name = options_.portNames.find(port); name != options_.portNames.end()) {
            settings.name = name->second;
        }
        engine = std::make_unique<StickEngine>(port, platform_, observer_, slots_, visits_,
                                               std::move(settings));
        engine->Start();
    }
    return *engine;
}

}  // namespace parvo::station

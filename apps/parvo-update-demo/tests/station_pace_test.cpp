#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench_faults.h"
#include "embedded_resource_store.h"
#include "parvo_images.h"
#include "posix_file_system.h"
#include "simulated_station.h"
#include "simulated_station_platform.h"
#include "station/station.h"
#include "station_bench_actions.h"
#include "station_pace.h"

namespace parvo::qt::demo {
namespace {

using namespace std::chrono_literals;
constexpr char kPort[] = "1-1.1";

// The rows as the engines last told them.
class Rows : public StationObserver {
  public:
    void RowChanged(const StickRow& row, unsigned) override {
        std::lock_guard lock(mutex_);
        rows_[row.port] = row;
        changed_.notify_all();
    }
    void StationNote(std::string_view) override {}

    // The port's row once `done` holds for it; fails the test after a while.
    StickRow WaitFor(const std::function<bool(const StickRow&)>& done) {
        std::unique_lock lock(mutex_);
        const bool met = changed_.wait_for(lock, 30s, [&] {
            const auto row = rows_.find(kPort);
            return row != rows_.end() && done(row->second);
        });
        EXPECT_TRUE(met) << "the row never got there";
        return rows_[kPort];
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, StickRow> rows_;
};

bool Ended(const StickRow& row) {
    return row.result == Result::Fail || (row.result == Result::Pass && !row.ef64After.empty());
}

std::string FirmwareFile() {
    const std::string path = ::testing::TempDir() + "demo-station-100.2.binx";
    const std::vector<std::uint8_t> bytes =
        sim::MakeBinx({{100, 2, 0, 0}, {1, 0, 0, 0}, "PARVO FLASH FW"});
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

// One stick on hub 1-1 updated by a station as soon as it is checked, with the bench's
// hands on it; paced or not. The pace's returns wait in `returns_` until the test runs them.
class StationBenchTest : public ::testing::Test {
  protected:
    void Start(bool paced) {
        PrepareBenchStick(sticks_.platform(sticks_.AddStick(kPort)).stick(), 1);
        if (paced) {
            // Short times: the pace's sleeps are not what is tested here.
            pace_.emplace(simulated_, sticks_, StickPace::Times{1ms, 1ms, 1ms, 0ms, 1500ms},
                          [this](std::chrono::milliseconds after, std::function<void()> then) {
                              std::lock_guard lock(mutex_);
                              returns_.push_back({after, std::move(then)});
                          });
        }
        bench_.emplace(sticks_, pace_ ? &*pace_ : nullptr, [this](const std::string& port) {
            station_->DeviceChanged(kDeviceArrival, port);
        });
        sticks_.TakeDeviceEvents();
        station::StationOptions options;
        options.firmwarePath = FirmwareFile();
        options.tick = 20ms;
        options.restartGrace = 5s;
        options.autoUpdate = true;
        StationPlatform& platform = pace_ ? static_cast<StationPlatform&>(*pace_)
                                          : static_cast<StationPlatform&>(simulated_);
        station_ = std::make_unique<station::Station>(platform, rows_, options);
        sticks_.SetEventCallback([this] {
            for (const auto& [event, port] : sticks_.TakeDeviceEvents()) {
                station_->DeviceChanged(event, port);
            }
        });
        station_->Start();
    }

    void TearDown() override {
        station_.reset();
        EXPECT_EQ(sticks_.Violations(), std::vector<std::string>{});
    }

    // Waits for the pace's next return and takes it, not yet run.
    std::function<void()> NextReturn() {
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < limit) {
            {
                std::lock_guard lock(mutex_);
                if (!returns_.empty()) {
                    auto [after, then] = std::move(returns_.front());
                    returns_.pop_front();
                    EXPECT_EQ(after, 1500ms) << "a restart takes a real stick's time";
                    ++taken_;
                    return then;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "no restart was paced";
        return [] {};
    }

    bool Plugged() {
        bool plugged = false;
        sticks_.WithStick(kPort, [&](sim::SimulatedPlatform& p) { plugged = p.StickPlugged(); });
        return plugged;
    }

    sim::SimulatedStation sticks_;
    EmbeddedResourceStore resources_{parvo_images_table()};
    station_app::SimulatedStationPlatform simulated_{
        sticks_, resources_, [] { return std::make_unique<PosixFileSystem>(); }};
    std::optional<PacedStationPlatform> pace_;
    std::optional<StationBench> bench_;
    Rows rows_;
    std::unique_ptr<station::Station> station_;
    std::mutex mutex_;
    std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> returns_;
    int taken_ = 0;
};

// Each restart keeps the stick off the bus until its pace brings it back, as a real stick
// takes its time to come back: into its loader, and into its new code.
TEST_F(StationBenchTest, PacedStickStaysAwayThroughEachRestartUntilItsTimeHasCome) {
    Start(true);
    const auto intoLoader = NextReturn();
    EXPECT_FALSE(Plugged());
    EXPECT_TRUE(pace_->Returning(kPort));
    // Many ticks later it is still away, and the row waits for it without a result.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(Plugged());
    EXPECT_EQ(rows_.WaitFor([](const StickRow&) { return true; }).result, Result::None);

    intoLoader();
    EXPECT_TRUE(Plugged());
    EXPECT_FALSE(pace_->Returning(kPort));
    NextReturn()();  // into the new code
    const StickRow row = rows_.WaitFor(Ended);
    EXPECT_EQ(row.result, Result::Pass) << row.reason;
    EXPECT_EQ(row.ef64After, "100.2.0.0");
    EXPECT_EQ(taken_, 2);
}

// A stick the bench pulls while it restarts stays out when its time comes; plugged back,
// its update goes on where it was.
TEST_F(StationBenchTest, StickPulledWhileRestartingStaysOutUntilPluggedBack) {
    Start(true);
    const auto intoLoader = NextReturn();
    const BenchPortState restarting = bench_->State(kPort);
    EXPECT_TRUE(restarting.restarting);
    EXPECT_FALSE(restarting.plugged);

    bench_->PullNow(kPort);
    EXPECT_FALSE(bench_->State(kPort).restarting);
    intoLoader();
    EXPECT_FALSE(Plugged()) << "the pace brought back a stick the bench had pulled";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(rows_.WaitFor([](const StickRow&) { return true; }).result, Result::None);

    bench_->Plug(kPort);
    NextReturn()();
    const StickRow row = rows_.WaitFor(Ended);
    EXPECT_EQ(row.result, Result::Pass) << row.reason;
    EXPECT_EQ(row.runs, 1);
}

// "Pull while programming" waits for the next programming of EF64, after those already
// sent to the port; a fresh stick put in keeps it, is a new stick's visit and is pulled in
// the middle of its update, which goes on once plugged back.
TEST_F(StationBenchTest, PullWhileProgrammingMeetsTheNextStickOnThePort) {
    Start(false);
    const StickRow first = rows_.WaitFor(Ended);
    ASSERT_EQ(first.result, Result::Pass) << first.reason;

    bench_->PullWhileProgramming(kPort);
    const BenchPortState armed = bench_->State(kPort);
    ASSERT_EQ(armed.armed.size(), 1u);
    EXPECT_EQ(armed.armed[0].text, "PROGRAM_EF64_MAIN, sending #2: stick pulled out");

    // Swapped as a hand does it: the port is seen empty in between.
    bench_->PullNow(kPort);
    rows_.WaitFor([](const StickRow& row) { return !row.present; });
    bench_->FreshStick(kPort, 1);
    const StickRow removed =
        rows_.WaitFor([](const StickRow& row) { return row.phase == Phase::Removed; });
    EXPECT_EQ(removed.serial, "PARVO1000001");
    EXPECT_NE(removed.visit, first.visit);
    EXPECT_EQ(removed.status, "removed while programming: plug it back into the same port");
    EXPECT_FALSE(bench_->State(kPort).plugged);

    bench_->Plug(kPort);
    const StickRow row = rows_.WaitFor(Ended);
    EXPECT_EQ(row.result, Result::Pass) << row.reason;
    EXPECT_EQ(row.serial, "PARVO1000001");
    EXPECT_EQ(row.runs, 1);
    EXPECT_TRUE(bench_->State(kPort).armed.empty());
}

}  // namespace
}  // namespace parvo::qt::demo

#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "binx_maker.h"
#include "command_names.h"
#include "embedded_resource_store.h"
#include "parvo_images.h"
#include "posix_file_system.h"
#include "simulated_station.h"
#include "simulated_station_platform.h"
#include "station/station.h"

namespace parvo::station_app::test {

// Every row change as the station told it, from whichever engine thread.
class RecordingObserver : public StationObserver {
  public:
    struct Told {
        StickRow row;
        unsigned changes;
    };
    void RowChanged(const StickRow& row, unsigned changes) override {
        std::lock_guard lock(mutex_);
        rows_[row.port] = row;
        told_.push_back({row, changes});
        int underWay = 0;
        for (const auto& [port, each] : rows_) {
            underWay += each.underWay && each.phase != Phase::Removed ? 1 : 0;
        }
        maxUnderWay_ = std::max(maxUnderWay_, underWay);
        changed_.notify_all();
    }
    void StationNote(std::string_view text) override {
        std::lock_guard lock(mutex_);
        notes_.emplace_back(text);
        changed_.notify_all();
    }

    // Waits until `done` holds for the rows by port; false after `limit`.
    bool WaitFor(const std::function<bool(const std::map<std::string, StickRow>&)>& done,
                 std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(rows_); });
    }
    std::map<std::string, StickRow> Rows() {
        std::lock_guard lock(mutex_);
        return rows_;
    }
    std::vector<Told> History() {
        std::lock_guard lock(mutex_);
        return told_;
    }
    std::vector<std::string> Notes() {
        std::lock_guard lock(mutex_);
        return notes_;
    }
    int MaxUnderWay() {
        std::lock_guard lock(mutex_);
        return maxUnderWay_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, StickRow> rows_;
    std::vector<Told> told_;
    std::vector<std::string> notes_;
    int maxUnderWay_ = 0;
};

// A firmware file of the given version, written once per version for the whole run.
inline std::string FirmwareFile(sim::Quad version) {
    const std::string path = ::testing::TempDir() + "station-" + std::to_string(version[0]) + "." +
                             std::to_string(version[1]) + ".binx";
    const std::vector<std::uint8_t> bytes =
        sim::MakeBinx({version, {1, 0, 0, 0}, "PARVO FLASH FW"});
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A stick as a field stick comes: application code, EF64 at 100.<minor>.0.0, OTA code in
// EF32_0.
inline void PrepareStick(sim::SimulatedPlatform& platform, std::uint8_t minor = 1) {
    platform.stick().SetEf64Firmware({{100, minor, 0, 0}, {1, 0, 0, 0}, "PARVO FLASH FW"});
    platform.stick().SetEf32Firmware(sim::StandInOtaSpec());
}

// The simulated sticks, the station's platform over them, and their device changes
// delivered to the station as udev's would be.
class StationFixture : public ::testing::Test {
  protected:
    void TearDown() override {
        station_.reset();
        EXPECT_EQ(sticks_.Violations(), std::vector<std::string>{});
        EXPECT_EQ(sticks_.OpenHandles(), 0);
    }

    std::string AddStick(std::string port = {}, std::uint8_t minor = 1, std::string serial = {}) {
        const std::string added =
            sticks_.AddStick(std::move(port), sim::StickCode::Application, std::move(serial));
        PrepareStick(sticks_.platform(added), minor);
        return added;
    }

    void StartStation(station::StationOptions options) {
        if (options.firmwarePath.empty()) {
            options.firmwarePath = FirmwareFile({100, 2, 0, 0});
        }
        options.tick = std::chrono::milliseconds(20);
        options.restartGrace = std::chrono::seconds(5);
        sticks_.TakeDeviceEvents();  // the setup's own plugging is no news
        station_ = std::make_unique<station::Station>(
            platform_, front_ != nullptr ? *front_ : observer_, options);
        // The station itself, not the pointer that owns it: the pointer is empty while the
        // station's destructor stops the engines whose sticks may still report.
        sticks_.SetEventCallback([this, station = station_.get()] {
            for (const auto& [event, port] : sticks_.TakeDeviceEvents()) {
                station->DeviceChanged(event, port);
            }
        });
        station_->Start();
    }

    // Waits until every port named has a result, and returns the rows.
    std::map<std::string, StickRow> WaitForResults(const std::vector<std::string>& ports) {
        const bool done = observer_.WaitFor([&](const auto& rows) {
            for (const std::string& port : ports) {
                const auto row = rows.find(port);
                if (row == rows.end() || row->second.result == Result::None) {
                    return false;
                }
            }
            return true;
        });
        EXPECT_TRUE(done) << "not every port reached a result";
        return observer_.Rows();
    }

    // The names of the vendor commands that reached the stick on `port`.
    std::vector<std::string> Commands(const std::string& port) {
        std::vector<std::string> names;
        sticks_.WithStick(port, [&](sim::SimulatedPlatform& platform) {
            for (const auto& entry : platform.transcript()) {
                names.push_back(sim::CommandNameOfRequest(entry.cdb, entry.length,
                                                          sim::StickCode::Application));
            }
        });
        return names;
    }

    sim::SimulatedStation sticks_;
    EmbeddedResourceStore resources_{parvo_images_table()};
    SimulatedStationPlatform platform_{sticks_, resources_,
                                       [] { return std::make_unique<PosixFileSystem>(); }};
    RecordingObserver observer_;
    // What the station tells, when not the observer itself: an observer in front of it.
    StationObserver* front_ = nullptr;
    std::unique_ptr<station::Station> station_;
};

}  // namespace parvo::station_app::test

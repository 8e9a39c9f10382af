/*
 * Exercises SimulatedStation, which holds several simulated sticks, each on a USB-style port path,
 * through the disk enumerators and device I/O views it makes. The helpers below list disks, look
 * up the interface path of one port, and submit a parsed block of bytes. The station also keeps
 * state that each test reads back: device events waiting to be taken, violations, a count of open
 * handles, and an event callback fired when events are recorded. The tests cover port ordering,
 * routing of paths and ids, hub drop and restore, isolation of a slow stick, and a multi-threaded
 * update of several sticks at once.
 */
#include "simulated_station.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "device/device_handle.h"
#include "embedded_resource_store.h"
#include "expected_runs.h"
#include "fake_platform.h"
#include "firmware/embedded_images.h"
#include "parvo_images.h"
#include "programming/sequences.h"
#include "stick_exchange.h"

namespace parvo::sim::test {
namespace {

using Strings = std::vector<std::string>;
using Events = std::vector<SimulatedStation::DeviceEvent>;

// Lists once and marks the test failed, without stopping it, when listing fails; the vector comes
// back in whatever state the enumerator left it.
std::vector<DiskRecord> Disks(DiskEnumerator& enumerator) {
    std::vector<DiskRecord> disks;
    EXPECT_TRUE(enumerator.EnumerateDisks(disks));
    return disks;
}

// The interface path of the disk on `port`, or empty.
std::string PathAt(DiskEnumerator& enumerator, const std::string& port) {
    // Each call takes a fresh listing and returns the first disk whose port matches. The empty
    // result is then refused by Open, which is how several tests see a port that is gone.
    for (const DiskRecord& disk : Disks(enumerator)) {
        if (disk.portPath == port) {
            return disk.interfacePath;
        }
    }
    return {};
}

// Only the block and the direction are set on the request; every other field keeps its default.
// The whole outcome is returned so callers can check either completed or category.
TransportOutcome Send(DeviceIo& devices, int id, const char* block,
                      DataDirection direction = DATA_IN) {
    const std::vector<std::uint8_t> bytes = Block(block);
    ScsiRequest request;
    request.cdb = bytes;
    request.direction = direction;
    return devices.Submit(id, request);
}

// The eleven-byte execute block. Under application code it makes the stick restart, so on a
// station it yields a removal followed by an arrival for that port.
constexpr const char* kExecute = "FF A0 02 00 00 00 00 00 00 00 00";

// The ports in the order a person reads them, each disk after its port with paths of its
// own, whatever order they were added in; sticks of one batch share their serial.
TEST(SimulatedStation, ListsEveryPortsDisksInPortOrder) {
    // Ports sort by number, segment by segment: "1-2" comes before "1-10", and "1-1" before
    // "1-1.3". AddStick with no port returned "1-1" here.
    SimulatedStation station;
    station.AddStick("1-10");
    station.AddStick("1-2", StickCode::Ota);
    station.AddStick("2-1", StickCode::Application, "BATCH7");
    station.AddStick("1-1.3", StickCode::Application, "BATCH7");
    EXPECT_EQ(station.AddStick(), "1-1");
    EXPECT_EQ(station.Ports(), (Strings{"1-1", "1-1.3", "1-2", "1-10", "2-1"}));
    // A port that is already taken, or one containing '/', is refused with invalid_argument.
    EXPECT_THROW(station.AddStick("1-2"), std::invalid_argument);
    EXPECT_THROW(station.AddStick("1-3/disk"), std::invalid_argument);

    const auto enumerator = station.MakeDiskEnumerator();
    const std::vector<DiskRecord> disks = Disks(*enumerator);
    Strings seen;
    for (const DiskRecord& disk : disks) {
        seen.push_back(disk.portPath + " " + disk.interfacePath + " " + disk.parentInstanceId);
    }
    // Default serials count every stick added, whatever its code or batch. "1-10" was added first
    // and gets ...0001; "1-1" was added fifth and gets ...0005, because the OTA stick and the two
    // batch sticks still advanced the count.
    EXPECT_EQ(seen, (Strings{"1-1 /sim/1-1/disk1 USB\\VID_0A81&PID_5001\\PARVO0000005",
                             "1-1.3 /sim/1-1.3/disk1 USB\\VID_0A81&PID_5001\\BATCH7",
                             "1-2 /sim/1-2/disk1 USB\\VID_0A81&PID_5001\\00000000EF320002",
                             "1-10 /sim/1-10/disk1 USB\\VID_0A81&PID_5001\\PARVO0000001",
                             "2-1 /sim/2-1/disk1 USB\\VID_0A81&PID_5001\\BATCH7"}));

    // One port that cannot list its disks fails the whole listing, as the machine's would.
    station.WithStick("1-2", [](SimulatedPlatform& p) { p.SetEnumerationFails(true); });
    // Starting from a full vector shows that a failed listing empties it instead of leaving stale
    // entries behind.
    std::vector<DiskRecord> none = disks;
    EXPECT_FALSE(enumerator->EnumerateDisks(none));
    EXPECT_TRUE(none.empty());
}

// A path reaches the stick on its port and no other, even among identical sticks; an id
// stays with the stick it was opened on; what names no stick is refused or recorded.
TEST(SimulatedStation, RoutesEachPathAndIdToItsOwnStick) {
    SimulatedStation station;
    // Both sticks share a serial, so their parent instance ids match and routing can only go by
    // the port in the path.
    station.AddStick("1-1", StickCode::Application, "SAME");
    station.AddStick("1-2", StickCode::Application, "SAME");
    const auto enumerator = station.MakeDiskEnumerator();
    const auto devices = station.MakeDeviceIo();
    const auto other = station.MakeDeviceIo();
    const std::string first = PathAt(*enumerator, "1-1");
    const std::string second = PathAt(*enumerator, "1-2");

    OpenFailure failure;
    // A Claim through one view makes a Query through a second view fail as Busy, so a claim is
    // exclusive across every view of the station.
    const int a = devices->Open(second, OpenAccess::Claim, failure);
    ASSERT_NE(a, kInvalidDeviceId);
    EXPECT_EQ(other->Open(second, OpenAccess::Query, failure), kInvalidDeviceId);
    EXPECT_EQ(failure.error, OpenError::Busy);
    const int b = other->Open(first, OpenAccess::Query, failure);
    ASSERT_NE(b, kInvalidDeviceId);
    // Ids are distinct across views made by the same station.
    EXPECT_NE(a, b);
    EXPECT_EQ(station.OpenHandles(), 2);

    // The execute restarts the stick on 1-2 into OTA code. That gives one transcript entry there
    // and the remove/arrival pair, while 1-1 is untouched.
    EXPECT_TRUE(Send(*devices, a, kExecute).completed);
    devices->Close(a);
    EXPECT_EQ(station.TakeDeviceEvents(),
              (Events{{kDeviceRemoveComplete, "1-2"}, {kDeviceArrival, "1-2"}}));
    station.WithStick("1-1", [](SimulatedPlatform& p) {
        EXPECT_EQ(p.stick().code(), StickCode::Application);
        EXPECT_TRUE(p.transcript().empty());
    });
    station.WithStick("1-2", [](SimulatedPlatform& p) {
        EXPECT_EQ(p.stick().code(), StickCode::Ota);
        EXPECT_EQ(p.transcript().size(), 1u);
    });

    // The old path of 1-2 is refused because the restart gave that stick a new path. The others
    // name an unknown port, a path without a disk, and a path outside the simulation.
    for (const std::string& path : {second, std::string("/sim/9-9/disk1"), std::string("/sim/1-1"),
                                    std::string("/dev/sdb")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(devices->Open(path, OpenAccess::Query, failure), kInvalidDeviceId);
        EXPECT_EQ(failure.error, OpenError::NotFound);
    }
    // A view knows only its own ids.
    EXPECT_EQ(Send(*devices, b, kExecute).category, TransportCategory::NotSent);
    devices->Close(b);
    other->Close(b);
    EXPECT_EQ(station.OpenHandles(), 0);
    EXPECT_EQ(station.Violations(),
              (Strings{"request on closed or unknown id " + std::to_string(b),
                       "close of closed or unknown id " + std::to_string(b)}));
}

// A hub's reset takes every stick under it at once, and brings back the same sticks, each
// at its own port under a new path; a port that only begins like the hub's is not on it,
// and a stick pulled before the reset stays away.
TEST(SimulatedStation, HubResetDropsAndRestoresTheSticksUnderIt) {
    SimulatedStation station;
    for (const char* port : {"1-1.1", "1-1.2", "1-1.3", "1-1.4.1", "1-10", "1-2"}) {
        station.AddStick(port);
    }
    std::atomic<int> calls{0};
    // The callback counts notifications; the unplug below costs exactly one.
    station.SetEventCallback([&] { ++calls; });
    station.WithStick("1-1.2", [](SimulatedPlatform& p) { p.UnplugStick(); });
    EXPECT_EQ(calls, 1);
    const auto enumerator = station.MakeDiskEnumerator();
    const std::vector<DiskRecord> before = Disks(*enumerator);
    // Drains the unplug event so that the comparisons below see only hub events.
    station.TakeDeviceEvents();

    // The dropped ports come back in port order. "1-1.2" was already unplugged, and "1-10" and
    // "1-2" only begin with "1-1" without lying under that hub. The whole drop fires the callback
    // once, which takes calls to 2.
    EXPECT_EQ(station.DropHub("1-1"), (Strings{"1-1.1", "1-1.3", "1-1.4.1"}));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(station.TakeDeviceEvents(), (Events{{kDeviceRemoveComplete, "1-1.1"},
                                                  {kDeviceRemoveComplete, "1-1.3"},
                                                  {kDeviceRemoveComplete, "1-1.4.1"}}));
    Strings present;
    for (const DiskRecord& disk : Disks(*enumerator)) {
        present.push_back(disk.portPath);
    }
    EXPECT_EQ(present, (Strings{"1-2", "1-10"}));

    EXPECT_EQ(station.RestoreHub("1-1"), (Strings{"1-1.1", "1-1.3", "1-1.4.1"}));
    EXPECT_EQ(station.TakeDeviceEvents(), (Events{{kDeviceArrival, "1-1.1"},
                                                  {kDeviceArrival, "1-1.3"},
                                                  {kDeviceArrival, "1-1.4.1"}}));
    // A second restore finds nothing dropped and returns an empty list.
    EXPECT_EQ(station.RestoreHub("1-1"), Strings{});
    const std::vector<DiskRecord> after = Disks(*enumerator);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].portPath, before[i].portPath);
        EXPECT_EQ(after[i].parentInstanceId, before[i].parentInstanceId);
        // Restored sticks keep their port and instance id but get a new interface path; sticks
        // outside the hub keep their path.
        const bool reset = after[i].portPath.starts_with("1-1.");
        EXPECT_EQ(after[i].interfacePath != before[i].interfacePath, reset) << after[i].portPath;
    }

    // Silently, as a hub whose driver tells nobody: no events, no call beyond the three
    // above.
    station.DropHub("1-1", false);
    station.RestoreHub("1-1", false);
    EXPECT_EQ(station.TakeDeviceEvents(), Events{});
    EXPECT_EQ(calls, 3);
}

// A stick that takes its time holds up neither another stick's requests nor a listing.
TEST(SimulatedStation, ASlowStickHoldsUpNoOtherStick) {
    // The test uses ports 1-1 and 1-2 without adding them, so constructing with 2 leaves two
    // sticks on those ports.
    SimulatedStation station(2);
    // Every request to 1-1 now waits two seconds.
    station.platform("1-1").SetLatency(std::chrono::seconds(2));
    const auto enumerator = station.MakeDiskEnumerator();
    const auto slowDevices = station.MakeDeviceIo();
    const auto devices = station.MakeDeviceIo();
    OpenFailure failure;
    const int slow = slowDevices->Open(PathAt(*enumerator, "1-1"), OpenAccess::Query, failure);
    const int fast = devices->Open(PathAt(*enumerator, "1-2"), OpenAccess::Query, failure);
    ASSERT_NE(slow, kInvalidDeviceId);
    ASSERT_NE(fast, kInvalidDeviceId);

    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::thread waiting([&] {
        started = true;
        Send(*slowDevices, slow, "FF A0 05 0…");
        done = true;
    });
    // Spinning until the thread starts and then sleeping 50 ms lets the slow request get under way
    // first. Everything that follows must finish while that request is still waiting, which `done`
    // staying false confirms.
    while (!started) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Disks(*enumerator).size(), 2u);
    EXPECT_TRUE(Send(*devices, fast, "FF A0 05 0…").completed);
    // Shows that inspecting the slow stick is not blocked by its own pending request.
    station.WithStick("1-1", [](SimulatedPlatform& p) { EXPECT_TRUE(p.StickPlugged()); });
    EXPECT_FALSE(done) << "the other stick waited for the slow one";
    waiting.join();
    slowDevices->Close(slow);
    devices->Close(fast);
}

// Updates on every stick at once, each on its own thread over its own views, while a
// discovery thread lists the disks and takes the events the callback announces: each
// stick ends with the new firmware, and each port hears its own restart, in order.
TEST(SimulatedStation, UpdatesManySticksAtOnce) {
    // The test is skipped when the build embeds the product images, since per the message their
    // keys do not match the simulated stick's.
    if (!PARVO_STAND_IN_IMAGES) {
        GTEST_SKIP() << "product images are embedded; their keys are not the simulated stick's";
    }
    constexpr int kSticks = 4;
    SimulatedStation station;
    Strings ports;
    for (int i = 1; i <= kSticks; ++i) {
        // Four OTA sticks under hub 1-1. A small latency lets the threads interleave their
        // requests.
        ports.push_back(station.AddStick("1-1." + std::to_string(i), StickCode::Ota));
        station.platform(ports.back()).SetLatency(std::chrono::microseconds(50));
    }
    std::mutex heardMutex;
    std::condition_variable heardChanged;
    std::map<std::string, std::vector<unsigned>> heard;
    std::atomic<bool> finished{false};
    int wakes = 0;
    // The callback only counts and wakes the discovery thread; events are taken by that thread,
    // not here.
    station.SetEventCallback([&] {
        std::lock_guard lock(heardMutex);
        ++wakes;
        heardChanged.notify_all();
    });
    std::thread discovery([&] {
        const auto enumerator = station.MakeDiskEnumerator();
        std::vector<DiskRecord> disks;
        while (!finished) {
            EXPECT_TRUE(enumerator->EnumerateDisks(disks));
            EXPECT_LE(disks.size(), static_cast<std::size_t>(kSticks));
            std::unique_lock lock(heardMutex);
            // The 1 ms bound makes the loop recheck `finished` and take events even when no
            // notification arrives.
            heardChanged.wait_for(lock, std::chrono::milliseconds(1));
            lock.unlock();
            // Events are taken with the lock released, and the lock is taken again only to record
            // each one.
            for (const auto& [event, port] : station.TakeDeviceEvents()) {
                std::lock_guard again(heardMutex);
                heard[port].push_back(event);
            }
        }
    });

    const std::vector<std::uint8_t> binx = MakeBinx({{100, 2, 0, 0}, {1, 0, 0, 0}, "NEW FW"});
    std::vector<std::thread> engines;
    std::atomic<int> passed{0};
    for (const std::string& port : ports) {
        // The port is captured by value. Each engine builds its own views and fakes, so the
        // station is the only shared object.
        engines.emplace_back([&station, &passed, &binx, port] {
            const auto disks = station.MakeDiskEnumerator();
            const auto devices = station.MakeDeviceIo();
            EmbeddedResourceStore resources{parvo_images_table()};
            parvo::test::FakeFiles files;
            parvo::test::FakeControls controls;
            parvo::test::RecordingDiagnostics diagnostics;
            COrlimbISPDlg dlg{Ports{*disks, *devices, resources, files, controls, diagnostics}};
            ASSERT_TRUE(LoadEmbeddedImages(dlg));
            parvo::test::MemoryFile file(binx);
            DeviceHandle handle = OpenDevice(*devices, PathAt(*disks, port), OpenAccess::Claim);
            if (Run_Code_at_Mask0210_or_OTA_ISP_EF64(dlg, handle, file)) {
                ++passed;
            }
            handle.Close();
        });
    }
    for (std::thread& engine : engines) {
        engine.join();
    }
    // `finished` is set only after every engine has joined. Events still waiting after discovery
    // stops are drained here on the main thread, so none are lost.
    finished = true;
    discovery.join();
    for (const auto& [event, port] : station.TakeDeviceEvents()) {
        heard[port].push_back(event);
    }

    EXPECT_EQ(passed, kSticks);
    // At least one callback per restart, though concurrent events may share wakes beyond that.
    EXPECT_GE(wakes, kSticks);
    for (const std::string& port : ports) {
        SCOPED_TRACE(port);
        // Each port hears exactly one restart: removal, then arrival.
        EXPECT_EQ(heard[port], (std::vector<unsigned>{kDeviceRemoveComplete, kDeviceArrival}));
        station.WithStick(port, [](SimulatedPlatform& p) {
            EXPECT_EQ(p.stick().code(), StickCode::Application);
            EXPECT_EQ(VersionAndTag(*p.stick().Ef64().header), "100.2.0.0 1.0.0.0");
            EXPECT_TRUE(p.stick().Ef64().verifies && p.stick().Ef64InfoVerifies());
            Strings commands;
            for (const TranscriptEntry& e : p.transcript()) {
                // Transcript blocks are named as OTA-code commands and must match the expected
                // EF64 run exactly.
                commands.push_back(CommandNameOfRequest(e.cdb, e.length, StickCode::Ota));
            }
            EXPECT_EQ(commands, parvo::test::kEf64RunCommands);
        });
    }
    // No events arrived for ports other than the four sticks.
    EXPECT_EQ(heard.size(), ports.size());
    EXPECT_EQ(station.OpenHandles(), 0);
    EXPECT_EQ(station.Violations(), Strings{});
}

}  // namespace
}  // namespace parvo::sim::test

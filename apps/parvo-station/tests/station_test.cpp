#include <gtest/gtest.h>

#include <algorithm>

#include "station_fixture.h"

namespace parvo::station_app::test {
namespace {

using Strings = std::vector<std::string>;

bool Contains(const Strings& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Four sticks at once, one of them failing its checksum: each row ends with its own
// stick's result, and two sticks of one batch with the same serial are told apart by port.
TEST_F(StationFixture, EachPortEndsWithItsOwnSticksResult) {
    for (const char* port : {"1-1", "1-2", "1-3", "1-4"}) {
        AddStick(port, 1, std::string(port) == "1-4" ? "PARVO0000001" : "");
    }
    ASSERT_TRUE(sticks_.WithStick("1-3", [](sim::SimulatedPlatform& platform) {
        platform.InjectFault("CHECKSUM_EF64_MAIN", sim::FaultKind::FailAlways, 1);
    }));
    station::StationOptions options;
    options.autoUpdate = true;
    StartStation(options);

    auto rows = WaitForResults({"1-1", "1-2", "1-3", "1-4"});
    for (const char* port : {"1-1", "1-2", "1-4"}) {
        EXPECT_EQ(rows[port].result, Result::Pass) << port << ": " << rows[port].reason;
    }
    EXPECT_EQ(rows["1-1"].serial, "PARVO0000001");
    EXPECT_EQ(rows["1-4"].serial, "PARVO0000001");
    EXPECT_EQ(rows["1-3"].result, Result::Fail);
    EXPECT_TRUE(rows["1-3"].reason.starts_with("verifying failed: ISP_CMD_CHECKSUM_EF64_MAIN: "))
        << rows["1-3"].reason;
    EXPECT_EQ(rows["1-3"].ef64Before, "100.1.0.0");
    EXPECT_EQ(rows["1-3"].fileVersion, "100.2.0.0");
    EXPECT_EQ(rows["1-3"].plan, Plan::Upgrade);
    ASSERT_FALSE(rows["1-3"].lastLines.empty());
    EXPECT_EQ(rows["1-3"].lastLines.back(), "Updat FW.... FAIL !!");

    // All four were under way at once, with no cap.
    EXPECT_EQ(observer_.MaxUnderWay(), 4);
    // A PASS is proven by the version the stick reports in its new code.
    ASSERT_TRUE(observer_.WaitFor([](const auto& now) {
        return now.at("1-1").ef64After == "100.2.0.0" && now.at("1-2").ef64After == "100.2.0.0" &&
               now.at("1-4").ef64After == "100.2.0.0";
    }));
    // The lines beside a result stay those that led to it, after the checks that follow.
    EXPECT_EQ(observer_.Rows().at("1-1").lastLines.back(), "Updat FW.... PASS !!");
    // Each stick got its own whole update, and only its own.
    for (const char* port : {"1-1", "1-2", "1-4"}) {
        const Strings sent = Commands(port);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "PROGRAM_EF64_MAIN"), 1) << port;
        EXPECT_TRUE(Contains(sent, "JUMP_EFLASH")) << port;
    }
    EXPECT_FALSE(Contains(Commands("1-3"), "JUMP_EFLASH"));

    // The progress bar of each run only went forward, and a PASS was never told as FAIL.
    std::map<std::string, int> last;
    for (const auto& told : observer_.History()) {
        if (told.row.runs == 1) {
            EXPECT_GE(told.row.progress, last[told.row.port]) << told.row.port;
            last[told.row.port] = told.row.progress;
        }
        if (told.row.port != "1-3") {
            EXPECT_NE(told.row.result, Result::Fail) << told.row.port;
        }
    }
    // Each stick's session holds its own activity log.
    int passed = 0;
    for (const MemorySession& session : platform_.Sessions()) {
        const bool pass = session.log.find("Updat FW.... PASS !!") != std::string::npos;
        EXPECT_EQ(pass, session.port != "1-3") << session.port;
        passed += pass ? 1 : 0;
    }
    EXPECT_EQ(passed, 3);
}

// A stick pulled while it is programmed is not a FAIL: its row says so and waits, and the
// update goes on when the stick comes back to the same port.
TEST_F(StationFixture, PulledStickContinuesWhenPluggedBack) {
    AddStick("1-1");
    AddStick("1-2");
    ASSERT_TRUE(sticks_.WithStick("1-2", [](sim::SimulatedPlatform& platform) {
        platform.InjectFault("PROGRAM_EF64_MAIN", sim::FaultKind::Vanish, 1);
    }));
    station::StationOptions options;
    options.autoUpdate = true;
    StartStation(options);

    ASSERT_TRUE(observer_.WaitFor([](const auto& rows) {
        return rows.count("1-2") && rows.at("1-2").phase == Phase::Removed;
    }));
    const StickRow removed = observer_.Rows().at("1-2");
    EXPECT_EQ(removed.status, "removed while programming: plug it back into the same port");
    EXPECT_EQ(removed.result, Result::None);

    sticks_.WithStick("1-2", [](sim::SimulatedPlatform& platform) { platform.PlugStick(); });
    auto rows = WaitForResults({"1-1", "1-2"});
    EXPECT_EQ(rows["1-1"].result, Result::Pass);
    EXPECT_EQ(rows["1-2"].result, Result::Pass) << rows["1-2"].reason;
    EXPECT_EQ(rows["1-2"].runs, 1);  // one run, continued
    for (const auto& told : observer_.History()) {
        EXPECT_NE(told.row.result, Result::Fail) << told.row.port << ": " << told.row.reason;
    }
}

// --jobs 1: one stick under way at a time, and each still gets its turn.
TEST_F(StationFixture, JobsCapHoldsTheOthersBack) {
    for (int i = 0; i < 3; ++i) {
        AddStick();
    }
    station::StationOptions options;
    options.autoUpdate = true;
    options.jobs = 1;
    StartStation(options);
    auto rows = WaitForResults({"1-1", "1-2", "1-3"});
    for (const auto& [port, row] : rows) {
        EXPECT_EQ(row.result, Result::Pass) << port;
    }
    EXPECT_EQ(observer_.MaxUnderWay(), 1);
}

// A downgrade waits for the operator: nothing is erased until it is confirmed.
TEST_F(StationFixture, DowngradeWaitsForConfirmation) {
    AddStick("1-1", 3);
    station::StationOptions options;
    options.autoUpdate = true;
    StartStation(options);
    ASSERT_TRUE(observer_.WaitFor(
        [](const auto& rows) { return rows.count("1-1") && rows.at("1-1").needsConfirmation; }));
    const StickRow waiting = observer_.Rows().at("1-1");
    EXPECT_EQ(waiting.PlanLine(), "100.3.0.0 \u2192 100.2.0.0 (downgrade)");
    // Some ticks later it still waits, and nothing was written or restarted.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Strings sent = Commands("1-1");
    EXPECT_FALSE(Contains(sent, "EXECUTE"));
    EXPECT_FALSE(Contains(sent, "ERASE_EF64_MAIN"));
    EXPECT_EQ(observer_.Rows().at("1-1").result, Result::None);

    station_->ConfirmDowngrade("1-1");
    auto rows = WaitForResults({"1-1"});
    EXPECT_EQ(rows["1-1"].result, Result::Pass);
}

// A hub that resets drops all its sticks at once: one note for the hub, and each row
// follows its own stick back to its own port.
TEST_F(StationFixture, HubResetLeavesEachRowWithItsOwnStick) {
    AddStick("1-1.1", 1, "A1");
    AddStick("1-1.2", 1, "B2");
    AddStick("1-1.3", 1, "C3");
    StartStation({});
    const auto allReady = [](const auto& rows) {
        return rows.size() == 3 && std::all_of(rows.begin(), rows.end(), [](const auto& entry) {
                   return entry.second.present && entry.second.phase == Phase::Ready;
               });
    };
    ASSERT_TRUE(observer_.WaitFor(allReady));

    sticks_.DropHub("1-1");
    ASSERT_TRUE(observer_.WaitFor([](const auto& rows) {
        return std::none_of(rows.begin(), rows.end(),
                            [](const auto& entry) { return entry.second.present; });
    }));
    sticks_.RestoreHub("1-1");
    ASSERT_TRUE(observer_.WaitFor(allReady));
    const Strings notes = observer_.Notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].starts_with("hub 1-1 dropped all its 3 sticks at once")) << notes[0];

    const auto rows = observer_.Rows();
    EXPECT_EQ(rows.at("1-1.1").serial, "A1");
    EXPECT_EQ(rows.at("1-1.2").serial, "B2");
    EXPECT_EQ(rows.at("1-1.3").serial, "C3");
    // Nothing was written before the operator asked.
    EXPECT_FALSE(Contains(Commands("1-1.2"), "EXECUTE"));
    station_->UpdateAllReady();
    for (const auto& [port, row] : WaitForResults({"1-1.1", "1-1.2", "1-1.3"})) {
        EXPECT_EQ(row.result, Result::Pass) << port;
    }
}

// Sticks that all leave a hub because they were told to restart are no hub reset.
TEST_F(StationFixture, RestartsIntoTheLoaderAreNoHubReset) {
    for (const char* port : {"1-1.1", "1-1.2"}) {
        AddStick(port);
        sticks_.platform(port).SetRestartsReturnAtOnce(false);
        // Unannounced, so that the station's listings see both leave together.
        sticks_.platform(port).SetRestartNotifications(false);
    }
    station::StationOptions options;
    options.autoUpdate = true;
    StartStation(options);
    ASSERT_TRUE(observer_.WaitFor([](const auto& rows) {
        return rows.size() == 2 && std::all_of(rows.begin(), rows.end(), [](const auto& entry) {
                   return !entry.second.present &&
                          entry.second.phase == Phase::RestartingIntoLoader;
               });
    }));
    // Several listings while both are away.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(observer_.Notes(), Strings{});
    for (const char* port : {"1-1.1", "1-1.2"}) {
        sticks_.WithStick(port, [](sim::SimulatedPlatform& platform) {
            platform.SetRestartNotifications(true);
            platform.SetRestartsReturnAtOnce(true);
            platform.PlugStick();
        });
    }
    for (const auto& [port, row] : WaitForResults({"1-1.1", "1-1.2"})) {
        EXPECT_EQ(row.result, Result::Pass) << port;
    }
}

// A failed stick is retried from its row, as a replug would start it again. The failure is
// a transport error on a stick that stays: a FAIL, once a listing shows it was not pulled.
TEST_F(StationFixture, RetryAfterFail) {
    AddStick("1-1");
    sticks_.WithStick("1-1", [](sim::SimulatedPlatform& platform) {
        platform.InjectFault("PROGRAM_EF64_MAIN", sim::FaultKind::Fail3, 1);
    });
    station::StationOptions options;
    options.autoUpdate = true;
    StartStation(options);
    auto rows = WaitForResults({"1-1"});
    ASSERT_EQ(rows["1-1"].result, Result::Fail);
    EXPECT_TRUE(rows["1-1"].reason.starts_with("programming failed: ISP_CMD_PROGRAM_EF64_MAIN: "))
        << rows["1-1"].reason;
    EXPECT_EQ(rows["1-1"].phase, Phase::Done);

    station_->Retry("1-1");
    ASSERT_TRUE(observer_.WaitFor([](const auto& now) {
        return now.at("1-1").runs == 2 && now.at("1-1").result == Result::Pass;
    }));
    SummaryLedger ledger;
    for (const auto& told : observer_.History()) {
        ledger.Note(told.row);
    }
    EXPECT_EQ(SummaryLine(ledger.Now()),
              "1 PASS \u00b7 0 FAIL \u00b7 0 waiting \u00b7 0 in progress");
}

}  // namespace
}  // namespace parvo::station_app::test

namespace parvo::station_app::test {
namespace {

// The system refuses the first claims of each stick, as udev does for a moment while it
// hands a stick that has just come back over to the user.
class RefusingDeviceIo : public DeviceIo {
  public:
    RefusingDeviceIo(std::unique_ptr<DeviceIo> devices, int refusals, OpenFailure refusal)
        : devices_(std::move(devices)), refusals_(refusals), refusal_(std::move(refusal)) {}
    OpenRefusalWords RefusalWords() const override { return devices_->RefusalWords(); }
    int Open(std::string_view path, OpenAccess access, OpenFailure& failure) override {
        if (access == OpenAccess::Claim && refusals_ > 0) {
            --refusals_;
            failure = refusal_;
            return kInvalidDeviceId;
        }
        return devices_->Open(path, access, failure);
    }
    TransportOutcome Submit(int id, const ScsiRequest& request) override {
        return devices_->Submit(id, request);
    }
    void Close(int id) override { devices_->Close(id); }

  private:
    std::unique_ptr<DeviceIo> devices_;
    int refusals_;
    OpenFailure refusal_;
};

class RefusingPlatform : public SimulatedStationPlatform {
  public:
    RefusingPlatform(sim::SimulatedStation& sticks, ResourceStore& resources,
                     std::function<std::unique_ptr<FileSystem>()> files, int refusals,
                     OpenFailure refusal)
        : SimulatedStationPlatform(sticks, resources, std::move(files)),
          refusals_(refusals),
          refusal_(std::move(refusal)) {}
    EngineAdapters MakeEngineAdapters() override {
        EngineAdapters adapters = SimulatedStationPlatform::MakeEngineAdapters();
        adapters.devices =
            std::make_unique<RefusingDeviceIo>(std::move(adapters.devices), refusals_, refusal_);
        return adapters;
    }

  private:
    int refusals_;
    OpenFailure refusal_;
};

// A claim refused before anything reached the stick is made again a tick later while the
// system may still be handing the stick over, and the stick passes: the station never
// reports a FAIL the stick did not have. What is stacked on the stick and could not be
// released is told at once instead: it stays until the operator acts.
TEST(StationClaims, ARefusedClaimIsTriedAgainUnlessSomethingHoldsTheStick) {
    const struct {
        const char* name;
        int refusals;
        OpenFailure refusal;
        Result result;
    } cases[] = {
        {"not yet handed over", 2, {OpenError::Other, "", ""}, Result::Pass},
        {"held by a RAID array",
         1000,
         {OpenError::Held, "", "this tool stops no RAID array; stop the array first",
          "the RAID array /dev/md127"},
         Result::Fail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimulatedStation sticks;
        PrepareStick(sticks.platform(sticks.AddStick("1-1")));
        sticks.TakeDeviceEvents();
        EmbeddedResourceStore resources{parvo_images_table()};
        RefusingPlatform platform(
            sticks, resources, [] { return std::make_unique<PosixFileSystem>(); }, c.refusals,
            c.refusal);
        RecordingObserver observer;
        station::StationOptions options;
        options.firmwarePath = FirmwareFile({100, 2, 0, 0});
        options.tick = std::chrono::milliseconds(20);
        options.autoUpdate = true;
        {
            station::Station station(platform, observer, options);
            sticks.SetEventCallback([&] {
                for (const auto& [event, port] : sticks.TakeDeviceEvents()) {
                    station.DeviceChanged(event, port);
                }
            });
            station.Start();
            ASSERT_TRUE(observer.WaitFor(
                [](const auto& rows) {
                    return rows.count("1-1") && rows.at("1-1").result != Result::None;
                },
                std::chrono::seconds(10)));
            sticks.SetEventCallback({});
        }
        const StickRow row = observer.Rows().at("1-1");
        EXPECT_EQ(row.result, c.result) << row.reason;
        bool toldRetry = false;
        for (const auto& told : observer.History()) {
            toldRetry =
                toldRetry ||
                told.row.status == "the system has not yet handed over the stick: trying again";
        }
        EXPECT_EQ(toldRetry, c.result == Result::Pass);
        if (c.result == Result::Fail) {
            EXPECT_NE(row.reason.find("/dev/md127"), std::string::npos) << row.reason;
            EXPECT_EQ(row.ending, RunResult::NotOpened);
        }
        EXPECT_EQ(sticks.OpenHandles(), 0);
    }
}

}  // namespace
}  // namespace parvo::station_app::test

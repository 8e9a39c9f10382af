#include "history/run_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"

namespace parvo::history {
namespace {

// A history that cannot be written, as on a full disk or in a read-only folder.
class BrokenHistory : public UpdateHistory {
  public:
    HistoryWrite Add(const UpdateRecord& record) override {
        tried.push_back(record);
        return {false, "the disk is full"};
    }
    std::optional<std::vector<UpdateRecord>> Find(const HistoryQuery&, std::string&) override {
        return std::nullopt;
    }
    std::vector<UpdateRecord> tried;
};

// A history that cannot be written costs the update nothing: the run ends as it would, and
// the program hears one line of why, once for the run.
TEST(RunRecorder, AHistoryThatCannotBeWrittenLeavesTheResultAsItIs) {
    for (const bool passes : {true, false}) {
        SCOPED_TRACE(passes ? "PASS" : "FAIL");
        test::FakeDisks disks;
        test::FakeDevices devices;
        test::FakeResources resources;
        test::FakeFiles files;
        test::FakeControls controls;
        test::RecordingDiagnostics diagnostics;
        BrokenHistory history;
        RunRecorder recorder(history, {"parvo-update", "1.0", "bench"}, disks, devices, diagnostics,
                             files, [] { return std::int64_t{1000}; });
        std::vector<std::string> notes;
        recorder.SetNoteListener([&notes](std::string_view note) { notes.emplace_back(note); });
        COrlimbISPDlg dlg(Ports{recorder.disks(), recorder.devices(), resources, files, controls,
                                recorder.diagnostics()});
        recorder.Attach(dlg);
        files.files["/fw.binx"] = std::vector<std::uint8_t>(kBinxFileSize, 1);
        dlg.state.fileNameText = "/fw.binx";
        dlg.state.devicePath = "/d/stick";
        dlg.state.deviceReady = true;
        static const std::vector<std::uint8_t> ef64Info(768, 0x64);
        dlg.state.ef64InfoImage = ef64Info;
        dlg.state.deviceMode = MODE_APP_OTA_CODE;  // OTA code: the run ends in this press
        if (!passes) {
            devices.failing = {{"CHECKSUM_EF64_MAIN", TransportOutcome::DeviceStatus(2)}};
        }

        recorder.OnBnClickedUpdate();

        const std::vector<std::string> lines = test::SplitLogLines(dlg.LogText());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), passes ? "Updat FW.... PASS !!" : "Updat FW.... FAIL !!");
        EXPECT_EQ(dlg.state.statusPicture, passes ? PICTURE_PASS : PICTURE_FAIL);
        ASSERT_EQ(history.tried.size(), 1u);
        EXPECT_EQ(history.tried[0].result, passes ? RunResult::Pass : RunResult::Fail);
        EXPECT_EQ(history.tried[0].fileSize, kBinxFileSize);
        EXPECT_EQ(notes, std::vector<std::string>{"the disk is full"});
        EXPECT_EQ(devices.openCount, 0);
    }
}

}  // namespace
}  // namespace parvo::history

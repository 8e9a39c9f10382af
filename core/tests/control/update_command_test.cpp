/*
 * Runs the dialog's update command against fake files, devices and controls, and checks how each
 * branch ends: the log it leaves, the state fields it changes, the order of its view, file and
 * stick effects, and whether a box appears. PrepareRun gives every run the same file, stick path
 * and embedded images. Each table row then sets the stick's mode and classifications, names the
 * commands the fake stick fails, and states the expected log and ending. EffectsDialog wraps the
 * fakes so that view calls, file closes and stick closes land in one ordered list. The remaining
 * tests cover a refused open that carries advice, a long file path, and the under-way flag from
 * the press through hand-over and timer-driven restart to the result.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "device/open_stick.h"
#include "expected_runs.h"
#include "fake_platform.h"

namespace parvo {
namespace {

using test::Concat;
using test::Lines;
// A check-condition status, placed in a row's `failing` map against a command name. Every row that
// uses it expects the run log to stop at that command and then show test::kCheckConditionThrice.
const TransportOutcome kCheckCondition = TransportOutcome::DeviceStatus(kStatusCheckCondition);

using test::kEf32RunLog;
using test::kEf64RunLog;
using test::kProtectRunLog;
// The refusal ending's last controls event. Events record a message box as "box " followed by its
// text, so this string already includes that prefix.
const char* kRefusal =
    "box Your device's current firmware version is not supported to update. \r\nPlease return "
    "the product to manufacturer.";

// How a row is expected to end. Pass and Fail set the result picture and the hold ticks. HandOver
// clears the application-code flag and sets restartPending. Refusal shows a box while the stick is
// open. AwaitChecks sends nothing and leaves the stick ready.
enum class Ending { Pass, Fail, HandOver, Refusal, AwaitChecks };

// What an Update run needs besides the stick's code and classifications: the file
// "/fw.binx" (of a BINX file's size) named in the file field, a stick ready at "/d/stick",
// and stand-in embedded images of the sizes the runs send from.
void PrepareRun(UpdaterState& s, test::FakeFiles& files) {
    // The images are static, so every run reuses the same buffers. Their different fill bytes only
    // keep the images apart. Both info images are 768 bytes, and the OTA image is the size of a
    // BINX file.
    static const std::vector<std::uint8_t> ef64Info(768, 0x64), ef32Info(768, 0x32),
        ota(kBinxFileSize, 0x0A);
    // Every byte of the file body is 1, which lets a test check that transferBuffer[0] came from
    // this file.
    files.files["/fw.binx"] = std::vector<std::uint8_t>(kBinxFileSize, 1);
    s.fileNameText = "/fw.binx";
    s.devicePath = "/d/stick";
    s.ef64InfoImage = ef64Info;
    s.ef32InfoImage = ef32Info;
    s.otaImage = ota;
    // Runs start with deviceReady set. The table expects it to stay true only after a Refusal or
    // an AwaitChecks ending.
    s.deviceReady = true;
}

// One branch of the update command. `failing` maps command names, written without the ISP_CMD_
// prefix, to the outcome the fake stick returns for them. `lines` is the whole log after the run.
// `mask0210After` is the flag's expected value once the run ends.
struct Case {
    const char* name;
    DeviceMode mode;
    bool applicationCode;
    // In mask mode this flag picks the path. Set, it goes through EF32_0 and then EF64. Clear, it
    // goes straight to the refusal.
    bool mask0210;
    Ef64State ef64;
    Ef32State ef32;
    std::map<std::string, TransportOutcome> failing;
    Lines lines;
    Ending ending;
    bool mask0210After;
};

TEST(OnBnClickedUpdate, EveryBranchEndsInItsEnding) {
    // A failing row cuts the normal run log at the failing command. For example, with
    // CHECKSUM_EF64_MAIN refused, the first six EF64 lines remain, followed by the three
    // check-condition lines and the two FAIL lines. The mask0210 flag stays set only in the rows
    // where EF32_0 programming or the protect key is refused.
    const Case cases[] = {
        {"OTA code",
         MODE_APP_OTA_CODE,
         false,
         true,
         EF64_UNKNOWN,
         EF32_UNKNOWN,
         {},
         Concat({{"Run Code at OTA "}, kEf64RunLog, {"PASS.", "Updat FW.... PASS !!"}}),
         Ending::Pass,
         false},
        {"OTA code, checksum refused",
         MODE_APP_OTA_CODE,
         false,
         false,
         EF64_OLD,
         EF32_OLD,
         {{"CHECKSUM_EF64_MAIN", kCheckCondition}},
         Concat({{"Run Code at OTA "},
                 Lines(kEf64RunLog.begin(), kEf64RunLog.begin() + 6),
                 test::kCheckConditionThrice,
                 {"FAIL.", "FAIL.", "Updat FW.... FAIL !!"}}),
         Ending::Fail,
         false},
        {"mask 0210",
         MODE_MASK_CODE,
         false,
         true,
         EF64_UNKNOWN,
         EF32_UNKNOWN,
         {},
         Concat({{"Run Code at Mask...", "Mask 0210....", "ISP EF32_0 - OTA."},
                 kEf32RunLog,
                 {"ISP EF64 - *.BinX."},
                 kEf64RunLog,
                 {"PASS.", "Updat FW.... PASS !!"}}),
         Ending::Pass,
         false},
        {"mask 0210, EF32_0 fails",
         MODE_MASK_CODE,
         false,
         true,
         EF64_UNKNOWN,
         EF32_UNKNOWN,
         {{"PROGRAM_EF32_MAIN", kCheckCondition}},
         Concat({{"Run Code at Mask...", "Mask 0210....", "ISP EF32_0 - OTA."},
                 Lines(kEf32RunLog.begin(), kEf32RunLog.begin() + 4),
                 test::kCheckConditionThrice,
                 {"FAIL.", "FAIL", "Updat FW.... FAIL !!"}}),
         Ending::Fail,
         true},
        {"mask 0210, EF64 fails",
         MODE_MASK_CODE,
         false,
         true,
         EF64_UNKNOWN,
         EF32_UNKNOWN,
         {{"CHECKSUM_EF64_INFO", kCheckCondition}},
         Concat({{"Run Code at Mask...", "Mask 0210....", "ISP EF32_0 - OTA."},
                 kEf32RunLog,
                 {"ISP EF64 - *.BinX."},
                 Lines(kEf64RunLog.begin(), kEf64RunLog.begin() + 9),
                 test::kCheckConditionThrice,
                 {"FAIL.", "FAIL.", "Updat FW.... FAIL !!"}}),
         Ending::Fail,
         false},
        {"mask 0110",
         MODE_MASK_CODE,
         false,
         false,
         EF64_UNKNOWN,
         EF32_UNKNOWN,
         {},
         {"Run Code at Mask..."},
         Ending::Refusal,
         false},
        {"protect code",
         MODE_PROTECT_CODE,
         false,
         false,
         EF64_UNKNOWN,
         EF32_UNKNOWN,
         {},
         Concat(
             {{"Run Code at Protect ISP EF64"}, kProtectRunLog, {"PASS.", "Updat FW.... PASS !!"}}),
         Ending::Pass,
         false},
        {"protect code, key refused",
         MODE_PROTECT_CODE,
         false,
         true,
         EF64_UNKNOWN,
         EF32_UNKNOWN,
         {{"SELECT_KEY", kCheckCondition}},
         Concat({{"Run Code at Protect ISP EF64"},
                 Lines(kProtectRunLog.begin(), kProtectRunLog.begin() + 3),
                 test::kCheckConditionThrice,
                 {"FAIL.", "FAIL.", "Updat FW.... FAIL !!"}}),
         Ending::Fail,
         true},
        {"application code, EF64 old, EF32_0 current",
         MODE_APP_OTA_CODE,
         true,
         false,
         EF64_OLD,
         EF32_CURRENT,
         {},
         {"Run Code at Application ", "EF64_Old", "ISP_CMD_EXECUTE"},
         Ending::HandOver,
         false},
        {"application code, EF64 antique",
         MODE_APP_OTA_CODE,
         true,
         false,
         EF64_ANTIQUE,
         EF32_NO_CODE,
         {},
         {"Run Code at Application ", "EF64_Antique  -  ISP_CMD_EXECUTE"},
         Ending::HandOver,
         false},
        {"application code, EF64 current, EF32_0 protect",
         MODE_APP_OTA_CODE,
         true,
         false,
         EF64_CURRENT,
         EF32_PROTECT,
         {},
         {"Run Code at Application ", "EF64_current", "ISP_CMD_EXECUTE"},
         Ending::HandOver,
         false},
        {"application code, EF64 new, EF32_0 old: not rewritten",
         MODE_APP_OTA_CODE,
         true,
         false,
         EF64_NEW,
         EF32_OLD,
         {},
         {"Run Code at Application ", "EF64_New", "ISP_CMD_EXECUTE"},
         Ending::HandOver,
         false},
        {"application code, EF64 new, EF32_0 without code",
         MODE_APP_OTA_CODE,
         true,
         false,
         EF64_NEW,
         EF32_NO_CODE,
         {},
         Concat({{"Run Code at Application ", "EF64_New"},
                 kEf32RunLog,
                 {"ISP EF32 Protect  then  ISP_CMD_EXECUTE"}}),
         Ending::HandOver,
         false},
        {"application code, EF32_0 rewrite fails",
         MODE_APP_OTA_CODE,
         true,
         false,
         EF64_OLD,
         EF32_NO_CODE,
         {{"CHECKSUM_EF32_MAIN", kCheckCondition}},
         Concat({{"Run Code at Application ", "EF64_Old"},
                 Lines(kEf32RunLog.begin(), kEf32RunLog.begin() + 5),
                 test::kCheckConditionThrice,
                 {"FAIL.", "FAIL.", "Updat FW.... FAIL !!"}}),
         Ending::Fail,
         false},
        // Nothing is sent without EF32_0's classification, so the stick is not handed over.
        {"application code, nothing classified",
         MODE_APP_OTA_CODE,
         true,
         false,
         EF64_UNKNOWN,
         EF32_UNKNOWN,
         {},
         {"Run Code at Application "},
         Ending::AwaitChecks,
         false},
        {"application code, EF64 old, EF32_0 not classified yet",
         MODE_APP_OTA_CODE,
         true,
         false,
         EF64_OLD,
         EF32_UNKNOWN,
         {},
         {"Run Code at Application ", "EF64_Old"},
         Ending::AwaitChecks,
         false},
        {"no stick mode",
         MODE_NONE,
         false,
         false,
         EF64_OLD,
         EF32_OLD,
         {},
         {},
         Ending::Refusal,
         false},
    };
    // Each row gets a fresh FakeDialog, so no state or recorded request carries from one row into
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeDialog f;
        UpdaterState& s = f.dlg.state;
        PrepareRun(s, f.files);
        s.deviceMode = c.mode;
        s.applicationCode = c.applicationCode;
        s.mask0210 = c.mask0210;
        s.ef64State = c.ef64;
        s.ef32State = c.ef32;
        // Non-default starting values let the checks below show which endings touch these fields.
        // Only Fail zeroes the countdown, both results reset progress to 0, and the picture goes
        // idle for every other ending.
        s.autoUpdateCountdown = 1;
        s.progressPosition = 2;
        s.statusPicture = PICTURE_PASS;
        // A line logged before the press. Since no row's expected lines contain it, every ending
        // must empty the log first.
        f.dlg.AppendLog("an earlier line");
        f.devices.failing = c.failing;
        // The value stays -1 unless a box appears. If one does, it records how many devices were
        // open at that moment.
        int openInsideBox = -1;
        f.controls.onMessageBox = [&] { openInsideBox = f.devices.openCount; };

        f.dlg.OnBnClickedUpdate();

        EXPECT_EQ(f.LogLines(), c.lines);
        // Every ending must have closed what it opened, including the refusal that holds the stick
        // while its box is up.
        EXPECT_EQ(f.devices.openCount, 0) << "file and stick are closed at every ending";
        EXPECT_EQ(s.mask0210, c.mask0210After);
        const bool result = c.ending == Ending::Pass || c.ending == Ending::Fail;
        EXPECT_EQ(s.statusPicture, c.ending == Ending::Pass   ? PICTURE_PASS
                                   : c.ending == Ending::Fail ? PICTURE_FAIL
                                                              : PICTURE_IDLE);
        // Three hold ticks follow a PASS or FAIL, and no other ending sets any.
        EXPECT_EQ(s.resultHoldTicks, result ? 3 : 0);
        const bool waits = c.ending == Ending::AwaitChecks;
        // The stick stays ready for another press only after a refusal or while waiting on checks.
        EXPECT_EQ(s.deviceReady, c.ending == Ending::Refusal || waits);
        EXPECT_EQ(s.autoUpdateCountdown, c.ending == Ending::Fail ? 0 : 1);
        // restartPending follows the application-code flag whenever the run did not wait. This
        // covers the hand-over rows and also the row where the EF32_0 rewrite fails.
        EXPECT_EQ(s.restartPending, c.applicationCode && !waits);
        // The application-code flag is cleared by every ending except AwaitChecks, which keeps it
        // so the update can run once the classifications arrive.
        EXPECT_EQ(s.applicationCode, waits);
        EXPECT_EQ(s.updateAwaitsChecks, waits);
        if (waits) {
            // With AwaitChecks, the stick must not receive a single request.
            EXPECT_TRUE(f.devices.Names().empty()) << "nothing is sent to the stick";
        }
        if (result) {
            EXPECT_EQ(s.progressPosition, 0);
        }
        if (c.ending == Ending::Refusal) {
            EXPECT_EQ(f.controls.events.back(), kRefusal);
            // A count of one shows the box appears before the stick is closed.
            EXPECT_EQ(openInsideBox, 1) << "the stick is held while the box is open";
        } else {
            EXPECT_EQ(openInsideBox, -1);
        }
    }
}

// The file is opened before the stick. A missing file therefore means no stick open at all, and a
// missing stick means exactly one open request. Either way, nothing is sent.
TEST(OnBnClickedUpdate, FailsWithoutFileOrStickAndTouchesNothingElse) {
    const struct {
        const char* name;
        bool file;
        bool stick;
        Lines lines;
    } cases[] = {
        {"no file", false, true, {"Error opening input file.", "Updat FW.... FAIL !!"}},
        {"stick gone", true, false, {"Open USB device failed.", "Updat FW.... FAIL !!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeDialog f;
        if (c.file) {
            // Ten bytes are enough here, because the expected log shows the run ending at the
            // stick's open.
            f.files.files["/fw.binx"] = std::vector<std::uint8_t>(10, 1);
        }
        f.dlg.state.fileNameText = "/fw.binx";
        f.dlg.state.devicePath = "/d/stick";
        if (!c.stick) {
            f.devices.refusedWith["/d/stick"] = OpenError::NotFound;
        }
        f.dlg.state.deviceMode = MODE_APP_OTA_CODE;
        f.dlg.state.deviceReady = true;
        // Starting at 2 shows that a failure zeroes the countdown rather than decrementing it.
        f.dlg.state.autoUpdateCountdown = 2;
        f.dlg.OnBnClickedUpdate();
        EXPECT_EQ(f.LogLines(), c.lines);
        EXPECT_TRUE(f.devices.requests.empty());
        EXPECT_EQ(f.devices.opens.size(), c.file ? 1u : 0u) << "no file, no stick opened";
        EXPECT_EQ(f.dlg.state.statusPicture, PICTURE_FAIL);
        EXPECT_EQ(f.dlg.state.resultHoldTicks, 3);
        EXPECT_EQ(f.dlg.state.autoUpdateCountdown, 0);
        EXPECT_FALSE(f.dlg.state.deviceReady);
    }
}

}  // namespace
}  // namespace parvo

namespace parvo {
namespace {

// A permission refusal adds the platform's advice to the log between the open failure and the
// result, and repeats it in a box. By the time the box shows, the FAIL picture and the cleared
// ready flag are already in place.
TEST(OnBnClickedUpdate, SaysWhatToDoWhenTheSystemRefusesTheStick) {
    test::FakeDialog f;
    f.files.files["/fw.binx"] = std::vector<std::uint8_t>(10, 1);
    f.dlg.state.fileNameText = "/fw.binx";
    f.dlg.state.devicePath = "/d/stick";
    f.devices.refusedWith["/d/stick"] = OpenError::PermissionDenied;
    f.dlg.state.deviceMode = MODE_APP_OTA_CODE;
    bool finalBeforeBox = false;
    f.controls.onMessageBox = [&] {
        // Snapshots the final state at the moment the box opens.
        finalBeforeBox = f.dlg.state.statusPicture == PICTURE_FAIL && !f.dlg.state.deviceReady;
    };
    f.dlg.OnBnClickedUpdate();
    const std::string advice(test::kLinuxRefusalWords.permissionDenied);
    EXPECT_EQ(f.LogLines(), (std::vector<std::string>{"Open USB device failed.", advice,
                                                      "Updat FW.... FAIL !!"}));
    EXPECT_EQ(f.controls.events.back(), "box " + advice);
    EXPECT_TRUE(finalBeforeBox);

    // Detection only logs it: a box at every detection would never leave the operator be.
    test::FakeDialog g;
    // A fake disk entry. The third field is the USB id that the expected log shows parsed into
    // VID, PID and serial lines.
    g.disks.disks = {{"/d/stick", "USBSTOR\\Disk", "USB\\VID_0A81&PID_5001\\S", "1-1"}};
    g.devices.refusedWith["/d/stick"] = OpenError::PermissionDenied;
    // Detection meets the same refusal and logs the same advice, but the empty events list proves
    // it shows no box.
    g.dlg.Detect();
    EXPECT_EQ(g.LogLines(), (std::vector<std::string>{"VID:0A81 PID:5001", "SN:S",
                                                      "Open N-TORVA USB device failed.", advice,
                                                      "USB device not found!"}));
    EXPECT_TRUE(g.controls.events.empty());
}

}  // namespace
}  // namespace parvo

namespace parvo {
namespace {

// The command's effects on the view, the file and the stick, in the order it makes them;
// the result line also shows the state fields the endings change around it.
struct EffectsDialog {
    // Turns each view call into one entry in owner.effects, in the order the dialog makes the
    // calls.
    struct Controls : test::FakeControls {
        explicit Controls(EffectsDialog& d) : owner(d) {}
        void LogAppended(std::string_view line) override {
            // Drops the last two characters, the line end the dialog appends, so expected entries
            // hold bare text.
            std::string text(line.substr(0, line.size() - 2));
            // The result line is tagged with deviceReady, the countdown and the hold ticks as they
            // are when it is logged. std::to_string prints the bool as 0 or 1. The tags show hold
            // still 0 here, so the hold is set after the result line.
            if (text.starts_with("Updat FW")) {
                const UpdaterState& s = owner.dlg.state;
                text += " (ready " + std::to_string(s.deviceReady) + ", countdown " +
                        std::to_string(s.autoUpdateCountdown) + ", hold " +
                        std::to_string(s.resultHoldTicks) + ")";
            }
            owner.effects.push_back("log " + text);
        }
        void LogCleared() override { owner.effects.push_back("log emptied"); }
        // The picture is printed as its numeric value, so expected lists hold numbers.
        void ShowStatusPicture(Picture p) override {
            owner.effects.push_back("picture " + std::to_string(p));
        }
        void ShowProgress(int position) override {
            owner.effects.push_back("progress " + std::to_string(position));
        }
        // The box's text is dropped: only its position among the other effects matters here.
        void ShowMessageBox(std::string_view) override { owner.effects.push_back("box"); }
        EffectsDialog& owner;
    };
    // Records each stick close, then defers to the fake so openCount and its other bookkeeping
    // still change.
    struct Devices : test::FakeDevices {
        explicit Devices(EffectsDialog& d) : owner(d) {}
        void Close(int id) override {
            owner.effects.push_back("stick closed");
            FakeDevices::Close(id);
        }
        EffectsDialog& owner;
    };
    // Forwards every read to the wrapped file. Its only added work is in the destructor, which
    // logs the close together with deviceReady at that moment. The refusal row shows the file
    // closing after the stick with ready still 1, while the other endings close it before the
    // stick with ready already 0.
    struct File : BinaryFile {
        File(EffectsDialog& d, std::unique_ptr<BinaryFile> f) : owner(d), inner(std::move(f)) {}
        ~File() override {
            owner.effects.push_back("file closed (ready " +
                                    std::to_string(owner.dlg.state.deviceReady) + ")");
        }
        std::optional<std::int64_t> Size() override { return inner->Size(); }
        bool Rewind() override { return inner->Rewind(); }
        std::size_t Read(std::uint8_t* to, std::size_t n) override { return inner->Read(to, n); }
        EffectsDialog& owner;
        std::unique_ptr<BinaryFile> inner;
    };
    // Wraps each file opened from the fake store so its close shows up in the effects. A missing
    // file comes back as nullptr unwrapped, which is what the dialog sees as an open failure.
    struct Files : FileSystem {
        explicit Files(EffectsDialog& d) : owner(d) {}
        std::unique_ptr<BinaryFile> OpenForReading(std::string_view path) override {
            auto file = owner.files.OpenForReading(path);
            return file ? std::make_unique<File>(owner, std::move(file)) : nullptr;
        }
        EffectsDialog& owner;
    };

    // Gives every run the same file, stick and images. A countdown of 1 lets the result tags show
    // whether a failure zeroed it.
    EffectsDialog() {
        PrepareRun(dlg.state, files);
        dlg.state.autoUpdateCountdown = 1;
    }

    // Members are constructed in declaration order, so effects and the fakes exist before the
    // wrappers and the dialog that refer to them. They are destroyed in reverse, so the dialog
    // goes first while everything it uses is still there.
    std::vector<std::string> effects;
    test::FakeDisks disks;
    Devices devices{*this};
    test::FakeResources resources;
    test::FakeFiles files;
    Files wrappedFiles{*this};
    Controls controls{*this};
    NullDiagnostics diagnostics;
    // The dialog gets wrappedFiles rather than files, so every open it makes passes through File.
    COrlimbISPDlg dlg{Ports{disks, devices, resources, wrappedFiles, controls, diagnostics}};
};

TEST(OnBnClickedUpdate, EachEndingTakesItsEffectsInItsOrder) {
    using Effects = std::vector<std::string>;
    // Every run begins by emptying the log and showing a picture, before anything else happens.
    const Effects start = {"log emptied", "picture 135"};
    const struct {
        const char* name;
        DeviceMode mode;
        bool applicationCode;
        bool mask0210;
        bool file;
        bool stick;
        const char* failing;
        Effects tail;  // the last effects; `start` comes first in every run
        // The hold ticks after the call. Compared with the "hold 0" tag on the result line, this
        // shows the hold is set after the result is logged.
        int holdAfter;
    } cases[] = {
        {"PASS",
         MODE_APP_OTA_CODE,
         false,
         false,
         true,
         true,
         nullptr,
         {"log PASS.", "file closed (ready 0)", "stick closed",
          "log Updat FW.... PASS !! (ready 0, countdown 1, hold 0)", "picture 137", "progress 0"},
         3},
        {"FAIL in a sequence",
         MODE_PROTECT_CODE,
         false,
         false,
         true,
         true,
         "CHECKSUM_EF64_INFO",
         {"log FAIL.", "log FAIL.", "file closed (ready 0)", "stick closed",
          "log Updat FW.... FAIL !! (ready 0, countdown 0, hold 0)", "picture 136", "progress 0"},
         3},
        {"FAIL without a file",
         MODE_APP_OTA_CODE,
         false,
         false,
         false,
         true,
         nullptr,
         {"log emptied", "picture 135", "log Error opening input file.",
          "log Updat FW.... FAIL !! (ready 0, countdown 0, hold 0)", "picture 136", "progress 0"},
         3},
        {"FAIL without the stick",
         MODE_APP_OTA_CODE,
         false,
         false,
         true,
         false,
         nullptr,
         {"log emptied", "picture 135", "log Open USB device failed.", "file closed (ready 0)",
          "log Updat FW.... FAIL !! (ready 0, countdown 0, hold 0)", "picture 136", "progress 0"},
         3},
        {"hand-over",
         MODE_APP_OTA_CODE,
         true,
         false,
         true,
         true,
         nullptr,
         {"log emptied", "picture 135", "log Run Code at Application ", "log EF64_Old",
          "log ISP_CMD_EXECUTE", "file closed (ready 0)", "stick closed"},
         0},
        {"refusal",
         MODE_MASK_CODE,
         false,
         false,
         true,
         true,
         nullptr,
         {"log emptied", "picture 135", "log Run Code at Mask...", "box", "stick closed",
          "file closed (ready 1)"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EffectsDialog f;
        // The earlier line goes through the wrapped controls too, so clearing effects afterwards
        // makes the list start at the press.
        f.dlg.AppendLog("an earlier line");
        f.effects.clear();
        UpdaterState& s = f.dlg.state;
        s.deviceMode = c.mode;
        s.applicationCode = c.applicationCode;
        s.mask0210 = c.mask0210;
        // Fixed classifications for every row. With them, the hand-over row logs EF64_Old and goes
        // straight to ISP_CMD_EXECUTE.
        s.ef64State = EF64_OLD;
        s.ef32State = EF32_CURRENT;
        if (!c.file) {
            f.files.files.clear();
        }
        if (!c.stick) {
            f.devices.refusedWith["/d/stick"] = OpenError::NotFound;
        }
        if (c.failing != nullptr) {
            f.devices.failing[c.failing] = kCheckCondition;
        }
        f.dlg.OnBnClickedUpdate();
        // Ensures the slice that takes the last tail.size() entries stays inside the list.
        ASSERT_GE(f.effects.size(), c.tail.size());
        EXPECT_EQ(Effects(f.effects.begin(), f.effects.begin() + 2), start);
        EXPECT_EQ(
            Effects(f.effects.end() - static_cast<std::ptrdiff_t>(c.tail.size()), f.effects.end()),
            c.tail);
        EXPECT_EQ(s.resultHoldTicks, c.holdAfter);
    }
}

// The path is never cut: a path longer than 255 characters opens the file it names.
TEST(OnBnClickedUpdate, TakesALongFilePathWhole) {
    // The decoy file at the first 255 characters of the path holds byte 2 instead of 1. A cut path
    // would therefore leave 2 in the transfer buffer.
    test::FakeDialog f;
    const std::string path = "/" + std::string(300, 'd') + "/fw.binx";
    f.files.files[path] = std::vector<std::uint8_t>(kBinxFileSize, 1);
    f.files.files[path.substr(0, 255)] = std::vector<std::uint8_t>(kBinxFileSize, 2);
    static const std::vector<std::uint8_t> ef64Info(768, 0x64);
    UpdaterState& s = f.dlg.state;
    s.fileNameText = path;
    s.devicePath = "/d/stick";
    s.ef64InfoImage = ef64Info;
    // With no application code and no mask flag, this runs the OTA-code path, which only needs the
    // EF64 info image.
    s.deviceMode = MODE_APP_OTA_CODE;
    f.dlg.OnBnClickedUpdate();
    EXPECT_EQ(f.LogLines().back(), "Updat FW.... PASS !!");
    EXPECT_EQ(s.transferBuffer[0], 1) << "the body of the file named, not of a cut path";
}

// The window asks before closing while an update is under way: from the press, through
// the hand-over, the restart and the countdown, to the result, told before any box.
TEST(OnBnClickedUpdate, IsUnderWayFromThePressUntilItsResult) {
    // underWayChanges records each value the dialog gives the controls' under-way flag. It is true
    // from the press and false at the result, and it must not flip during the hand-over wait.
    test::FakeDialog f;
    UpdaterState& s = f.dlg.state;
    PrepareRun(s, f.files);
    s.fileSelected = true;
    s.deviceMode = MODE_APP_OTA_CODE;
    s.applicationCode = true;
    s.ef64State = EF64_OLD;
    s.ef32State = EF32_CURRENT;
    std::vector<bool>& changes = f.controls.underWayChanges;

    f.dlg.OnBnClickedUpdate();  // hands the stick over to its OTA code
    ASSERT_TRUE(s.restartPending);
    EXPECT_EQ(changes, std::vector<bool>{true});
    // deviceReady is still false, so this tick finds the stick away and must not post a press.
    f.dlg.OnTimer(1);  // the stick is still away
    // Back in OTA code: two ticks of countdown, then the posted press runs to PASS.
    s.deviceReady = true;
    s.applicationCode = false;
    for (int tick = 0; tick < 3; ++tick) {
        f.dlg.OnTimer(1);
    }
    // Exactly one posted press across the three ticks. The timer posts the press rather than
    // running the update itself.
    ASSERT_EQ(std::count(f.controls.events.begin(), f.controls.events.end(), "post update"), 1);
    EXPECT_EQ(s.autoUpdateCountdown, 0);
    EXPECT_EQ(changes, std::vector<bool>{true}) << "the posted press is still to come";
    // Runs the posted press by hand, as the message loop would.
    f.dlg.OnBnClickedUpdate();
    ASSERT_EQ(s.statusPicture, PICTURE_PASS);
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));

    // A FAIL that explains itself in a box, and the refusal's box: the result comes first.
    for (const DeviceMode mode : {MODE_APP_OTA_CODE, MODE_NONE}) {
        SCOPED_TRACE(mode);
        test::FakeDialog g;
        g.files.files["/fw.binx"] = std::vector<std::uint8_t>(kBinxFileSize, 1);
        g.dlg.state.fileNameText = "/fw.binx";
        g.dlg.state.devicePath = "/d/stick";
        g.dlg.state.deviceMode = mode;
        if (mode != MODE_NONE) {
            g.devices.refusedWith["/d/stick"] = OpenError::PermissionDenied;
        }
        std::vector<bool> seenInBox;
        g.controls.onMessageBox = [&] { seenInBox = g.controls.underWayChanges; };
        g.dlg.OnBnClickedUpdate();
        EXPECT_EQ(seenInBox, (std::vector<bool>{true, false}));
        EXPECT_EQ(g.controls.underWayChanges, (std::vector<bool>{true, false}));
    }
}

}  // namespace
}  // namespace parvo

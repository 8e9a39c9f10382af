/*
 * Drives ProbeMaskCode, Check_Application_Version and Check_OTA_Version_at_Application through a
 * fake dialog. For each scripted device behaviour it checks the log lines, the classification left
 * in UpdaterState, the commands sent in order, and that no stick is left open. CheckFixture sets
 * up one stick, a BINX file of the right size, and image and EF64 headers. Each test then
 * overrides headers, failing commands, scripted attempt outcomes or a refused open. A failed
 * command is tried three times, each attempt logging its status. Counts of unanswered attempts
 * carry over between calls on the same dialog, so call order within a test matters.
 */
#include "firmware/version_checks.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace parvo {
namespace {

using test::Concat;
using test::Lines;
using Names = std::vector<std::string>;
// A status the stick itself returned; each attempt meeting it logs >0x2<, where kNoAnswer logs
// >0x0<.
const TransportOutcome kCheckCondition = TransportOutcome::DeviceStatus(kStatusCheckCondition);
const TransportOutcome kNoAnswer{};  // the request never reached the stick, or its answer was lost
// A command is tried three times before it counts as failed, so one unanswered command leaves
// three such lines.
const Lines kNoAnswerThrice(3, "SendSCSICommand FAIL : >0x0<");

struct CheckFixture : test::FakeDialog {
    CheckFixture() {
        disks.disks = {{"/d/stick", "USBSTOR\\Disk", "USB\\VID_0A81&PID_5001\\S", "1-1"}};
        dlg.state.devicePath = "/d/stick";
        dlg.state.fileNameText = "/fw/new.binx";
        dlg.state.fileSelected = true;
        // A nonzero countdown lets each test see whether a check clears it to 0 or leaves it
        // alone.
        dlg.state.autoUpdateCountdown = 2;
        // Exactly kBinxFileSize bytes, so the file passes the size check unless a test replaces
        // it.
        files.files["/fw/new.binx"] = std::vector<std::uint8_t>(kBinxFileSize, 0x5C);
        devices.headers["READ_IMAGE_HEADER"] =
            test::MakeHeader({100, 2, 0, 0}, {1, 2, 3, 4}, "NEW");
        devices.headers["READ_EF64_HEADER"] = test::MakeHeader({100, 1, 0, 0}, {1, 2, 3, 4}, "OLD");
    }
};

// A successful selection of key slot 0 means mask code 0210, and a selection refused with CHECK
// CONDITION means 0110; both leave the stick ready. A failed identification or an unopenable stick
// ends in 'Command Fail' and not ready, with mask0210 kept from before. An unopened stick still
// logs three unanswered attempts after its open failure.
TEST(ProbeMaskCode, TellsTheTwoMaskCodesApartByKeySlotZero) {
    const struct {
        const char* name;
        bool opens;
        std::map<std::string, TransportOutcome> failing;
        Lines lines;
        bool ready;
        bool mask0210;
    } cases[] = {
        {"0210", true, {}, {"Run Code at Mask Code 0210"}, true, true},
        {"0110 refuses key slot 0",
         true,
         {{"SELECT_KEY", kCheckCondition}},
         Concat({test::kCheckConditionThrice, {"Run Code at Mask Code 0110"}}),
         true,
         false},
        {"no answer to the identification",
         true,
         {{"IDENTIFY", kCheckCondition}},
         Concat({test::kCheckConditionThrice, {"Command Fail"}}),
         false,
         true},
        {"the stick cannot be opened",
         false,
         {},
         Concat({{"Open USB device failed."},
                 Lines(3, "SendSCSICommand FAIL : >0x0<"),
                 {"Command Fail"}}),
         false,
         true},
        // A selection the stick never answered is no refusal: the probe runs again.
        {"key slot 0 selection never answered",
         true,
         {{"SELECT_KEY", kNoAnswer}},
         Concat({kNoAnswerThrice, {"Command Fail"}}),
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CheckFixture f;
        f.devices.failing = c.failing;
        f.devices.refused["/d/stick"] = !c.opens;
        f.dlg.state.mask0210 = true;  // an earlier probe's result survives a failed one
        ProbeMaskCode(f.dlg);
        EXPECT_EQ(f.LogLines(), c.lines);
        EXPECT_EQ(f.dlg.state.deviceReady, c.ready);
        EXPECT_EQ(f.dlg.state.mask0210, c.mask0210);
        // Every path, the failed open included, must leave no stick open.
        EXPECT_EQ(f.devices.openCount, 0);
    }
}

// A stick whose blank area breaks the transfer instead of answering still ends as mask
// code 0110, once three probes in a row met no answer; an answer in between starts over.
TEST(ProbeMaskCode, ThreeUnansweredSelectionsInARowMeanMaskCode0110) {
    // The first two unanswered probes only log 'Command Fail'. The third logs the same three
    // attempts, then settles on 0110 and ready.
    CheckFixture f;
    f.devices.failing["SELECT_KEY"] = kNoAnswer;
    ProbeMaskCode(f.dlg);
    ProbeMaskCode(f.dlg);
    const Lines unanswered = Concat({kNoAnswerThrice, {"Command Fail"}});
    EXPECT_EQ(f.LogLines(), Concat({unanswered, unanswered}));
    EXPECT_FALSE(f.dlg.state.deviceReady);
    // Clearing the log lets the third probe's lines be compared on their own.
    f.dlg.ClearLog();
    ProbeMaskCode(f.dlg);
    EXPECT_EQ(f.LogLines(), Concat({kNoAnswerThrice, {"Run Code at Mask Code 0110"}}));
    EXPECT_TRUE(f.dlg.state.deviceReady);
    EXPECT_FALSE(f.dlg.state.mask0210);

    CheckFixture g;
    g.devices.failing["SELECT_KEY"] = kNoAnswer;
    ProbeMaskCode(g.dlg);
    ProbeMaskCode(g.dlg);
    // A refusal is an answer, so it classifies the stick and also resets the unanswered count.
    g.devices.failing["SELECT_KEY"] = kCheckCondition;  // answered: 0110 by its refusal
    ProbeMaskCode(g.dlg);
    g.devices.failing["SELECT_KEY"] = kNoAnswer;
    // The refusal made the stick ready. Clearing that means the last check sees only the two
    // unanswered probes after it, which are too few.
    g.dlg.state.deviceReady = false;
    ProbeMaskCode(g.dlg);
    ProbeMaskCode(g.dlg);
    EXPECT_FALSE(g.dlg.state.deviceReady) << "the answer started the count over";
}

TEST(Check_Application_Version, ClassifiesByVersionNumberAlone) {
    const Lines fileHeader = {"BINX File FW, Tag: 1.2.3.4,  Version: 100.0.10.0 ",
                              "BINX File FW Name: NEW", "\r"};
    const struct {
        std::array<std::uint8_t, 4> device;
        Ef64State state;
        const char* deviceLine;
        const char* numberLine;
        const char* verdict;
    } cases[] = {
        {{100, 1, 0, 0},
         EF64_CURRENT,
         "100.1.0.0",
         "Device EF64 FW Version: 100100",
         "Device EF64 FW Version is  'Current'"},
        {{100, 0, 9, 9},
         EF64_OLD,
         "100.0.9.9",
         "Device EF64 FW Version: 100099",
         "Device EF64 FW Version is  'Old'"},
        {{7, 250, 0, 0},
         EF64_OLD,
         "7.250.0.0",
         "Device EF64 FW Version: 32000",
         "Device EF64 FW Version is  'Old'"},
        {{100, 0, 10, 1},
         EF64_NEW,
         "100.0.10.1",
         "Device EF64 FW Version: 100101",
         "Device EF64 FW Version is  'New'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceLine);
        CheckFixture f;
        f.devices.headers["READ_IMAGE_HEADER"] =
            test::MakeHeader({100, 0, 10, 0}, {1, 2, 3, 4}, "NEW");
        f.devices.headers["READ_EF64_HEADER"] = test::MakeHeader(c.device, {9, 9, 9, 9}, "OLD");
        Check_Application_Version(f.dlg);
        EXPECT_EQ(
            f.LogLines(),
            Concat({{"Check_Application_Version ----------------------------------------------"},
                    fileHeader,
                    {std::string("Device EF64 FW, Tag: 9.9.9.9,  Version: ") + c.deviceLine + " ",
                     "Device EF64 FW Name: OLD", "\r", "BinX File FW Version:   100100",
                     c.numberLine, c.verdict}}));
        EXPECT_EQ(f.dlg.state.ef64State, c.state);
        EXPECT_EQ(f.dlg.state.autoUpdateCountdown, 0);
        // With nothing failing, the order is: select the key, load the file's image head, read it
        // back, then read EF64, once each.
        EXPECT_EQ(f.devices.Names(), (Names{"SELECT_KEY", "LOAD_IMAGE_HEAD", "READ_IMAGE_HEADER",
                                            "READ_EF64_HEADER"}));
        // The image head goes out from the dialog's own transfer buffer, not from a copy of it.
        EXPECT_EQ(f.devices.requests[1].data, f.dlg.state.transferBuffer.data());
        EXPECT_EQ(f.devices.openCount, 0);
    }
}

// Whichever of the four commands fails all three attempts, the check logs 'CMD FAIL.' and calls
// EF64 Antique. It sends nothing after that and still clears the countdown.
TEST(Check_Application_Version, AFailingCommandMeansAntique) {
    for (const char* failing :
         {"SELECT_KEY", "LOAD_IMAGE_HEAD", "READ_IMAGE_HEADER", "READ_EF64_HEADER"}) {
        SCOPED_TRACE(failing);
        CheckFixture f;
        f.devices.failing[failing] = kCheckCondition;
        Check_Application_Version(f.dlg);
        const Lines lines = f.LogLines();
        // Only the last five lines are compared, since what was logged before the failure depends
        // on which command failed.
        const Lines tail(lines.end() - 5, lines.end());
        EXPECT_EQ(tail, Concat({test::kCheckConditionThrice,
                                {"CMD FAIL.", "Device EF64 FW Version is  'Antique'"}}));
        EXPECT_EQ(f.dlg.state.ef64State, EF64_ANTIQUE);
        EXPECT_EQ(f.dlg.state.autoUpdateCountdown, 0);
        EXPECT_EQ(f.devices.requests.back().name, failing) << "nothing is sent after it";
    }
}

// A missing file, a size off by one either way, or a read that stops short all end before any
// command and leave EF64 Unknown. Only the missing file clears the countdown; a size problem
// leaves it at the fixture's 2.
TEST(Check_Application_Version, FileProblemsLeaveTheClassificationUnknown) {
    const char* header = "Check_Application_Version ----------------------------------------------";
    const struct {
        const char* name;
        std::size_t size;
        bool exists;
        std::size_t readLimit;
        Lines lines;
        std::int32_t countdown;
    } cases[] = {
        {"missing", kBinxFileSize, false, SIZE_MAX, {header, "Error opening input file."}, 0},
        {"one byte short",
         kBinxFileSize - 1,
         true,
         SIZE_MAX,
         {header, "Bin File size must be equal 64.5k"},
         2},
        {"one byte long",
         kBinxFileSize + 1,
         true,
         SIZE_MAX,
         {header, "Bin File size must be equal 64.5k"},
         2},
        {"shrinks after its size was taken",
         kBinxFileSize,
         true,
         1000,
         {header, "Bin File size must be equal 64.5k"},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CheckFixture f;
        f.files.files.clear();
        if (c.exists) {
            f.files.files["/fw/new.binx"] = std::vector<std::uint8_t>(c.size, 1);
        }
        // In the shrinking case the file reports its full size but reading delivers at most 1000
        // bytes.
        f.files.readLimit = c.readLimit;
        Check_Application_Version(f.dlg);
        EXPECT_EQ(f.LogLines(), c.lines);
        EXPECT_EQ(f.dlg.state.ef64State, EF64_UNKNOWN);
        EXPECT_EQ(f.dlg.state.autoUpdateCountdown, c.countdown);
        EXPECT_TRUE(f.devices.requests.empty());
        EXPECT_EQ(f.devices.openCount, 0);
    }
}

// Without the stick the file is still vetted: a good file meets failing commands and
// counts as 'Antique'; a missing one ends before any command.
TEST(Check_Application_Version, AStickThatCannotBeOpenedIsAntiqueOnceTheFileIsGood) {
    const char* header = "Check_Application_Version ----------------------------------------------";
    // The stick is opened before the file is read. With no file, the open failure is logged ahead
    // of the file error, no command follows and EF64 stays Unknown. With a good file, the first
    // command goes unanswered three times and the check ends as Antique.
    for (bool fileThere : {true, false}) {
        SCOPED_TRACE(fileThere ? "good file" : "no file");
        CheckFixture f;
        f.devices.refused["/d/stick"] = true;
        if (!fileThere) {
            f.files.files.clear();
        }
        Check_Application_Version(f.dlg);
        const Lines expected =
            fileThere ? Concat({{header, "Open USB device failed."},
                                Lines(3, "SendSCSICommand FAIL : >0x0<"),
                                {"CMD FAIL.", "Device EF64 FW Version is  'Antique'"}})
                      : Lines{header, "Open USB device failed.", "Error opening input file."};
        EXPECT_EQ(f.LogLines(), expected);
        EXPECT_EQ(f.dlg.state.ef64State, fileThere ? EF64_ANTIQUE : EF64_UNKNOWN);
        EXPECT_EQ(f.dlg.state.autoUpdateCountdown, 0);
    }
}

// An image header whose version starts with 99 is not supported. Before the message box appears,
// everything is already reset: the file is deselected, both classifications are Unknown, the
// button is off, the path is cleared, the countdown is 0 and the stick is closed. The hook checks
// this from inside the box.
TEST(Check_Application_Version, RefusesAnUnsupportedFileWithEverythingDoneBeforeTheBox) {
    CheckFixture f;
    f.devices.headers["READ_IMAGE_HEADER"] = test::MakeHeader({99, 1, 0, 0});
    f.dlg.state.ef32State = EF32_CURRENT;
    f.dlg.state.fileNameText = "/fw/new.binx";
    bool checkedInsideBox = false;
    f.controls.onMessageBox = [&] {
        const UpdaterState& s = f.dlg.state;
        EXPECT_FALSE(s.fileSelected);
        EXPECT_EQ(s.ef64State, EF64_UNKNOWN);
        EXPECT_EQ(s.ef32State, EF32_UNKNOWN);
        EXPECT_FALSE(s.updateButtonEnabled);
        EXPECT_EQ(s.fileNameText, "");
        EXPECT_EQ(s.autoUpdateCountdown, 0);
        EXPECT_EQ(f.devices.openCount, 0) << "the stick is closed before the box";
        checkedInsideBox = true;
    };
    Check_Application_Version(f.dlg);
    EXPECT_TRUE(checkedInsideBox);
    EXPECT_EQ(f.controls.events,
              (Names{"button off", "path ",
                     "box Firmware file(Binx) is not supported,\r\nPlease select another file."}));
    // EF64 is never read once the file's image header is refused.
    EXPECT_EQ(f.devices.Names(), (Names{"SELECT_KEY", "LOAD_IMAGE_HEAD", "READ_IMAGE_HEADER"}));
    // The refused image header is still logged, ending with its carriage-return line.
    EXPECT_EQ(f.LogLines().back(), "\r");
}

TEST(Check_OTA_Version_at_Application, ClassifiesWhatEF32Holds) {
    test::HeaderBytes erased;
    erased.fill(0xFF);
    test::HeaderBytes almostErased = erased;
    almostErased[20] = 0;
    test::HeaderBytes protect{};
    // The same even-offset signature as in the header tests, with odd offsets left zero.
    const std::uint8_t even[32] = {0x90, 0xB0, 0xFB, 0xE0, 0xA3, 0xF9, 0x00, 0x12, 0x97, 0x44, 0x00,
                                   0x20, 0xC2, 0x00, 0x22, 0xF8, 0x01, 0x24, 0x30, 0x01, 0x26, 0x66,
                                   0x01, 0x28, 0x9A, 0x01, 0x31, 0xCE, 0x01, 0x33, 0x02, 0x02};
    for (int i = 0; i < 32; ++i) {
        protect[2 * i] = even[i];
    }
    const auto tagged = [](std::array<std::uint8_t, 4> v) {
        return test::MakeHeader(v, {7, 8, 9, 10}, "OTA");
    };
    const struct {
        const char* name;
        test::HeaderBytes ef32;
        std::map<std::string, TransportOutcome> failing;
        Ef32State state;
        const char* verdict;
        Names sent;
    } cases[] = {
        {"read fails",
         erased,
         {{"READ_EF32_HEADER", kCheckCondition}},
         EF32_NO_CODE,
         "CMD FAIL.",
         Names(3, "READ_EF32_HEADER")},
        {"erased", erased, {}, EF32_NO_CODE, "Device EF32_0 is  'No_Code'", {"READ_EF32_HEADER"}},
        {"one stray byte",
         almostErased,
         {},
         EF32_NO_CODE,
         "Device EF32_0 is  'No_Code'",
         {"READ_EF32_HEADER"}},
        {"protect code",
         protect,
         {},
         EF32_PROTECT,
         "Device EF32_0 FW is  'Protect'",
         {"READ_EF32_HEADER"}},
        {"wrong tag",
         test::MakeHeader({100, 1, 0, 0}, {7, 8, 9, 11}),
         {},
         EF32_NO_CODE,
         "EF32_0 Tag FAIL, Set Device EF32_0 is  'No_Code'",
         {"READ_EF32_HEADER"}},
        {"old",
         tagged({100, 0, 9, 0}),
         {},
         EF32_OLD,
         "Device EF32_0 FW Version is  'Old'",
         {"READ_EF32_HEADER", "SELECT_KEY", "LOAD_IMAGE_HEAD", "READ_IMAGE_HEADER"}},
        {"current though written otherwise",
         tagged({100, 0, 10, 0}),
         {},
         EF32_CURRENT,
         "Device EF32_0 FW Version is  'Current'",
         {"READ_EF32_HEADER", "SELECT_KEY", "LOAD_IMAGE_HEAD", "READ_IMAGE_HEADER"}},
        {"new",
         tagged({100, 2, 0, 0}),
         {},
         EF32_NEW,
         "Device EF32_0 FW Version is  'New'",
         {"READ_EF32_HEADER", "SELECT_KEY", "LOAD_IMAGE_HEAD", "READ_IMAGE_HEADER"}},
        {"key refused after the tag passed",
         tagged({100, 2, 0, 0}),
         {{"SELECT_KEY", kCheckCondition}},
         EF32_UNKNOWN,
         "CMD FAIL.",
         {"READ_EF32_HEADER", "SELECT_KEY", "SELECT_KEY", "SELECT_KEY"}},
    };
    static const std::vector<std::uint8_t> ota(kBinxFileSize, 0x0A);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CheckFixture f;
        // otaImage views these bytes, and the image head is sent from them directly.
        f.dlg.state.otaImage = ota;
        f.devices.headers["READ_EF32_HEADER"] = c.ef32;
        f.devices.headers["READ_IMAGE_HEADER"] =
            test::MakeHeader({100, 1, 0, 0}, {7, 8, 9, 10}, "IMG");
        f.devices.failing = c.failing;
        Check_OTA_Version_at_Application(f.dlg);
        EXPECT_EQ(f.LogLines().back(), c.verdict);
        EXPECT_EQ(f.dlg.state.ef32State, c.state);
        EXPECT_EQ(f.dlg.state.autoUpdateCountdown, 0);
        EXPECT_EQ(f.devices.Names(), c.sent);
        EXPECT_EQ(f.devices.openCount, 0);
    }
}

// A failed read says that EF32_0 holds no code only when the stick answered it: a read
// that never reached the stick, or whose answer was lost, leaves EF32_0 unclassified.
TEST(Check_OTA_Version_at_Application, OnlyTheSticksAnswerClassifiesAFailedRead) {
    // A failed EF32 read means No_Code only if one of its three attempts was answered with a
    // status. The outcomes deque scripts each attempt in turn, so one CHECK CONDITION between two
    // lost answers is enough.
    const Lines heading = {"\r",
                           "Check_OTA_Version_at_Application ------------------------------------"};
    const struct {
        const char* name;
        bool opens;
        std::deque<TransportOutcome> outcomes;
        Lines lines;
        Ef32State state;
    } cases[] = {
        {"no attempt answered",
         true,
         {kNoAnswer, kNoAnswer, kNoAnswer},
         Concat({heading, kNoAnswerThrice, {"CMD FAIL."}}),
         EF32_UNKNOWN},
        {"one attempt answered CHECK CONDITION",
         true,
         {kNoAnswer, kCheckCondition, kNoAnswer},
         Concat({heading,
                 {"SendSCSICommand FAIL : >0x0<", "SendSCSICommand FAIL : >0x2<",
                  "SendSCSICommand FAIL : >0x0<", "CMD FAIL."}}),
         EF32_NO_CODE},
        {"the stick cannot be opened",
         false,
         {},
         Concat({heading, {"Open USB device failed."}, kNoAnswerThrice, {"CMD FAIL."}}),
         EF32_UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CheckFixture f;
        f.devices.refused["/d/stick"] = !c.opens;
        f.devices.outcomes = c.outcomes;
        Check_OTA_Version_at_Application(f.dlg);
        EXPECT_EQ(f.LogLines(), c.lines);
        EXPECT_EQ(f.dlg.state.ef32State, c.state);
        EXPECT_EQ(f.dlg.state.autoUpdateCountdown, 0);
        EXPECT_EQ(f.devices.openCount, 0);
    }
}

// Nobody knows whether a blank EF32_0 makes the stick answer with a status or break the
// transfer: three checks in a row without an answer count as no code, with the same lines.
TEST(Check_OTA_Version_at_Application, ThreeUnansweredReadsInARowMeanNoCode) {
    // Unanswered reads are counted across calls on the same dialog. The first two leave EF32_0
    // Unknown, and the third settles on No_Code without logging anything the first call did not.
    CheckFixture f;
    f.devices.failing["READ_EF32_HEADER"] = kNoAnswer;
    Check_OTA_Version_at_Application(f.dlg);
    const Lines once = f.LogLines();
    Check_OTA_Version_at_Application(f.dlg);
    EXPECT_EQ(f.dlg.state.ef32State, EF32_UNKNOWN);
    f.dlg.ClearLog();
    Check_OTA_Version_at_Application(f.dlg);
    EXPECT_EQ(f.dlg.state.ef32State, EF32_NO_CODE);
    EXPECT_EQ(f.LogLines(), once) << "the log says nothing new";

    CheckFixture g;
    g.devices.failing["READ_EF32_HEADER"] = kNoAnswer;
    Check_OTA_Version_at_Application(g.dlg);
    Check_OTA_Version_at_Application(g.dlg);
    // An erased header is a real answer: it classifies EF32_0 as No_Code and restarts the count,
    // so two later unanswered reads are not enough.
    g.devices.failing.clear();  // answered: an erased header
    g.devices.headers["READ_EF32_HEADER"].fill(0xFF);
    Check_OTA_Version_at_Application(g.dlg);
    EXPECT_EQ(g.dlg.state.ef32State, EF32_NO_CODE);
    g.dlg.state.ef32State = EF32_UNKNOWN;  // as Browse leaves it
    g.devices.failing["READ_EF32_HEADER"] = kNoAnswer;
    Check_OTA_Version_at_Application(g.dlg);
    Check_OTA_Version_at_Application(g.dlg);
    EXPECT_EQ(g.dlg.state.ef32State, EF32_UNKNOWN) << "the answer started the count over";
}

TEST(Check_OTA_Version_at_Application, PrintsTheEF32VersionTakenBeforeTheImageOverwroteIt) {
    CheckFixture f;
    static const std::vector<std::uint8_t> ota(kBinxFileSize, 0x0A);
    f.dlg.state.otaImage = ota;
    f.devices.headers["READ_EF32_HEADER"] = test::MakeHeader({100, 0, 10, 0}, {7, 8, 9, 10}, "DEV");
    f.devices.headers["READ_IMAGE_HEADER"] = test::MakeHeader({100, 1, 0, 0}, {7, 8, 9, 10}, "IMG");
    Check_OTA_Version_at_Application(f.dlg);
    EXPECT_EQ(
        f.LogLines(),
        (Lines{"\r", "Check_OTA_Version_at_Application ------------------------------------",
               "Device EF32_0 FW, Tag: 7.8.9.10,  Version: 100.0.10.0 ",
               "Device EF32_0 FW Name: DEV", "\r", "EF32_0 Tag PASS",
               "BINX File FW, Tag: 7.8.9.10,  Version: 100.1.0.0 ", "BINX File FW Name: IMG", "\r",
               "GUI EF32_0 BINX FW Version: 100100", "Device EF32_0 FW Version:   100100",
               "Device EF32_0 FW Version is  'Current'"}));
    // Requests run READ_EF32_HEADER, SELECT_KEY, LOAD_IMAGE_HEAD, so index 2 is the image head,
    // pointing into the OTA bytes.
    EXPECT_EQ(f.devices.requests[2].data, ota.data()) << "the image head goes straight from it";
}

// With no OTA image loaded the check stops after selecting the key. It logs 'CMD FAIL.', leaves
// EF32_0 Unknown and never sends LOAD_IMAGE_HEAD.
TEST(Check_OTA_Version_at_Application, NeverSendsFromAnImageThatDidNotLoad) {
    CheckFixture f;
    f.devices.headers["READ_EF32_HEADER"] = test::MakeHeader({100, 0, 10, 0}, {7, 8, 9, 10});
    Check_OTA_Version_at_Application(f.dlg);
    EXPECT_EQ(f.devices.Names(), (Names{"READ_EF32_HEADER", "SELECT_KEY"}));
    EXPECT_EQ(f.LogLines().back(), "CMD FAIL.");
    EXPECT_EQ(f.dlg.state.ef32State, EF32_UNKNOWN);
}

}  // namespace
}  // namespace parvo

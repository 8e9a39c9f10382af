/*
 * Drives the three programming sequences and the Test button against a fake device and fake file
 * system. Each test compares the log lines, a hex transcript of every request and the progress bar
 * with what the run must produce. SequenceFixture fills the firmware file with position-dependent
 * bytes, loads the three images into the dialog state and then claims the fake device, so every
 * test starts with an open handle. Transcript records which buffer each request's data pointer
 * fell in, so the tests check where data came from as well as what was sent. The failure tables
 * inject a check-condition status on the Nth sending of a named command and check where each run
 * stops.
 */
#include "programming/sequences.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "device/device_handle.h"
#include "expected_runs.h"
#include "fake_platform.h"

namespace parvo {
namespace {

using test::Lines;
// A transport result carrying the check-condition device status; the fake device answers with it
// for the commands named in failing or failingFrom, on every attempt.
const TransportOutcome kCheckCondition = TransportOutcome::DeviceStatus(kStatusCheckCondition);

// The images and a file whose bytes tell where each range came from.
struct SequenceFixture : test::FakeDialog {
    // Fills the file and images before claiming the device, so every request a test makes can
    // already find its data.
    SequenceFixture() {
        for (std::size_t i = 0; i < file.size(); ++i) {
            // i * 7 makes neighbouring bytes differ and i / 251 shifts the pattern every 251
            // bytes, so a range taken from the wrong offset does not match. For example, byte 512
            // is 512*7 + 2 = 3586, stored as 3586 mod 256 = 2.
            file[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        }
        // The firmware exists only in the fake file system; OpenFile reads it back from this path,
        // so each call gets a fresh reader.
        files.files["/fw.binx"] = file;
        dlg.state.ef64InfoImage = ef64Info;
        dlg.state.ef32InfoImage = ef32Info;
        dlg.state.otaImage = ota;
        // Opened last, once the images are in place; the Test button tests close this handle so
        // that the dialog must open its own.
        handle = OpenDevice(devices, "/d/stick", OpenAccess::Claim);
    }

    // CDB, direction, length and where the data came from, one line per request.
    std::string Transcript() const {
        std::string out;
        for (const test::RecordedRequest& r : devices.requests) {
            for (std::uint8_t b : r.cdb) {
                char hex[4];
                // The format writes two hex digits and a space, and the terminator fills the
                // fourth byte of the buffer.
                std::snprintf(hex, sizeof hex, "%02X ", b);
                out += hex;
            }
            out += r.direction == DATA_IN ? "IN " : "OUT ";
            out += std::to_string(r.length) + " ";
            const std::uint8_t* d = r.data;
            // The pointer is matched by address, not by contents. Only the transfer buffer, or 512
            // bytes into one of the three images, gets a name, and any other address reads
            // "elsewhere". A copy sent from another buffer therefore shows in the transcript even
            // when its bytes are right.
            out += d == nullptr                           ? "none"
                   : d == dlg.state.transferBuffer.data() ? "transfer"
                   : d == ef64Info.data() + 512           ? "ef64info+512"
                   : d == ef32Info.data() + 512           ? "ef32info+512"
                   : d == ota.data() + 512                ? "ota+512"
                                                          : "elsewhere";
            out += "\n";
        }
        return out;
    }

    std::unique_ptr<BinaryFile> OpenFile() { return files.OpenForReading("/fw.binx"); }

    // kBinxFileSize bytes, all overwritten by the constructor's pattern.
    std::vector<std::uint8_t> file = std::vector<std::uint8_t>(kBinxFileSize);
    // A constant fill, so only the pointer's offset tells this image apart; 768 bytes leaves room
    // for a 128-byte send starting at 512.
    std::vector<std::uint8_t> ef64Info = std::vector<std::uint8_t>(768, 0x64);
    std::vector<std::uint8_t> ef32Info = std::vector<std::uint8_t>(768, 0x32);
    // The same size as the firmware file; the EF32 run sends 65536 bytes from offset 512, which
    // fits inside it.
    std::vector<std::uint8_t> ota = std::vector<std::uint8_t>(kBinxFileSize, 0x0A);
    DeviceHandle handle;
};

// The mask/OTA EF64 run sends nine commands: the body goes out from the transfer buffer and the
// information page goes straight from the image at offset 512.
TEST(Run_Code_at_Mask0210_or_OTA_ISP_EF64, SendsTheBodyAndInfoPageWithZeroTails) {
    SequenceFixture f;
    auto file = f.OpenFile();
    std::uint8_t scratch[100];
    // The reader's position is moved on purpose, so the run must reposition the file itself before
    // it reads the body.
    file->Read(scratch, 100);  // an earlier reader left the file anywhere
    ASSERT_TRUE(Run_Code_at_Mask0210_or_OTA_ISP_EF64(f.dlg, f.handle, *file));
    EXPECT_EQ(f.LogLines(), test::kEf64RunLog);
    EXPECT_EQ(f.Transcript(),
              "FF 52 00 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 0 transfer\n"
              "FF 53 00 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 0 transfer\n"
              "FF 62 07 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 0 transfer\n"
              "FF 5A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 OUT 65536 transfer\n"
              "FF 58 00 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 0 transfer\n"
              "FF 62 1C 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 0 transfer\n"
              "FF 5B 00 00 00 00 00 00 00 00 00 00 00 00 00 00 OUT 128 ef64info+512\n"
              "FF 59 00 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 0 transfer\n"
              "FF 56 00 00 00 00 00 00 00 00 00 00 00 00 00 00 OUT 0 none\n");
    // The position-dependent fill makes this match only if the body was read from file byte 512
    // onward; a read from the reader's earlier position would differ.
    EXPECT_TRUE(std::equal(f.file.begin() + 512, f.file.end(), f.dlg.state.transferBuffer.begin()))
        << "the body, file bytes 512 to 66047, went out";
    // A complete EF64 run moves the bar five times; the failure table below shows it stopping
    // anywhere from 0 to 4.
    EXPECT_EQ(f.dlg.state.progressPosition, 5);
}

// Same nine-step shape as the mask run, but every CDB from the fourth request on carries the bytes
// 01 to 09 in its tail, and the command bytes differ.
TEST(Run_Code_at_Protect_ISP_EF64, UsesTheProtectCodesBytesAndTheFillerFromTheProgramOn) {
    SequenceFixture f;
    auto file = f.OpenFile();
    std::uint8_t scratch[700];
    file->Read(scratch, sizeof scratch);  // past the head: the run starts from the file's start
    ASSERT_TRUE(Run_Code_at_Protect_ISP_EF64(*file, f.dlg, f.handle));
    EXPECT_EQ(f.LogLines(), test::kProtectRunLog);
    EXPECT_EQ(f.Transcript(),
              "FF 52 00 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 0 transfer\n"
              "FF 53 00 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 0 transfer\n"
              "FF 62 07 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 0 transfer\n"
              "FF 50 00 00 00 00 00 01 02 03 04 05 06 07 08 09 OUT 65536 transfer\n"
              "FF 58 00 00 00 00 00 01 02 03 04 05 06 07 08 09 IN 0 transfer\n"
              "FF 62 1C 00 00 00 00 01 02 03 04 05 06 07 08 09 IN 0 transfer\n"
              "FF 5A 00 00 00 00 00 01 02 03 04 05 06 07 08 09 OUT 128 ef64info+512\n"
              "FF 59 00 00 00 00 00 01 02 03 04 05 06 07 08 09 IN 0 transfer\n"
              "FF 56 00 00 00 00 00 01 02 03 04 05 06 07 08 09 OUT 0 none\n");
    // Even after 700 bytes were consumed, which is past the head, the body in the transfer buffer
    // still starts at file byte 512.
    EXPECT_TRUE(std::equal(f.file.begin() + 512, f.file.end(), f.dlg.state.transferBuffer.begin()));
    EXPECT_EQ(f.dlg.state.progressPosition, 5);
}

TEST(Run_Code_at_Mask0210_EF64_ISP_EF32_0_OTA, WritesEF32FromTheImagesAndRestartsUnlessMask0210) {
    const char* expected =
        "FF 62 07 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 0 transfer\n"
        "FF 29 00 00 00 00 00 01 02 03 04 05 06 07 08 09 OUT 65536 ota+512\n"
        "FF 24 00 00 00 00 00 01 02 03 04 05 06 07 08 09 OUT 0 none\n"
        "FF 62 1C 00 00 00 00 01 02 03 04 05 06 07 08 09 IN 0 transfer\n"
        "FF 2A 00 00 00 00 00 01 02 03 04 05 06 07 08 09 OUT 128 ef32info+512\n"
        "FF 25 00 00 00 00 00 01 02 03 04 05 06 07 08 09 OUT 0 none\n"
        "FF 2A 01 00 00 00 00 01 02 03 04 05 06 07 08 09 OUT 128 ef32info+512\n"
        "FF 25 01 00 00 00 00 01 02 03 04 05 06 07 08 09 OUT 0 none\n";
    // Both states must send the same eight requests; only application code appends the restart,
    // and its failure must not turn the result false.
    for (bool mask0210 : {true, false}) {
        SCOPED_TRACE(mask0210 ? "mask 0210" : "application code");
        SequenceFixture f;
        f.dlg.state.mask0210 = mask0210;
        // The restart's own outcome is not looked at.
        f.devices.failing["EXECUTE"] = kCheckCondition;
        ASSERT_TRUE(Run_Code_at_Mask0210_EF64_ISP_EF32_0_OTA(f.dlg, f.handle));
        // The restart adds its own log line followed by three transport failure lines, one per
        // attempt.
        Lines want = test::kEf32RunLog;
        std::string transcript = expected;
        if (!mask0210) {
            want.push_back("ISP EF32 Protect  then  ISP_CMD_EXECUTE");
            want.insert(want.end(), test::kCheckConditionThrice.begin(),
                        test::kCheckConditionThrice.end());
            // The restart goes out as three attempts of a shorter block with no data, each failing
            // with the injected status.
            for (int i = 0; i < 3; ++i) {
                transcript += "FF A0 02 00 00 00 00 00 00 00 00 IN 0 none\n";
            }
        }
        EXPECT_EQ(f.LogLines(), want);
        EXPECT_EQ(f.Transcript(), transcript);
        // Three bar steps whether or not the restart was sent.
        EXPECT_EQ(f.dlg.state.progressPosition, 3);
    }
}

// Each step failing: where the run stops, what it last wrote, how far the bar moved.
TEST(ProgrammingSequences, StopAtTheFirstFailureButTolerateEraseFailures) {
    // Each row names a sequence, the command to fail, which sending of it fails, and the expected
    // result, bar position, last title line and command count.
    enum Sequence { Ef64Mask, Ef64Protect, Ef32 };
    const struct {
        Sequence sequence;
        const char* failing;
        int occurrence;  // which sending of that command fails (1 = first)
        bool result;
        int progress;
        const char* lastLine;  // the line before the transport's lines and "FAIL."
        std::size_t commands;  // commands sent, the failing one included
    } cases[] = {
        {Ef64Mask, "ERASE_EF64_MAIN", 1, true, 5, nullptr, 9},
        {Ef64Mask, "ERASE_EF64_INFO", 1, true, 5, nullptr, 9},
        {Ef64Mask, "SELECT_KEY", 1, false, 0, "Select AES Key", 3},
        {Ef64Mask, "PROGRAM_EF64_MAIN", 1, false, 1, "Program EF64K*8 Main Memory", 4},
        {Ef64Mask, "CHECKSUM_EF64_MAIN", 1, false, 2, "EF64K*8 Main Memory Checksum", 5},
        {Ef64Mask, "SELECT_KEY", 2, false, 2, "Select AES Key", 6},
        {Ef64Mask, "PROGRAM_EF64_INFO", 1, false, 3, "Program EF64K*8 Information Page", 7},
        {Ef64Mask, "CHECKSUM_EF64_INFO", 1, false, 4, "EF64K*8 Information Page Checksum", 8},
        {Ef64Mask, "JUMP_EFLASH", 1, true, 5, nullptr, 9},
        {Ef64Protect, "ERASE_EF64_MAIN", 1, true, 5, nullptr, 9},
        {Ef64Protect, "SELECT_KEY", 1, false, 0, "Select AES Key", 3},
        {Ef64Protect, "CHECKSUM_EF64_MAIN", 1, false, 2, "EF64K*8 Main Memory Checksum", 5},
        {Ef64Protect, "CHECKSUM_EF64_INFO", 1, false, 4, "EF64K*8 Information Page Checksum", 8},
        {Ef64Protect, "JUMP_EFLASH", 1, true, 5, nullptr, 9},
        {Ef32, "SELECT_KEY", 1, false, 0, "Select AES Key", 1},
        {Ef32, "PROGRAM_EF32_MAIN", 1, false, 1, "0th * 64KB", 2},
        {Ef32, "CHECKSUM_EF32_MAIN", 1, false, 1, "Check EF32_0 Main Memory Checksum", 3},
        {Ef32, "SELECT_KEY", 2, false, 1, "Select AES Key", 4},
        {Ef32, "PROGRAM_EF32_INFO", 1, false, 2, "ISP EF32 Information Page_0", 5},
        {Ef32, "CHECKSUM_EF32_INFO", 1, false, 2, "Check EF32 Information Page_0 Checksum", 6},
        {Ef32, "PROGRAM_EF32_INFO", 2, false, 3, "ISP EF32 Information Page_1", 7},
        {Ef32, "CHECKSUM_EF32_INFO", 2, false, 3, "Check EF32 Information Page_1 Checksum", 8},
    };
    // Every row gets a fresh fixture, so no counter or log carries over between rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sequence) + " " + c.failing + " #" +
                     std::to_string(c.occurrence));
        SequenceFixture f;
        // Keeps the EF32 run from sending its restart, so the command counts below hold for every
        // EF32 row.
        f.dlg.state.mask0210 = true;
        // The earlier sendings of the command succeed at once, so its Nth attempt is the
        // first of the Nth sending.
        f.devices.failingFrom[c.failing] = c.occurrence;
        DeviceHandle& handle = f.handle;
        auto file = f.OpenFile();
        bool result = false;
        switch (c.sequence) {
            case Ef64Mask:
                result = Run_Code_at_Mask0210_or_OTA_ISP_EF64(f.dlg, handle, *file);
                break;
            case Ef64Protect:
                result = Run_Code_at_Protect_ISP_EF64(*file, f.dlg, handle);
                break;
            case Ef32:
                result = Run_Code_at_Mask0210_EF64_ISP_EF32_0_OTA(f.dlg, handle);
                break;
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(f.dlg.state.progressPosition, c.progress);
        // The failing command takes three attempts; every other one, one.
        EXPECT_EQ(f.devices.requests.size() - 2, c.commands);
        const Lines lines = f.LogLines();
        if (c.lastLine != nullptr) {
            // The last five lines are the step's title, the three transport failure lines and
            // FAIL.; the size check keeps the slice below in range.
            ASSERT_GE(lines.size(), 5u);
            EXPECT_EQ(
                Lines(lines.end() - 5, lines.end()),
                (Lines{c.lastLine, test::kCheckConditionThrice[0], test::kCheckConditionThrice[1],
                       test::kCheckConditionThrice[2], "FAIL."}));
        } else {
            // A tolerated failure still leaves its lines; the run goes on to the end.
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "FAIL."),
                      std::string(c.failing) == "JUMP_EFLASH" ? 0 : 1);
        }
    }
}

// Every case must stop after the key selection and before any command that carries data, so
// nothing partial reaches the stick.
TEST(ProgrammingSequences, NeverSendStaleOrMissingData) {
    const struct {
        const char* name;
        bool rewindable;
        std::size_t readLimit;
        bool imagesLoaded;
        bool protect;
        const char* lastSent;
    } cases[] = {
        {"file cannot be rewound", false, SIZE_MAX, true, false, "SELECT_KEY"},
        {"file comes up short", true, 60000, true, false, "SELECT_KEY"},
        {"file comes up short under protect code", true, 66000, true, true, "SELECT_KEY"},
        {"information-page image missing", true, SIZE_MAX, false, false, "SELECT_KEY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceFixture f;
        f.files.rewindable = c.rewindable;
        // readLimit caps the bytes the fake file returns. 60000 ends inside the body; 66000 also
        // ends short of byte 66048, counted from the file's start, where the protect run reads
        // from.
        f.files.readLimit = c.readLimit;
        if (!c.imagesLoaded) {
            // An empty image stands for an information page that was never loaded.
            f.dlg.state.ef64InfoImage = {};
        }
        auto file = f.OpenFile();
        const bool result = c.protect
                                ? Run_Code_at_Protect_ISP_EF64(*file, f.dlg, f.handle)
                                : Run_Code_at_Mask0210_or_OTA_ISP_EF64(f.dlg, f.handle, *file);
        EXPECT_FALSE(result);
        // SELECT_KEY last means every check failed before the first data-carrying command was
        // sent.
        EXPECT_EQ(f.devices.requests.back().name, c.lastSent);
        EXPECT_EQ(f.LogLines().back(), "FAIL.");
    }
    SequenceFixture f;
    f.dlg.state.otaImage = {};
    // Without the OTA image the EF32 run stops after its first command.
    EXPECT_FALSE(Run_Code_at_Mask0210_EF64_ISP_EF32_0_OTA(f.dlg, f.handle));
    EXPECT_EQ(f.devices.Names(), (std::vector<std::string>{"SELECT_KEY"}));
    EXPECT_EQ(f.LogLines().back(), "FAIL.");

    SequenceFixture noInfo;
    noInfo.dlg.state.ef32InfoImage = {};
    // Without the EF32 information image the main memory still goes out and is checked; the run
    // stops after the second key selection, before the information page.
    EXPECT_FALSE(Run_Code_at_Mask0210_EF64_ISP_EF32_0_OTA(noInfo.dlg, noInfo.handle));
    EXPECT_EQ(noInfo.devices.Names(),
              (std::vector<std::string>{"SELECT_KEY", "PROGRAM_EF32_MAIN", "CHECKSUM_EF32_MAIN",
                                        "SELECT_KEY"}));
    EXPECT_EQ(noInfo.LogLines().back(), "FAIL.");
}

TEST(OnBnClickedTest, RunsAllThreeStepsAndReportsEach) {
    SequenceFixture f;
    // With the fixture's handle closed, the button must open the device itself from devicePath.
    f.handle.Close();
    f.dlg.state.devicePath = "/d/stick";
    // Only the middle step fails; the log shows that the third step still runs and passes.
    f.devices.failing["CHECKSUM_EF64_MAIN"] = kCheckCondition;
    // A position other than zero, so the check below shows that the button leaves the bar alone.
    f.dlg.state.progressPosition = 4;
    f.dlg.OnBnClickedTest();
    EXPECT_EQ(f.LogLines(), (Lines{"Erase EF64*8 Information Page", "PASS.",
                                   "EF64K*8 Main Memory Checksum", test::kCheckConditionThrice[0],
                                   test::kCheckConditionThrice[1], test::kCheckConditionThrice[2],
                                   "FAIL.", "EF64K*8 Information Page Checksum", "PASS."}));
    EXPECT_EQ(f.Transcript(),
              "FF 53 00 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 0 transfer\n"
              "FF 58 00 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 0 transfer\n"
              "FF 58 00 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 0 transfer\n"
              "FF 58 00 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 0 transfer\n"
              "FF 59 00 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 0 transfer\n");
    EXPECT_EQ(f.dlg.state.progressPosition, 4) << "picture and bar are left as they were";
    // The button's own handle is closed again before it returns.
    EXPECT_EQ(f.devices.openCount, 0);

    SequenceFixture gone;
    gone.handle.Close();
    gone.dlg.state.autoUpdateCountdown = 2;
    gone.dlg.state.progressPosition = 4;
    // devicePath is left unset here, so opening fails: the failure picture is shown and the bar,
    // the countdown and the hold ticks all drop to zero.
    gone.dlg.OnBnClickedTest();
    EXPECT_EQ(gone.LogLines(), (Lines{"Open USB device failed.", "Updat FW.... FAIL"}));
    EXPECT_EQ(gone.dlg.state.statusPicture, PICTURE_FAIL);
    EXPECT_EQ(gone.dlg.state.progressPosition, 0);
    EXPECT_EQ(gone.dlg.state.autoUpdateCountdown, 0);
    EXPECT_EQ(gone.dlg.state.resultHoldTicks, 0);
}

}  // namespace
}  // namespace parvo

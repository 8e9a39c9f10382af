/*
 * Checks USBFound, which walks the platform's disk list and reads vendor, product and serial from
 * each USB disk's parent ID. It logs them, opens recognised sticks to classify their mode, and
 * records the outcome in the dialog state. ParseHex4 turns the four digits after VID_ and PID_
 * into numbers. Each table case feeds a disk list and a set of refused paths into a fresh fake
 * dialog. It then compares the returned mode, the log, deviceReady, applicationCode, devicePath
 * and the mask probe counter. Later tests cover the platform's character-counted ID buffers and
 * how a serial is escaped and cut in the log.
 */
#include "device/usb_found.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace parvo {
namespace {

using Lines = std::vector<std::string>;

// A USB disk under the given parent ID, from which USBFound reads vendor, product and serial.
DiskRecord UsbDisk(const std::string& path, const std::string& parent) {
    return {path, "USBSTOR\\DiskVarnel__Parvo___1.00", parent, "1-1"};
}
// A disk whose PCI parent ID has no VID_ or PID_ marker, so USBFound passes over it without a log
// line.
DiskRecord OtherDisk(const std::string& path) {
    return {path, "SCSI\\DiskATA_____Disk", "PCI\\VEN_8086&DEV_2922\\3&1", ""};
}

// Exactly four characters are read. Each upper-case hex digit counts by its value and anything
// else counts as 0, including a lower-case letter or a missing character. So "0a81" gives 0x0081,
// "5" gives 0x5000, and "2175&" stops at 0x2175.
TEST(ParseHex4, ReadsUpperCaseDigitsAndCountsAnythingElseAsZero) {
    const struct {
        const char* text;
        std::uint16_t value;
    } cases[] = {
        {"0A81", 0x0A81},  {"0a81", 0x0081}, {"5a01", 0x5001}, {"FFFF", 0xFFFF},
        {"2175&", 0x2175}, {"5", 0x5000},    {"", 0},          {"12G4", 0x1204},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseHex4(c.text), c.value) << c.text;
    }
}

// One row of the USBFound table: the disks the platform lists, the paths the fake refuses to open,
// and the log, mode, deviceReady, applicationCode and devicePath expected afterwards.
struct Case {
    const char* name;
    std::vector<DiskRecord> disks;
    std::vector<std::string> refused;
    Lines lines;
    DeviceMode result;
    bool ready;
    bool application;
    std::string path;
};

// The stick is recognised by vendor 0A81 or 2175 with product 5001 (application or OTA code), 0320
// (mask code, found but not ready) or 0321 (protect code). A serial whose first twelve characters
// match the marker exactly clears applicationCode. Enumeration stops at the first failed query.
// With several sticks, the last one opened gives the mode and path, while deviceReady stays set
// from an earlier stick.
TEST(USBFound, LogsAndClassifiesEachSituation) {
    const Case cases[] = {
        {"no USB disk",
         {OtherDisk("/d/a")},
         {},
         {"USB device not found!"},
         MODE_NONE,
         false,
         false,
         ""},
        {"application code",
         {OtherDisk("/d/a"), UsbDisk("/d/b", "USB\\VID_0A81&PID_5001\\1234567890AB")},
         {},
         {"VID:0A81 PID:5001", "SN:1234567890AB", "Open N-TORVA USB device Passed.",
          "Run Code at Application/OTA Code", "Run Code at Application Code", "USB device found!"},
         MODE_APP_OTA_CODE,
         true,
         true,
         "/d/b"},
        {"OTA code by the serial's first twelve characters",
         {UsbDisk("/d/b", "USB\\VID_2175&PID_5001\\00000000EF32XYZ")},
         {},
         {"VID:2175 PID:5001", "SN:00000000EF32XYZ", "Open N-TORVA USB device Passed.",
          "Run Code at Application/OTA Code", "Run Code at OTA Code", "USB device found!"},
         MODE_APP_OTA_CODE,
         true,
         false,
         "/d/b"},
        {"eleven marker characters or lower case mean application code",
         {UsbDisk("/d/b", "USB\\VID_0A81&PID_5001\\00000000ef32")},
         {},
         {"VID:0A81 PID:5001", "SN:00000000ef32", "Open N-TORVA USB device Passed.",
          "Run Code at Application/OTA Code", "Run Code at Application Code", "USB device found!"},
         MODE_APP_OTA_CODE,
         true,
         true,
         "/d/b"},
        {"mask code is found but not ready",
         {UsbDisk("/d/m", "USB\\VID_0A81&PID_0320\\S1")},
         {},
         {"VID:0A81 PID:0320", "SN:S1", "Open N-TORVA USB device Passed.", "Run Code at Mask Code",
          "USB device not found!"},
         MODE_MASK_CODE,
         false,
         false,
         "/d/m"},
        {"protect code",
         {UsbDisk("/d/p", "USB\\VID_0A81&PID_0321\\S1")},
         {},
         {"VID:0A81 PID:0321", "SN:S1", "Open N-TORVA USB device Passed.",
          "Run Code at Protect_Code", "USB device found!"},
         MODE_PROTECT_CODE,
         true,
         false,
         "/d/p"},
        {"another vendor and an unknown product are only logged",
         {UsbDisk("/d/x", "USB\\VID_0781&PID_5001\\X"),
          UsbDisk("/d/y", "USB\\VID_0A81&PID_5002\\Y")},
         {},
         {"VID:0781 PID:5001", "SN:X", "VID:0A81 PID:5002", "SN:Y", "USB device not found!"},
         MODE_NONE,
         false,
         false,
         ""},
        {"lower-case product digits are not the stick's",
         {UsbDisk("/d/x", "USB\\VID_0a81&PID_5001\\X")},
         {},
         {"VID:0081 PID:5001", "SN:X", "USB device not found!"},
         MODE_NONE,
         false,
         false,
         ""},
        {"held elsewhere: not taken, but its path is kept",
         {UsbDisk("/d/b", "USB\\VID_0A81&PID_5001\\S")},
         {"/d/b"},
         {"VID:0A81 PID:5001", "SN:S", "Open N-TORVA USB device failed.", "USB device not found!"},
         MODE_NONE,
         false,
         false,
         "/d/b"},
        {"two sticks: the last opened one gives the result and the path, never the refused one",
         {UsbDisk("/d/1", "USB\\VID_0A81&PID_5001\\APP"),
          UsbDisk("/d/2", "USB\\VID_2175&PID_0320\\MASK"),
          UsbDisk("/d/3", "USB\\VID_0A81&PID_0321\\HELD")},
         {"/d/3"},
         {"VID:0A81 PID:5001", "SN:APP", "Open N-TORVA USB device Passed.",
          "Run Code at Application/OTA Code", "Run Code at Application Code", "VID:2175 PID:0320",
          "SN:MASK", "Open N-TORVA USB device Passed.", "Run Code at Mask Code",
          "VID:0A81 PID:0321", "SN:HELD", "Open N-TORVA USB device failed.", "USB device found!"},
         MODE_MASK_CODE,
         true,
         true,
         "/d/2"},
        {"a failed hardware-ID read on the first disk hides the stick after it",
         {{"/d/a", "", "", "", DiskQueryFailure::HardwareId},
          UsbDisk("/d/b", "USB\\VID_0A81&PID_5001\\S")},
         {},
         {"USBFound get registry property error", "USB device not found!"},
         MODE_NONE,
         false,
         false,
         ""},
        {"a later failure keeps the stick found before it",
         {UsbDisk("/d/b", "USB\\VID_0A81&PID_0321\\S"),
          {"/d/c", "USBSTOR\\Disk", "", "", DiskQueryFailure::Parent},
          {"/d/d", "", "", "", DiskQueryFailure::DeviceId}},
         {},
         {"VID:0A81 PID:0321", "SN:S", "Open N-TORVA USB device Passed.",
          "Run Code at Protect_Code", "USBFound get parent ID error", "USB device found!"},
         MODE_PROTECT_CODE,
         true,
         false,
         "/d/b"},
        {"a parent ID without the markers is skipped; one cut after PID_ has no serial",
         {UsbDisk("/d/a", "USB\\ROOT_HUB30\\4&1"), UsbDisk("/d/b", "USB\\VID_0A81&PID_0321")},
         {},
         {"VID:0A81 PID:0321", "SN:", "Open N-TORVA USB device Passed.", "Run Code at Protect_Code",
          "USB device found!"},
         MODE_PROTECT_CODE,
         true,
         false,
         "/d/b"},
        {"a path of 254 characters fits the state",
         {UsbDisk(std::string(254, 'p'), "USB\\VID_0A81&PID_0321\\S")},
         {},
         {"VID:0A81 PID:0321", "SN:S", "Open N-TORVA USB device Passed.",
          "Run Code at Protect_Code", "USB device found!"},
         MODE_PROTECT_CODE,
         true,
         false,
         std::string(254, 'p')},
        {"a path too long for the state is never cut",
         {UsbDisk(std::string(255, 'p'), "USB\\VID_0A81&PID_0321\\S")},
         {},
         {"VID:0A81 PID:0321", "SN:S", "Open N-TORVA USB device failed.", "USB device not found!"},
         MODE_NONE,
         false,
         false,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeDialog f;
        f.disks.disks = c.disks;
        // A refused path makes the fake's open fail for that disk alone, logged as "Open N-TORVA
        // USB device failed."
        for (const std::string& path : c.refused) {
            f.devices.refused[path] = true;
        }
        // Both fields are preset to non-default values so each case shows what USBFound resets.
        // The counter always ends at 0, and applicationCode ends false unless an application-code
        // stick was opened.
        f.dlg.state.applicationCode = true;
        f.dlg.state.maskProbeTicks = 4;
        EXPECT_EQ(USBFound(f.dlg), c.result);
        EXPECT_EQ(f.LogLines(), c.lines);
        EXPECT_EQ(f.dlg.state.deviceReady, c.ready);
        EXPECT_EQ(f.dlg.state.applicationCode, c.application);
        EXPECT_EQ(f.dlg.state.devicePath, c.path);
        EXPECT_EQ(f.dlg.state.maskProbeTicks, 0);
        // Every handle USBFound opened to classify a stick is closed before it returns.
        EXPECT_EQ(f.devices.openCount, 0) << "every test open is closed";
    }
}

// Without a disk list, USBFound logs one error and returns MODE_NONE before touching state. Unlike
// every table case, deviceReady and maskProbeTicks keep their prior values.
TEST(USBFound, WithoutTheSetOfDisksLogsOnlyTheHandleErrorAndTouchesNothing) {
    test::FakeDialog f;
    f.disks.available = false;
    f.dlg.state.deviceReady = true;
    f.dlg.state.maskProbeTicks = 4;
    EXPECT_EQ(USBFound(f.dlg), MODE_NONE);
    EXPECT_EQ(f.LogLines(), Lines{"USBFound handle error"});
    EXPECT_TRUE(f.dlg.state.deviceReady);
    EXPECT_EQ(f.dlg.state.maskProbeTicks, 4);
}

TEST(USBFound, ALongSerialIsShownCutButJudgedWhole) {
    test::FakeDialog f;
    // The parent ID is a 22-character prefix plus a 162-character serial, 184 in all. The
    // platform's read fails, and since this is the first disk, nothing is found.
    const std::string serial = "00000000EF32" + std::string(150, '7');
    f.disks.disks = {UsbDisk("/d/b", "USB\\VID_0A81&PID_5001\\" + serial)};
    // The parent ID no longer fits the platform's 160-character buffer.
    EXPECT_EQ(USBFound(f.dlg), MODE_NONE);
    EXPECT_EQ(f.LogLines(), (Lines{"USBFound get device id error", "USB device not found!"}));

    test::FakeDialog g;
    const std::string longSerial = "00000000EF32" + std::string(90, '7');
    g.disks.disks = {UsbDisk("/d/b", "USB\\VID_0A81&PID_5001\\" + longSerial)};
    EXPECT_EQ(USBFound(g.dlg), MODE_APP_OTA_CODE);
    EXPECT_EQ(g.LogLines()[1], "SN:" + longSerial.substr(0, 76));
    EXPECT_FALSE(g.dlg.state.applicationCode);
}

// The platform's buffers count characters, not bytes of UTF-8: a foreign disk whose serial
// is 46 three-byte characters fits them, and the stick after it is still found.
TEST(USBFound, MeasuresIdsInCharactersAsThePlatformDoes) {
    test::FakeDialog f;
    std::string euros;
    for (int i = 0; i < 46; ++i) {
        euros += "\xE2\x82\xAC";  // U+20AC, three bytes
    }
    // 46 three-byte characters give a parent ID of 68 characters but 160 bytes. It fits because
    // length is counted in characters, so the foreign disk is logged and the stick after it is
    // still classified.
    f.disks.disks = {UsbDisk("/d/a", "USB\\VID_1234&PID_5678\\" + euros),
                     UsbDisk("/d/b", "USB\\VID_0A81&PID_5001\\PARVO0000001")};
    EXPECT_EQ(USBFound(f.dlg), MODE_APP_OTA_CODE);
    // All 138 bytes of the serial are shown, since 46 characters is below the 76-character cut.
    EXPECT_EQ(f.LogLines()[1], "SN:" + euros);

    // Past the buffer in characters it is the platform's error, as before; a character
    // outside the basic plane counts twice there.
    test::FakeDialog g;
    std::string clefs;
    for (int i = 0; i < 69; ++i) {
        clefs += "\xF0\x9D\x84\x9E";  // U+1D11E, two wide characters
    }
    // Counted as two wide characters each, 69 such characters plus the 22-character prefix reach
    // 160 and fail like the too-long serial above.
    g.disks.disks = {UsbDisk("/d/a", "USB\\VID_1234&PID_5678\\" + clefs)};
    EXPECT_EQ(USBFound(g.dlg), MODE_NONE);
    EXPECT_EQ(g.LogLines(), (Lines{"USBFound get device id error", "USB device not found!"}));
}

// A serial is the device's own text: line breaks, control characters and bytes that are no
// UTF-8 show escaped, and a line cut for length never splits a character.
TEST(USBFound, ShowsASerialsControlAndStrayBytesEscaped) {
    // Line feed, carriage return, escape, 0x7F and bytes that form no valid UTF-8 become \xHH,
    // while valid multibyte characters pass unchanged. The cut keeps 76 shown characters and drops
    // any character or escape that would cross it. So 75 sevens plus two é keep one é, and 74
    // sevens plus a line feed drop the four-character \x0A whole.
    const struct {
        std::string serial;
        std::string shown;
    } cases[] = {
        {"AB\nCD\r\x1B[2J", "AB\\x0ACD\\x0D\\x1B[2J"},
        {"A\x7F\xFF\xC3(Z", "A\\x7F\\xFF\\xC3(Z"},
        {std::string(75, '7') + "\xC3\xA9\xC3\xA9", std::string(75, '7') + "\xC3\xA9"},
        {std::string(74, '7') + "\n", std::string(74, '7')},
    };
    for (const auto& c : cases) {
        test::FakeDialog f;
        f.disks.disks = {UsbDisk("/d/a", "USB\\VID_1234&PID_5678\\" + c.serial)};
        USBFound(f.dlg);
        // Vendor 1234 is only logged, so each case ends with "USB device not found!".
        EXPECT_EQ(f.LogLines(),
                  (Lines{"VID:1234 PID:5678", "SN:" + c.shown, "USB device not found!"}));
    }
}

}  // namespace
}  // namespace parvo

/*
 * Checks the command blocks that SendIspCommand writes for each ISP step, in both dialects, by
 * sending whole sequences against a fake device and comparing a text transcript of the recorded
 * requests. Each run shares one CommandBlock across its steps, so what earlier steps leave in the
 * block is visible in the later CDBs. Transcript renders each request as hex CDB bytes, direction,
 * length, and whether the data pointer was the dialog's transfer buffer, none, or something else.
 */
#include "device/isp_command_set.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "fake_platform.h"

namespace parvo {
namespace {

// One line per request: CDB in hex, direction, length and which buffer went with it.
std::string Transcript(const test::FakeDialog& f) {
    std::string out;
    for (const test::RecordedRequest& r : f.devices.requests) {
        for (std::uint8_t b : r.cdb) {
            char hex[4];
            // Four characters hold exactly two hex digits, a space and the terminating NUL.
            std::snprintf(hex, sizeof hex, "%02X ", b);
            out += hex;
        }
        out += r.direction == DATA_IN ? "IN " : "OUT ";
        out += std::to_string(r.length);
        // The pointer is compared with the transfer buffer's address, so the transcript shows
        // which buffer went with the request, not its contents.
        out += r.data == nullptr                             ? " null"
               : r.data == f.dlg.state.transferBuffer.data() ? " transfer"
                                                             : " other";
        out += "\n";
    }
    return out;
}

struct Step {
    IspCommand command;
    std::uint8_t parameter;
    // True passes the dialog's transfer buffer, false passes nullptr. The transcript shows that
    // some commands send null regardless of this choice.
    bool transferBuffer;  // else no buffer
};

// The sequences' command steps as they write into one block per run; the expected
// transcripts are the stick's byte tables.
TEST(IspCommandSet, EachRunsBlockCarriesTheTailRule) {
    const struct {
        const char* name;
        IspDialect dialect;
        // Only the EF32_0 run sets this. The filler goes into the shared block just before
        // PROGRAM_EF32_MAIN, and the following CDBs carry the trailing bytes it left.
        bool fillerBeforeStep;  // the EF32_0 run writes it before its block program
        std::vector<Step> steps;
        const char* expected;
    } runs[] = {
        {"probe",
         IspDialect::MaskOrOta,
         false,
         {{ISP_CMD_IDENTIFY, 0, true}, {ISP_CMD_SELECT_KEY, KEY_SLOT_PROBE, true}},
         "FF 44 00 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 128 transfer\n"
         "FF 62 00 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 0 transfer\n"},
        {"EF64 check",
         IspDialect::MaskOrOta,
         false,
         {{ISP_CMD_SELECT_KEY, KEY_SLOT_IMAGE, true},
          {ISP_CMD_LOAD_IMAGE_HEAD, 0, true},
          {ISP_CMD_READ_IMAGE_HEADER, 0, true},
          {ISP_CMD_READ_EF64_HEADER, 0, true}},
         "FF 62 07 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 0 transfer\n"
         "FF A0 06 00 00 00 00 00 00 00 00 00 00 00 00 00 OUT 2048 transfer\n"
         "FF A0 07 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 64 transfer\n"
         "FF A0 04 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 64 transfer\n"},
        {"EF32 check header",
         IspDialect::MaskOrOta,
         false,
         {{ISP_CMD_READ_EF32_HEADER, 0, true}},
         "FF A0 05 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 64 transfer\n"},
        {"EF64 under protect code",
         IspDialect::Protect,
         false,
         {{ISP_CMD_ERASE_EF64_MAIN, 0, true},
          {ISP_CMD_ERASE_EF64_INFO, 0, true},
          {ISP_CMD_SELECT_KEY, KEY_SLOT_IMAGE, true},
          {ISP_CMD_PROGRAM_EF64_MAIN, 0, true},
          {ISP_CMD_CHECKSUM_EF64_MAIN, 0, true},
          {ISP_CMD_SELECT_KEY, KEY_SLOT_INFO_PAGE, true},
          {ISP_CMD_PROGRAM_EF64_INFO, 0, false},
          {ISP_CMD_CHECKSUM_EF64_INFO, 0, true},
          {ISP_CMD_JUMP_EFLASH, 0, false}},
         "FF 52 00 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 0 transfer\n"
         "FF 53 00 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 0 transfer\n"
         "FF 62 07 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 0 transfer\n"
         "FF 50 00 00 00 00 00 01 02 03 04 05 06 07 08 09 OUT 65536 transfer\n"
         "FF 58 00 00 00 00 00 01 02 03 04 05 06 07 08 09 IN 0 transfer\n"
         "FF 62 1C 00 00 00 00 01 02 03 04 05 06 07 08 09 IN 0 transfer\n"
         "FF 5A 00 00 00 00 00 01 02 03 04 05 06 07 08 09 OUT 128 null\n"
         "FF 59 00 00 00 00 00 01 02 03 04 05 06 07 08 09 IN 0 transfer\n"
         "FF 56 00 00 00 00 00 01 02 03 04 05 06 07 08 09 OUT 0 null\n"},
        {"EF64 under mask or OTA code",
         IspDialect::MaskOrOta,
         false,
         {{ISP_CMD_SELECT_KEY, KEY_SLOT_IMAGE, true},
          {ISP_CMD_PROGRAM_EF64_MAIN, 0, true},
          {ISP_CMD_PROGRAM_EF64_INFO, 0, false}},
         "FF 62 07 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 0 transfer\n"
         "FF 5A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 OUT 65536 transfer\n"
         "FF 5B 00 00 00 00 00 00 00 00 00 00 00 00 00 00 OUT 128 null\n"},
        {"EF32_0 programming",
         IspDialect::MaskOrOta,
         true,
         {{ISP_CMD_SELECT_KEY, KEY_SLOT_IMAGE, true},
          {ISP_CMD_PROGRAM_EF32_MAIN, 0, false},
          {ISP_CMD_CHECKSUM_EF32_MAIN, 0, false},
          {ISP_CMD_SELECT_KEY, KEY_SLOT_INFO_PAGE, true},
          {ISP_CMD_PROGRAM_EF32_INFO, 0, false},
          {ISP_CMD_CHECKSUM_EF32_INFO, 0, false},
          {ISP_CMD_PROGRAM_EF32_INFO, 1, false},
          {ISP_CMD_CHECKSUM_EF32_INFO, 0, false}},
         "FF 62 07 00 00 00 00 00 00 00 00 00 00 00 00 00 IN 0 transfer\n"
         "FF 29 00 00 00 00 00 01 02 03 04 05 06 07 08 09 OUT 65536 null\n"
         "FF 24 00 00 00 00 00 01 02 03 04 05 06 07 08 09 OUT 0 null\n"
         "FF 62 1C 00 00 00 00 01 02 03 04 05 06 07 08 09 IN 0 transfer\n"
         "FF 2A 00 00 00 00 00 01 02 03 04 05 06 07 08 09 OUT 128 null\n"
         "FF 25 00 00 00 00 00 01 02 03 04 05 06 07 08 09 OUT 0 null\n"
         "FF 2A 01 00 00 00 00 01 02 03 04 05 06 07 08 09 OUT 128 null\n"
         "FF 25 01 00 00 00 00 01 02 03 04 05 06 07 08 09 OUT 0 null\n"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        test::FakeDialog f;
        // The device is opened directly through the fake devices with a claim, bypassing the
        // dialog's stick lookup.
        DeviceHandle handle = OpenDevice(f.devices, "/dev/stick", OpenAccess::Claim);
        // One block for the whole run. Resetting it per step would hide the trailing bytes that
        // later steps are expected to keep.
        CommandBlock block;
        for (const Step& step : run.steps) {
            if (run.fillerBeforeStep && step.command == ISP_CMD_PROGRAM_EF32_MAIN) {
                block.WriteFiller();
            }
            const void* buffer = step.transferBuffer ? f.dlg.state.transferBuffer.data() : nullptr;
            // ASSERT stops a run at its first failed send, so a later transcript mismatch always
            // comes from a completed sequence.
            ASSERT_TRUE(SendIspCommand(f.dlg, handle, block, step.command, step.parameter, buffer,
                                       run.dialect));
        }
        EXPECT_EQ(Transcript(f), run.expected);
    }
}

}  // namespace
}  // namespace parvo

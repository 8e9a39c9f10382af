/*
 * Tests a single SimulatedStick by sending it blocks written as text through Send and SendAll,
 * with no station involved. A stick carries its code, its identity, the EF64 and EF32 areas with
 * their information pages, the key slot last selected, the tail of the last block, and a pending
 * restart that TakeRestart hands out once. The tests check which codes accept which blocks,
 * refusals with illegal-request sense, header reports under application code, whole programming
 * runs that end in a restart into another code, and faults that show up as refusals or failed
 * checksums.
 */
#include "simulated_stick.h"

#include <gtest/gtest.h>

#include "stick_exchange.h"

namespace parvo::sim::test {
namespace {

// Parallel arrays: letter i names code i, so the two must stay in the same order.
constexpr StickCode kCodes[] = {StickCode::Mask0110, StickCode::Mask0210, StickCode::Protect,
                                StickCode::Application, StickCode::Ota};
constexpr char kCodeLetters[] = {'1', '2', 'P', 'A', 'O'};

// Which codes take each block as sent, as letters: 1 and 2 the mask codes, P protect, A
// application, O OTA. A code refuses a block it does not know as an invalid operation
// code and a wrong byte as an invalid field; any other answer (done, or refused for the
// state of its flash) means it took the block.
TEST(SimulatedStick, EachCodeTakesTheBlocksItsRunsSend) {
    // knownBy lists letters in kCodes order, so an expected string has to follow that order, for
    // example "12PAO".
    struct Row {
        const char* block;
        Direction direction;
        std::uint32_t length;
        const char* knownBy;
    };
    const Row rows[] = {
        {"FF 44 0…", In, 128, "12"},                       // identify
        {"FF 62 07 0…", In, 0, "12PAO"},                   // select key 7
        {"FF A0 02 00 00 00 00 00 00 00 00", In, 0, "A"},  // execute
        {"FF A0 04 0…", In, 64, "A"},                      // EF64 header
        {"FF A0 05 0…", In, 64, "A"},                      // EF32 header
        {"FF A0 06 0…", Out, 2048, "A"},                   // load image head
        {"FF A0 07 0…", In, 64, "A"},                      // image header
        {"FF 52 0…", In, 0, "2PO"},                        // erase EF64 main
        {"FF 53 0…", In, 0, "12PAO"},                      // erase EF64 info
        {"FF 5A 0…", Out, 65536, "2O"},                    // program EF64 main
        {"FF 50 00 00 00 00 00 F", Out, 65536, "P"},       // program EF64 main
        {"FF 5B 0…", Out, 128, "2O"},                      // program EF64 info
        {"FF 5A 00 00 00 00 00 F", Out, 128, "P"},         // program EF64 info
        {"FF 58 0…", In, 0, "12PAO"},                      // checksum EF64 main
        {"FF 59 0…", In, 0, "12PAO"},                      // checksum EF64 info
        {"FF 56 0…", Out, 0, "2O"},                        // jump
        {"FF 56 00 00 00 00 00 F", Out, 0, "P"},           // jump
        {"FF 29 00 00 00 00 00 F", Out, 65536, "2A"},      // program EF32 main
        {"FF 24 00 00 00 00 00 F", Out, 0, "2A"},          // checksum EF32 main
        {"FF 2A 01 00 00 00 00 F", Out, 128, "2A"},        // program EF32 page 1
        {"FF 25 01 00 00 00 00 F", Out, 0, "2A"},          // checksum EF32 page 1
        {"FF 47 0…", In, 0, ""},                           // no such command
    };
    for (const Row& row : rows) {
        std::string knownBy;
        for (std::size_t i = 0; i < std::size(kCodes); ++i) {
            // A fresh stick for each code and row keeps an earlier block from changing the state a
            // later one sees.
            SimulatedStick stick(kCodes[i]);
            const Reply reply = Send(stick, {row.block, row.direction, row.length});
            // Byte 12 is the SCSI additional sense code: 0x20 is an invalid command operation code
            // and 0x24 an invalid field in the CDB. Any other answer counts the block as known.
            const bool refused = reply.status == Reply::CheckCondition &&
                                 (reply.sense[12] == 0x20 || reply.sense[12] == 0x24);
            if (!refused) {
                knownBy += kCodeLetters[i];
            }
        }
        EXPECT_EQ(knownBy, row.knownBy) << row.block;
    }
}

TEST(SimulatedStick, RefusesWrongLengthsDirectionsAndBlockSizes) {
    // Each step is wrong in one way only and goes to a fresh application-code stick.
    const Step wrong[] = {
        {"FF 44 0…", In, 64},                          // identify wants 128
        {"FF 44 0…", Out, 128},                        // and data in
        {"FF 62 07 0…", Out, 0},                       // key selection is DATA_IN
        {"FF A0 02 0…", In, 0},                        // execute sent as 16 bytes
        {"FF A0 02 00 00 00 00 00 00 00 01", In, 0},   // execute with a stray byte
        {"FF A0 04 00 00 00 00 00 00 00 00", In, 64},  // header read sent as 11 bytes
        {"FF A0 04 00 01 00 00 00 00 00 00 00 00 00 00 00", In, 64},  // byte 4 not 0
        {"FF A0 04 00 00 00 00 F", In, 64},  // header reads carry no filler
        {"FF 62 05 0…", In, 0},              // no key in slot 5
        {"FE 62 07 0…", In, 0},              // not a vendor block
    };
    for (const Step& step : wrong) {
        SimulatedStick stick(StickCode::Application);
        const Reply reply = Send(stick, step);
        EXPECT_EQ(reply.status, Reply::CheckCondition) << step.block;
        // 0x70 is fixed-format sense for the current error, and the sense key sits in the low
        // nibble of byte 2.
        EXPECT_EQ(reply.sense[0], 0x70) << step.block;
        EXPECT_EQ(reply.sense[2] & 0x0F, 0x05) << step.block;  // illegal request
    }
}

TEST(SimulatedStick, KeySlotZeroOnlyUnderMaskCode0210) {
    for (StickCode code : {StickCode::Mask0110, StickCode::Mask0210}) {
        SimulatedStick stick(code);
        std::vector<std::uint8_t> identification;
        // The stick identifies itself first; then slot 0 is taken only under Mask0210 and refused
        // under Mask0110.
        EXPECT_EQ(Send(stick, {"FF 44 0…", In, 128}, &identification).status, Reply::Good);
        EXPECT_EQ(Send(stick, {"FF 62 00 0…", In, 0}).status,
                  code == StickCode::Mask0210 ? Reply::Good : Reply::CheckCondition);
    }
    SimulatedStick application(StickCode::Application);
    EXPECT_EQ(Send(application, {"FF 62 00 0…", In, 0}).status, Reply::CheckCondition);
}

// The two version checks under application code: the stick deciphers the image heads it
// is given and reports what its areas hold.
TEST(SimulatedStick, ReportsImageAndAreaHeadersUnderApplicationCode) {
    SimulatedStick stick(StickCode::Application);
    stick.SetEf64Firmware({{100, 1, 5, 0}, {1, 0, 0, 0}, "STOCK"});
    const std::vector<std::uint8_t> file = MakeBinx({{100, 2, 0, 0}, {1, 2, 3, 4}, "NEW"});
    const std::vector<std::uint8_t> ota = StandInImage(156);

    std::vector<std::uint8_t> header;
    // An image head can be loaded only after key 7 is selected; the 07 read then returns the
    // header deciphered from that head.
    SendAll(stick, {{"FF 62 07 0…", In, 0}, {"FF A0 06 0…", Out, 2048, file.data()}});
    ASSERT_EQ(Send(stick, {"FF A0 07 0…", In, 64}, &header).status, Reply::Good);
    Header h;
    std::copy_n(header.begin(), 64, h.begin());
    EXPECT_EQ(VersionAndTag(h), "100.2.0.0 1.2.3.4");
    // Bytes 32 to 55 hold the tag, padded with spaces to 24 characters.
    EXPECT_EQ(std::string(h.begin() + 32, h.begin() + 56), "NEW                     ");

    // The EF64 read reports the area set above, not the head just loaded.
    ASSERT_EQ(Send(stick, {"FF A0 04 0…", In, 64}, &header).status, Reply::Good);
    std::copy_n(header.begin(), 64, h.begin());
    EXPECT_EQ(VersionAndTag(h), "100.1.5.0 1.0.0.0");

    ASSERT_EQ(Send(stick, {"FF A0 05 0…", In, 64}, &header).status, Reply::Good);
    std::copy_n(header.begin(), 64, h.begin());
    EXPECT_EQ(VersionAndTag(h), "100.1.0.0 7.8.9.10");
    // Loading the image from StandInImage(156) yields the same header as the EF32 area reported
    // above.
    SendAll(stick, {{"FF 62 07 0…", In, 0}, {"FF A0 06 0…", Out, 2048, ota.data()}});
    ASSERT_EQ(Send(stick, {"FF A0 07 0…", In, 64}, &header).status, Reply::Good);
    std::copy_n(header.begin(), 64, h.begin());
    EXPECT_EQ(VersionAndTag(h), "100.1.0.0 7.8.9.10");

    stick.EraseEf32();
    ASSERT_EQ(Send(stick, {"FF A0 05 0…", In, 64}, &header).status, Reply::Good);
    // An erased area reads back as 64 bytes of 0xFF.
    EXPECT_EQ(header, std::vector<std::uint8_t>(64, 0xFF));
}

TEST(SimulatedStick, ImageHeaderBeforeAnyHeadIsRefused) {
    SimulatedStick stick(StickCode::Application);
    // With no head loaded there is nothing to decipher, so the read is refused.
    EXPECT_EQ(Send(stick, {"FF A0 07 0…", In, 64}).status, Reply::CheckCondition);
}

// Full programming runs, block for block as the tool sends them.
class ProgrammingRun : public ::testing::Test {
  protected:
    // The steps send each image from offset 512 onward.
    const std::vector<std::uint8_t> file_ = MakeBinx({{100, 2, 0, 0}, {1, 0, 0, 0}, "NEW FW"});
    const std::vector<std::uint8_t> ota_ = MakeOtaImage({{100, 3, 0, 0}, kEf32Tag, "NEW OTA"});
    const std::vector<std::uint8_t> ef64Info_ = StandInImage(138);
    const std::vector<std::uint8_t> ef32Info_ = StandInImage(161);

    // Erase both EF64 parts, program and checksum the main body under key 7, then the information
    // page under slot 0x1C, then jump. Leaving out an erase or using the wrong key fails a later
    // step, as FaultsFailTheChecksum shows.
    std::vector<Step> Ef64RunUnderMaskOrOta() const {
        return {{"FF 52 0…", In, 0},
                {"FF 53 0…", In, 0},
                {"FF 62 07 0…", In, 0},
                {"FF 5A 0…", Out, 65536, file_.data() + 512},
                {"FF 58 0…", In, 0},
                {"FF 62 1C 0…", In, 0},
                {"FF 5B 0…", Out, 128, ef64Info_.data() + 512},
                {"FF 59 0…", In, 0},
                {"FF 56 0…", Out, 0}};
    }
    // The body goes under key 7 and the two information pages under slot 0x1C. Each page is
    // checksummed with the same page number it was written with, and both pages carry the same
    // data.
    std::vector<Step> Ef32Run() const {
        return {{"FF 62 07 0…", In, 0},
                {"FF 29 00 00 00 00 00 F", Out, 65536, ota_.data() + 512},
                {"FF 24 00 00 00 00 00 F", Out, 0},
                {"FF 62 1C 00 00 00 00 F", In, 0},
                {"FF 2A 00 00 00 00 00 F", Out, 128, ef32Info_.data() + 512},
                {"FF 25 00 00 00 00 00 F", Out, 0},
                {"FF 2A 01 00 00 00 00 F", Out, 128, ef32Info_.data() + 512},
                {"FF 25 01 00 00 00 00 F", Out, 0}};
    }
    // A failed ASSERT here returns from this helper only, not from the calling test.
    static void ExpectEf64Holds(const SimulatedStick& stick, const char* versionAndTag) {
        const AreaContent ef64 = stick.Ef64();
        ASSERT_TRUE(ef64.header.has_value());
        EXPECT_EQ(VersionAndTag(*ef64.header), versionAndTag);
        EXPECT_TRUE(ef64.verifies);
        EXPECT_TRUE(stick.Ef64InfoVerifies());
    }
};

TEST_F(ProgrammingRun, Ef64UnderOtaCodeJumpsIntoTheNewFirmware) {
    SimulatedStick stick(StickCode::Ota);
    SendAll(stick, Ef64RunUnderMaskOrOta());
    ExpectEf64Holds(stick, "100.2.0.0 1.0.0.0");
    // The restart is handed out once; a second take finds none.
    EXPECT_EQ(stick.TakeRestart(), StickCode::Application);
    EXPECT_EQ(stick.TakeRestart(), std::nullopt);
    EXPECT_EQ(stick.code(), StickCode::Application);
    // After the jump the stick reports the application identity.
    EXPECT_EQ(stick.identity().productId, 0x5001);
    EXPECT_EQ(stick.identity().serial, "PARVO0000001");
}

TEST_F(ProgrammingRun, Ef64UnderProtectCode) {
    SimulatedStick stick(StickCode::Protect);
    EXPECT_EQ(stick.identity().productId, 0x0321);
    // Protect code programs with different opcodes (50 for the main body, 5A for the information
    // page), and after the program block every block carries the filler tail.
    SendAll(stick, {{"FF 52 0…", In, 0},
                    {"FF 53 0…", In, 0},
                    {"FF 62 07 0…", In, 0},
                    {"FF 50 00 00 00 00 00 F", Out, 65536, file_.data() + 512},
                    {"FF 58 00 00 00 00 00 F", In, 0},
                    {"FF 62 1C 00 00 00 00 F", In, 0},
                    {"FF 5A 00 00 00 00 00 F", Out, 128, ef64Info_.data() + 512},
                    {"FF 59 00 00 00 00 00 F", In, 0},
                    {"FF 56 00 00 00 00 00 F", Out, 0}});
    ExpectEf64Holds(stick, "100.2.0.0 1.0.0.0");
    EXPECT_EQ(stick.TakeRestart(), StickCode::Application);
}

TEST_F(ProgrammingRun, Mask0210ProgramsEf32ThenEf64) {
    SimulatedStick stick(StickCode::Mask0210);
    stick.EraseEf32();
    stick.EraseEf64();
    EXPECT_EQ(stick.identity().productId, 0x0320);
    SendAll(stick, Ef32Run());
    // The EF32 run alone leaves no restart; only the EF64 jump that follows sets one.
    EXPECT_EQ(stick.TakeRestart(), std::nullopt);
    SendAll(stick, Ef64RunUnderMaskOrOta());
    ExpectEf64Holds(stick, "100.2.0.0 1.0.0.0");
    ASSERT_TRUE(stick.Ef32().header.has_value());
    EXPECT_EQ(VersionAndTag(*stick.Ef32().header), "100.3.0.0 7.8.9.10");
    EXPECT_TRUE(stick.Ef32().verifies);
    EXPECT_TRUE(stick.Ef32InfoVerifies(0) && stick.Ef32InfoVerifies(1));
    EXPECT_EQ(stick.TakeRestart(), StickCode::Application);
}

TEST_F(ProgrammingRun, Ef32UnderApplicationCodeRestartsIntoOtaCode) {
    // The vendor id and serial given here are what the restart changes or keeps.
    SimulatedStick stick(StickCode::Application, 0x2175, "PV5001000042");
    SendAll(stick, Ef32Run());
    SendAll(stick, {{"FF A0 02 00 00 00 00 00 00 00 00", In, 0}});
    EXPECT_EQ(stick.TakeRestart(), StickCode::Ota);
    EXPECT_EQ(stick.code(), StickCode::Ota);
    const Identity identity = stick.identity();
    // The vendor id survives the restart, while the product id and the start of the serial change.
    EXPECT_EQ(identity.vendorId, 0x2175);
    EXPECT_EQ(identity.productId, 0x5001);
    EXPECT_EQ(identity.serial.substr(0, 12), "00000000EF32");
    EXPECT_EQ(VersionAndTag(*stick.Ef32().header), "100.3.0.0 7.8.9.10");
    EXPECT_TRUE(stick.Ef32().verifies);
}

// Each fault of the tool shows at the stick: the command is refused, or the checksum
// after it fails. Outcomes per step: G good, R refused.
TEST_F(ProgrammingRun, FaultsFailTheChecksum) {
    // Same header as file_, but with a damaged body.
    const std::vector<std::uint8_t> corrupt =
        MakeBinx({{100, 2, 0, 0}, {1, 0, 0, 0}, "NEW FW"}, BinxDefect::CorruptBody);
    struct Case {
        const char* name;
        StickCode code;
        std::vector<Step> steps;
        const char* outcomes;
    };
    const Case cases[] = {
        {"one wrong tail byte",
         StickCode::Protect,
         {{"FF 52 0…", In, 0},
          {"FF 62 07 0…", In, 0},
          {"FF 50 00 00 00 00 00 01 02 03 04 05 06 07 08 00", Out, 65536, file_.data() + 512},
          {"FF 58 00 00 00 00 00 F", In, 0}},
         "GGRR"},
        {"wrong key slot",
         StickCode::Ota,
         {{"FF 52 0…", In, 0},
          {"FF 62 1C 0…", In, 0},
          {"FF 5A 0…", Out, 65536, file_.data() + 512},
          {"FF 58 0…", In, 0}},
         "GGGR"},
        {"corrupted body",
         StickCode::Mask0210,
         {{"FF 52 0…", In, 0},
          {"FF 62 07 0…", In, 0},
          {"FF 5A 0…", Out, 65536, corrupt.data() + 512},
          {"FF 58 0…", In, 0}},
         "GGGR"},
        {"EF32 body under the page key",
         StickCode::Application,
         {{"FF 62 1C 00 00 00 00 F", In, 0},
          {"FF 29 00 00 00 00 00 F", Out, 65536, ota_.data() + 512},
          {"FF 24 00 00 00 00 00 F", Out, 0}},
         "GGR"},
        {"programmed without an erase",
         StickCode::Ota,
         {{"FF 62 07 0…", In, 0}, {"FF 5A 0…", Out, 65536, file_.data() + 512}},
         "GR"},
        {"erased information page (diagnostic check)",
         StickCode::Application,
         {{"FF 53 0…", In, 0}, {"FF 58 0…", In, 0}, {"FF 59 0…", In, 0}},
         "GGR"},
        {"jump into firmware that does not verify",
         StickCode::Ota,
         {{"FF 52 0…", In, 0}, {"FF 56 0…", Out, 0}},
         "GR"},
        // A run never clears its tail: where a command may carry either tail, it must
        // carry the one of the block before it.
        {"checksum dropping the filler of the protect run",
         StickCode::Protect,
         {{"FF 52 0…", In, 0},
          {"FF 62 07 0…", In, 0},
          {"FF 50 00 00 00 00 00 F", Out, 65536, file_.data() + 512},
          {"FF 58 0…", In, 0}},
         "GGGR"},
        {"diagnostic checksum carrying the filler",
         StickCode::Protect,
         {{"FF 53 0…", In, 0}, {"FF 58 00 00 00 00 00 F", In, 0}},
         "GR"},
        {"slot 28 with the filler in the EF64 run of mask code 0210",
         StickCode::Mask0210,
         {{"FF 52 0…", In, 0},
          {"FF 62 07 0…", In, 0},
          {"FF 5A 0…", Out, 65536, file_.data() + 512},
          {"FF 58 0…", In, 0},
          {"FF 62 1C 00 00 00 00 F", In, 0}},
         "GGGGR"},
        {"EF32 checksum of a page other than the one just written",
         StickCode::Application,
         {{"FF 62 1C 00 00 00 00 F", In, 0},
          {"FF 2A 00 00 00 00 00 F", Out, 128, ef32Info_.data() + 512},
          {"FF 25 00 00 00 00 00 F", Out, 0},
          {"FF 2A 01 00 00 00 00 F", Out, 128, ef32Info_.data() + 512},
          {"FF 25 00 00 00 00 00 F", Out, 0}},
         "GGGGR"},
        {"EF32 main checksum with no block written",
         StickCode::Application,
         {{"FF 62 07 0…", In, 0}, {"FF 24 00 00 00 00 00 F", Out, 0}},
         "GR"},
    };
    // Each case gets a fresh stick. No case, not even the refused jump, may leave a restart
    // pending.
    for (const Case& c : cases) {
        SimulatedStick stick(c.code);
        std::string outcomes;
        for (const Step& step : c.steps) {
            outcomes += Send(stick, step).status == Reply::Good ? 'G' : 'R';
        }
        EXPECT_EQ(outcomes, c.outcomes) << c.name;
        EXPECT_EQ(stick.TakeRestart(), std::nullopt) << c.name;
    }
}

TEST(SimulatedStick, ProtectCodeInEf32CarriesTheSignature) {
    SimulatedStick stick(StickCode::Application);
    // Only the even header offsets are compared with the expected bytes, along with byte 0x3E; the
    // area must still verify.
    stick.SetEf32ProtectCode();
    const Header h = *stick.Ef32().header;
    const std::uint8_t expected[] = {0x90, 0xB0, 0xFB, 0xE0, 0xA3, 0xF9, 0x00, 0x12};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(h[2 * i], expected[i]);
    }
    EXPECT_EQ(h[0x3E], 0x02);
    EXPECT_TRUE(stick.Ef32().verifies);
}

}  // namespace
}  // namespace parvo::sim::test

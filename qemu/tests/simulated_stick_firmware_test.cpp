#include "simulated_stick_firmware.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace parvo::gadget {
namespace {

// Over USB a zero-length command arrives without its direction; the gadget must give the
// simulated stick the one the command is defined with, or the stick refuses it.
TEST(SimulatedStickFirmwareTest, ZeroLengthCommandsGetTheirDefinedDirection) {
    struct Case {
        const char* name;
        sim::StickCode code;
        std::vector<std::uint8_t> cdb;
    };
    const std::vector<std::uint8_t> filler = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    auto withFiller = [&](std::vector<std::uint8_t> head) {
        head.resize(7, 0);
        head.insert(head.end(), filler.begin(), filler.end());
        return head;
    };
    auto sixteen = [](std::vector<std::uint8_t> head) {
        head.resize(16, 0);
        return head;
    };
    const Case cases[] = {
        {"SELECT_KEY", sim::StickCode::Application, sixteen({0xFF, 0x62, 0x07})},
        {"EXECUTE", sim::StickCode::Application, {0xFF, 0xA0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"ERASE_EF64_MAIN", sim::StickCode::Ota, sixteen({0xFF, 0x52})},
        {"ERASE_EF64_INFO", sim::StickCode::Ota, sixteen({0xFF, 0x53})},
        {"CHECKSUM_EF64_MAIN", sim::StickCode::Ota, sixteen({0xFF, 0x58})},
        {"CHECKSUM_EF64_INFO", sim::StickCode::Ota, sixteen({0xFF, 0x59})},
        {"JUMP_EFLASH", sim::StickCode::Ota, sixteen({0xFF, 0x56})},
        {"CHECKSUM_EF32_MAIN", sim::StickCode::Application, withFiller({0xFF, 0x24})},
        {"CHECKSUM_EF32_INFO", sim::StickCode::Application, withFiller({0xFF, 0x25, 0x01})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const sim::Direction given = ZeroLengthDirection(c.cdb);
        const sim::Direction other =
            given == sim::Direction::In ? sim::Direction::Out : sim::Direction::In;
        sim::SimulatedStick stick(c.code);
        const sim::Reply reply = stick.Handle(c.cdb, given, nullptr, 0);
        EXPECT_STRNE(reply.reason, "wrong data direction");
        sim::SimulatedStick fresh(c.code);
        EXPECT_STREQ(fresh.Handle(c.cdb, other, nullptr, 0).reason, "wrong data direction");
    }
}

TEST(SimulatedStickFirmwareTest, RefusalsComeBackAsTheStickSenseAndRestartsAsANewIdentity) {
    sim::SimulatedStick stick(sim::StickCode::Application);
    SimulatedStickFirmware firmware(stick);
    const GadgetIdentity before = firmware.Identity();
    EXPECT_EQ(before.productId, 0x5001);

    // Unknown to application code: an illegal request with the stick's own sense.
    std::vector<std::uint8_t> erase(16, 0);
    erase[0] = 0xFF;
    erase[1] = 0x52;
    const VendorAnswer refused = firmware.Handle(erase, true, {});
    EXPECT_FALSE(refused.good);
    EXPECT_EQ(refused.sense.key, kSenseIllegalRequest);

    const std::uint8_t execute[11] = {0xFF, 0xA0, 0x02};
    EXPECT_TRUE(firmware.Handle(execute, true, {}).good);
    const GadgetIdentity after = firmware.Identity();
    EXPECT_EQ(after.productId, 0x5001);
    EXPECT_EQ(after.serial.rfind("00000000EF32", 0), 0u) << after.serial;
}

// The scenarios judge an update by this line: the version must be read from the header
// the stick holds, and an erased area must not pass for a verified one.
TEST(SimulatedStickFirmwareTest, FlashLineTellsTheCodeTheEf64VersionAndWhetherItVerifies) {
    sim::SimulatedStick stick(sim::StickCode::Ota);
    sim::HeaderSpec described;
    described.version = {100, 2, 3, 4};
    stick.SetEf64Firmware(described);
    SimulatedStickFirmware firmware(stick);
    EXPECT_EQ(firmware.Flash(), "code ota, EF64 100.2.3.4 verifies, info verifies");
    stick.EraseEf64();
    EXPECT_EQ(firmware.Flash(), "code ota, EF64 erased, info does not verify");
}

}  // namespace
}  // namespace parvo::gadget

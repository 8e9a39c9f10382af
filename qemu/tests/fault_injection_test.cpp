/*
 * Checks FaultInjection around a firmware that counts its calls. The pullOn code abandons only its
 * first command. The checkConditionOn code gets a miscompare on every command. In both cases the
 * wrapped firmware is not called.
 */
#include "fault_injection.h"

#include <gtest/gtest.h>

#include <vector>

namespace parvo::gadget {
namespace {

class CountingFirmware : public StickFirmware {
  public:
    int calls = 0;
    GadgetIdentity Identity() const override { return {0x0A81, 0x5001, "X"}; }
    VendorAnswer Handle(std::span<const std::uint8_t>, bool, std::span<std::uint8_t>) override {
        ++calls;
        return {};
    }
};

// A 16-byte CDB of 0xFF and the code, sent as data-out with no data.
VendorAnswer Send(FaultInjection& stick, std::uint8_t code) {
    const std::uint8_t cdb[16] = {0xFF, code};
    return stick.Handle(cdb, false, {});
}

TEST(FaultInjectionTest, PullsOnceThenLetsTheFirmwareAnswer) {
    CountingFirmware firmware;
    FaultInjection stick(firmware, {.pullOn = 0x5A, .checkConditionOn = std::nullopt});
    EXPECT_FALSE(Send(stick, 0x52).abandon);
    EXPECT_TRUE(Send(stick, 0x5A).abandon);
    EXPECT_FALSE(Send(stick, 0x5A).abandon);
    // Two calls, because the abandoned first 0x5A never reached the firmware.
    EXPECT_EQ(firmware.calls, 2);
}

TEST(FaultInjectionTest, CheckConditionOnEveryCommandWithTheCode) {
    CountingFirmware firmware;
    FaultInjection stick(firmware, {.pullOn = std::nullopt, .checkConditionOn = 0x58});
    for (int attempt = 0; attempt < 3; ++attempt) {
        const VendorAnswer answer = Send(stick, 0x58);
        EXPECT_FALSE(answer.good);
        EXPECT_EQ(answer.sense.key, kSenseMiscompare);
    }
    EXPECT_EQ(firmware.calls, 0);
    EXPECT_TRUE(Send(stick, 0x59).good);
    EXPECT_EQ(firmware.calls, 1);
}

}  // namespace
}  // namespace parvo::gadget

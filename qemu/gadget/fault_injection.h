#pragma once

#include <chrono>
#include <optional>

#include "stick_firmware.h"

namespace parvo::gadget {

// Faults put between the host and the firmware, chosen on the command line: pull the
// stick when a given vendor command arrives (once), or answer every vendor command with a
// given code with CHECK CONDITION instead of letting the firmware run it.
struct Faults {
    std::optional<std::uint8_t> pullOn;
    std::optional<std::uint8_t> checkConditionOn;
};

class FaultInjection : public StickFirmware {
  public:
    FaultInjection(StickFirmware& firmware, Faults faults) : firmware_(firmware), faults_(faults) {}

    GadgetIdentity Identity() const override { return firmware_.Identity(); }
    std::string Flash() const override { return firmware_.Flash(); }
    VendorAnswer Handle(std::span<const std::uint8_t> cdb, bool dataIn,
                        std::span<std::uint8_t> data) override;

  private:
    StickFirmware& firmware_;
    Faults faults_;
};

}  // namespace parvo::gadget

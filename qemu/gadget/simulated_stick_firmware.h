#pragma once

#include "simulated_stick.h"
#include "stick_firmware.h"

namespace parvo::gadget {

// The simulated stick's controller as the gadget's firmware: every vendor command goes to
// it, and its answers, refusals and restarts go back over the wire.
class SimulatedStickFirmware : public StickFirmware {
  public:
    explicit SimulatedStickFirmware(sim::SimulatedStick& stick) : stick_(stick) {}

    GadgetIdentity Identity() const override;
    std::string Flash() const override;
    VendorAnswer Handle(std::span<const std::uint8_t> cdb, bool dataIn,
                        std::span<std::uint8_t> data) override;

  private:
    sim::SimulatedStick& stick_;
};

// A zero-length command carries no direction over USB (the wrapper's flag is 0 then);
// the stick takes the one its command is defined with.
sim::Direction ZeroLengthDirection(std::span<const std::uint8_t> cdb);

}  // namespace parvo::gadget

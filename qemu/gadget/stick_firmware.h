#pragma once

#include <string>

#include "scsi_disk.h"
#include "usb_gadget.h"

namespace parvo::gadget {

// The code the stick's controller runs: it answers the vendor commands and decides under
// which identity the stick shows itself on the bus.
class StickFirmware : public VendorCommandHandler {
  public:
    // The identity the stick has now; a change after a command means the stick restarted.
    virtual GadgetIdentity Identity() const = 0;
    // What the flash holds now, in one line for the log ("code application, EF64
    // 100.2.0.0 verifies, info verifies"), so that a scenario can judge an update by the
    // stick's own state rather than by the tool's word; empty when there is nothing to say.
    virtual std::string Flash() const { return {}; }
};

}  // namespace parvo::gadget

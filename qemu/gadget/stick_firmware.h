#pragma once

#include "scsi_disk.h"
#include "usb_gadget.h"

namespace parvo::gadget {

// The code the stick's controller runs: it answers the vendor commands and decides under
// which identity the stick shows itself on the bus.
class StickFirmware : public VendorCommandHandler {
  public:
    // The identity the stick has now; a change after a command means the stick restarted.
    virtual GadgetIdentity Identity() const = 0;
};

}  // namespace parvo::gadget

#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "function_fs_endpoints.h"
#include "stick_firmware.h"
#include "usb_gadget.h"

namespace parvo::gadget {

// Plugs the stick into a UDC and serves the host until told to stop: re-enumerates when
// the firmware restarts under another identity, and stays away for `pullDuration` when
// the firmware abandons a command (the stick pulled mid-command).
class StickRunner {
  public:
    StickRunner(StickFirmware& firmware, std::uint32_t diskBlocks, std::string udc,
                std::chrono::milliseconds pullDuration);

    bool Start(std::string& error);
    // Returns when `stop` becomes true (checked between commands) or the function breaks.
    int Serve(const std::atomic<bool>& stop);
    void Stop();

  private:
    bool Reenumerate(const GadgetIdentity& identity, std::chrono::milliseconds away);

    StickFirmware& firmware_;
    ScsiDisk disk_;
    BulkOnlySession session_;
    UsbGadget gadget_;
    FunctionFsEndpoints endpoints_;
    std::string udc_;
    std::chrono::milliseconds pullDuration_;
    GadgetIdentity identity_;
};

}  // namespace parvo::gadget

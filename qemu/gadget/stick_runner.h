#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "function_fs_endpoints.h"
#include "stick_firmware.h"
#include "usb_gadget.h"

namespace parvo::gadget {

// Prints each vendor command as it arrives, with the time since boot, so that a scenario
// can tell which commands came before and after something else in the guest.
class CommandLog : public VendorCommandHandler {
  public:
    explicit CommandLog(VendorCommandHandler& firmware) : firmware_(firmware) {}
    VendorAnswer Handle(std::span<const std::uint8_t> cdb, bool dataIn,
                        std::span<std::uint8_t> data) override;

  private:
    VendorCommandHandler& firmware_;
};

// Plugs the stick into a UDC and serves the host until told to stop: re-enumerates when
// the firmware restarts under another identity, and stays away for `pullDuration` when
// the firmware abandons a command (the stick pulled mid-command).
class StickRunner {
  public:
    // `gadgetName` names the configfs gadget and its FunctionFS instance: one of its own
    // for each stick that runs at once.
    StickRunner(StickFirmware& firmware, std::uint32_t diskBlocks, std::string udc,
                std::chrono::milliseconds pullDuration, std::string gadgetName = "parvo");

    // Puts the image file on the stick's medium; before Start.
    bool LoadMedium(const std::string& path, std::string& error);
    bool Start(std::string& error);
    // Returns when `stop` becomes true (checked between commands) or the function breaks.
    int Serve(const std::atomic<bool>& stop);
    void Stop();

  private:
    bool Reenumerate(const GadgetIdentity& identity, std::chrono::milliseconds away);
    void PluggedIn() const;

    StickFirmware& firmware_;
    CommandLog commandLog_;
    ScsiDisk disk_;
    BulkOnlySession session_;
    UsbGadget gadget_;
    FunctionFsEndpoints endpoints_;
    std::string udc_;
    std::chrono::milliseconds pullDuration_;
    GadgetIdentity identity_;
};

}  // namespace parvo::gadget

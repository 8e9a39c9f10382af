#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "scsi_disk.h"

namespace parvo::gadget {

// The two bulk endpoints as the transport sees them. Both return the bytes moved, or a
// negative value when the function went away (unbound, disabled, reset).
class BulkEndpoints {
  public:
    virtual ~BulkEndpoints() = default;
    // One transfer from the host; ends at a short packet or when `buffer` is full.
    virtual long Receive(std::span<std::uint8_t> buffer) = 0;
    virtual long Send(std::span<const std::uint8_t> bytes) = 0;
    // An invalid wrapper leaves both endpoints halted until the host resets the function.
    virtual void HaltBoth() = 0;
};

enum class ServeResult {
    Served,
    InvalidWrapper,  // endpoints halted; wait for the host's reset
    Abandoned,       // the stick left the bus in the middle of a command
    Disconnected,
};

// Receives one command block wrapper and carries the command through its data phase
// to the status wrapper, with the residue of what the command really moved.
class BulkOnlySession {
  public:
    explicit BulkOnlySession(ScsiDisk& disk) : disk_(disk) {}
    ServeResult ServeOne(BulkEndpoints& endpoints);

  private:
    ScsiDisk& disk_;
    std::vector<std::uint8_t> data_;
};

}  // namespace parvo::gadget

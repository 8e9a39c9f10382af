#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bulk_only_transport.h"

namespace parvo::gadget {

// Fixed-format sense: what REQUEST SENSE reports after a CHECK CONDITION.
struct SenseData {
    std::uint8_t key = 0;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
};

inline constexpr std::uint8_t kSenseIllegalRequest = 0x05;
inline constexpr std::uint8_t kSenseMediumError = 0x03;
inline constexpr std::uint8_t kSenseHardwareError = 0x04;
inline constexpr std::uint8_t kSenseMiscompare = 0x0E;

// What the stick's own firmware made of one vendor (0xFF) command.
struct VendorAnswer {
    bool good = true;
    SenseData sense;               // reported when not good
    std::uint32_t dataLength = 0;  // bytes of a DATA_IN phase that carry an answer
    bool abandon = false;          // the stick is gone: no data, no status
};

class VendorCommandHandler {
  public:
    virtual ~VendorCommandHandler() = default;
    // `data` is the host's DATA_OUT phase, or room for the DATA_IN answer; its size is
    // the length the host asked for.
    virtual VendorAnswer Handle(std::span<const std::uint8_t> cdb, bool dataIn,
                                std::span<std::uint8_t> data) = 0;
};

// Outcome of one command: its status and how many bytes of the data phase it used
// (produced for DATA_IN, consumed for DATA_OUT); the rest is the residue.
struct ScsiOutcome {
    CommandStatus status = kCommandPassed;
    std::uint32_t dataLength = 0;
    bool abandon = false;
};

// A RAM disk that answers what the kernel's usb-storage and sd drivers send to bind it,
// and hands every vendor command to the stick's firmware.
class ScsiDisk {
  public:
    ScsiDisk(std::uint32_t blockCount, VendorCommandHandler& vendor);

    // `data` holds the DATA_OUT bytes, or receives the DATA_IN bytes; its size is the
    // wrapper's transfer length.
    ScsiOutcome Execute(const CommandBlockWrapper& wrapper, std::span<std::uint8_t> data);

    // Puts an image at the start of the medium, as if written before; false when it is
    // larger than the disk.
    bool Load(std::span<const std::uint8_t> image);

    // After a bus reset or a re-enumeration the pending sense is gone; the medium stays.
    void Reset() { pendingSense_ = {}; }

    static constexpr std::uint32_t kBlockSize = 512;

  private:
    ScsiOutcome Fail(SenseData sense);
    ScsiOutcome Reply(std::span<const std::uint8_t> answer, std::span<std::uint8_t> data,
                      std::uint32_t allocationLength);
    ScsiOutcome ReadWrite(const CommandBlockWrapper& wrapper, std::span<std::uint8_t> data,
                          bool write);

    std::vector<std::uint8_t> blocks_;
    std::uint32_t blockCount_;
    VendorCommandHandler& vendor_;
    SenseData pendingSense_;
};

}  // namespace parvo::gadget

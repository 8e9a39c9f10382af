/*
 * Emulates one SCSI block device in memory for the bulk-only session. Execute dispatches on the
 * opcode byte: it answers fixed inquiry, mode, capacity and sense data through Reply, moves blocks
 * between the data buffer and the image for READ(10) and WRITE(10), and hands opcode 0xFF to the
 * vendor handler. A failed command stores its sense in pendingSense_. A REQUEST SENSE that follows
 * reports and clears it, while any other command drops it. Each outcome's data length is what was
 * actually moved, which the session turns into the residue.
 */
#include "scsi_disk.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace parvo::gadget {
namespace {

enum Opcode : std::uint8_t {
    kTestUnitReady = 0x00,
    kRequestSense = 0x03,
    kInquiry = 0x12,
    kModeSense6 = 0x1A,
    kStartStopUnit = 0x1B,
    kPreventAllowMediumRemoval = 0x1E,
    kReadCapacity10 = 0x25,
    kRead10 = 0x28,
    kWrite10 = 0x2A,
    kSynchronizeCache10 = 0x35,
    kVendor = 0xFF,
};

constexpr SenseData kInvalidOpcode{kSenseIllegalRequest, 0x20, 0x00};
constexpr SenseData kInvalidFieldInCdb{kSenseIllegalRequest, 0x24, 0x00};
constexpr SenseData kLbaOutOfRange{kSenseIllegalRequest, 0x21, 0x00};

// Command block fields are big-endian, unlike the transport wrappers.
std::uint32_t LoadBe32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

void StoreBe32(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

// Space-padded and cut to width with no NUL, as fixed-width INQUIRY text fields need: "Parvo
// Stick" in 16 bytes gets five trailing spaces.
void CopyPadded(std::uint8_t* destination, const char* text, std::size_t width) {
    std::memset(destination, ' ', width);
    std::memcpy(destination, text, std::min(width, std::strlen(text)));
}

}  // namespace

// The block count is widened to size_t before the multiply, so a large count cannot wrap the
// 32-bit product.
ScsiDisk::ScsiDisk(std::uint32_t blockCount, VendorCommandHandler& vendor)
    : blocks_(std::size_t{blockCount} * kBlockSize), blockCount_(blockCount), vendor_(vendor) {}

// An image larger than the disk is refused without copying; a smaller one fills the start, and the
// rest keeps what it held (zeros on a fresh disk).
bool ScsiDisk::Load(std::span<const std::uint8_t> image) {
    if (image.size() > blocks_.size()) {
        return false;
    }
    std::copy(image.begin(), image.end(), blocks_.begin());
    return true;
}

ScsiOutcome ScsiDisk::Fail(SenseData sense) {
    pendingSense_ = sense;
    return {kCommandFailed, 0, false};
}

// Moves the least of the answer, the host's buffer and the allocation length: a 36-byte INQUIRY
// answer with an allocation of 5 moves 5 bytes, and the session reports the remainder as residue.
ScsiOutcome ScsiDisk::Reply(std::span<const std::uint8_t> answer, std::span<std::uint8_t> data,
                            std::uint32_t allocationLength) {
    const std::size_t count = std::min({answer.size(), data.size(), std::size_t{allocationLength}});
    std::copy_n(answer.begin(), count, data.begin());
    return {kCommandPassed, static_cast<std::uint32_t>(count), false};
}

ScsiOutcome ScsiDisk::ReadWrite(const CommandBlockWrapper& wrapper, std::span<std::uint8_t> data,
                                bool write) {
    // READ(10) and WRITE(10) hold the LBA in bytes 2 to 5 and the block count in bytes 7 and 8.
    const std::uint32_t lba = LoadBe32(&wrapper.cdb[2]);
    const std::uint32_t count = std::uint32_t{wrapper.cdb[7]} << 8 | wrapper.cdb[8];
    // The sum is taken in 64 bits so it cannot wrap past the check: on a 100-block disk, LBA 99
    // with count 2 gives 101 and fails. A count of 0 passes and moves nothing.
    if (std::uint64_t{lba} + count > blockCount_) {
        return Fail(kLbaOutOfRange);
    }
    // The host's transfer length may disagree with the block count; move what both allow.
    const std::size_t bytes = std::min(std::size_t{count} * kBlockSize, data.size());
    std::uint8_t* disk = blocks_.data() + std::size_t{lba} * kBlockSize;
    if (write) {
        std::copy_n(data.begin(), bytes, disk);
    } else {
        std::copy_n(disk, bytes, data.begin());
    }
    return {kCommandPassed, static_cast<std::uint32_t>(bytes), false};
}

ScsiOutcome ScsiDisk::Execute(const CommandBlockWrapper& wrapper, std::span<std::uint8_t> data) {
    const auto& cdb = wrapper.cdb;
    if (cdb[0] != kRequestSense) {
        // Sense describes only the command that failed right before REQUEST SENSE.
        pendingSense_ = {};
    }
    switch (cdb[0]) {
        case kTestUnitReady:
        case kStartStopUnit:
        case kPreventAllowMediumRemoval:
        case kSynchronizeCache10:
            return {};
        case kRequestSense: {
            std::array<std::uint8_t, 18> sense{};
            sense[0] = 0x70;  // current error, fixed format
            sense[2] = pendingSense_.key;
            sense[7] = 10;  // additional length
            sense[12] = pendingSense_.asc;
            sense[13] = pendingSense_.ascq;
            pendingSense_ = {};
            // REQUEST SENSE's allocation length is the single byte 4.
            return Reply(sense, data, cdb[4]);
        }
        case kInquiry: {
            // The EVPD bit asks for a vital product data page, which is refused.
            if (cdb[1] & 0x01) {
                return Fail(kInvalidFieldInCdb);  // no vital product data pages
            }
            std::array<std::uint8_t, 36> inquiry{};
            inquiry[0] = 0x00;  // direct-access block device
            inquiry[1] = 0x80;  // removable medium
            inquiry[2] = 0x02;
            inquiry[3] = 0x02;  // response data format
            // The additional length counts the bytes after byte 4: 36 - 5 = 31.
            inquiry[4] = inquiry.size() - 5;
            CopyPadded(&inquiry[8], "N-TORVA", 8);
            CopyPadded(&inquiry[16], "Parvo Stick", 16);
            CopyPadded(&inquiry[32], "1.00", 4);
            // INQUIRY's allocation length is 16 bits, in bytes 3 and 4.
            return Reply(inquiry, data, std::uint32_t{cdb[3]} << 8 | cdb[4]);
        }
        case kModeSense6: {
            // Header only: no block descriptor, no pages, not write-protected.
            const std::array<std::uint8_t, 4> header{3, 0, 0, 0};
            // The first byte, 3, is the mode data length: the three header bytes that follow it.
            return Reply(header, data, cdb[4]);
        }
        case kReadCapacity10: {
            std::array<std::uint8_t, 8> capacity{};
            // READ CAPACITY reports the last LBA, not the count: a 100-block disk reports 99.
            StoreBe32(&capacity[0], blockCount_ - 1);
            StoreBe32(&capacity[4], kBlockSize);
            // READ CAPACITY(10) has no allocation length, so the full 8 bytes are offered.
            return Reply(capacity, data, capacity.size());
        }
        case kRead10:
            return ReadWrite(wrapper, data, false);
        case kWrite10:
            return ReadWrite(wrapper, data, true);
        case kVendor: {
            // The handler sees only the valid command block bytes, and is told the direction is in
            // only when there is data to return.
            const VendorAnswer answer =
                vendor_.Handle(std::span<const std::uint8_t>(cdb.data(), wrapper.cdbLength),
                               wrapper.dataIn && wrapper.dataTransferLength != 0, data);
            if (answer.abandon) {
                // The session answers an abandoned command with no status wrapper.
                return {kCommandFailed, 0, true};
            }
            if (!answer.good) {
                return Fail(answer.sense);
            }
            // For data-in, the handler's length is capped at the buffer. For data-out, the whole
            // buffer counts as consumed, which is 0 when nothing was announced.
            if (wrapper.dataIn) {
                return {kCommandPassed,
                        std::min(answer.dataLength, static_cast<std::uint32_t>(data.size())),
                        false};
            }
            return {kCommandPassed, static_cast<std::uint32_t>(data.size()), false};
        }
        default:
            // Any opcode not listed fails with invalid-opcode sense.
            return Fail(kInvalidOpcode);
    }
}

}  // namespace parvo::gadget

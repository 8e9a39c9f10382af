/*
 * Adapts the simulated stick's controller to the gadget's vendor-command interface. Handle picks a
 * transfer direction, passes the command and its buffer to the stick, and turns a refusal into
 * sense data while logging it. Identity and Flash read the stick's current state; the runner
 * compares identities after each command to spot a restart. A zero-length command carries no
 * direction of its own, so ZeroLengthDirection supplies the one each command code is defined with.
 */
#include "simulated_stick_firmware.h"

#include <cstdio>

namespace parvo::gadget {

sim::Direction ZeroLengthDirection(std::span<const std::uint8_t> cdb) {
    // Byte 1 of the CDB is the command code; a CDB shorter than two bytes falls to code 0 and so
    // to In.
    const std::uint8_t code = cdb.size() > 1 ? cdb[1] : 0;
    switch (code) {
        case 0x56:  // jump to the new EF64 code
        case 0x24:  // EF32_0 main checksum
        case 0x25:  // EF32_0 page checksum
            return sim::Direction::Out;
        default:
            // Key selection, the erases, the EF64 checksums and the restart into OTA code.
            return sim::Direction::In;
    }
}

GadgetIdentity SimulatedStickFirmware::Identity() const {
    const sim::Identity identity = stick_.identity();
    return {identity.vendorId, identity.productId, identity.serial};
}

std::string SimulatedStickFirmware::Flash() const {
    const sim::AreaContent ef64 = stick_.Ef64();
    std::string line = std::string("code ") + sim::CodeName(stick_.code()) + ", EF64 ";
    if (ef64.erased) {
        line += "erased";
    } else {
        if (ef64.header) {
            // The version sits at bytes 11 to 14 of the deciphered header.
            char version[20];
            std::snprintf(version, sizeof version, "%u.%u.%u.%u ", unsigned{(*ef64.header)[11]},
                          unsigned{(*ef64.header)[12]}, unsigned{(*ef64.header)[13]},
                          unsigned{(*ef64.header)[14]});
            line += version;
        }
        line += ef64.verifies ? "verifies" : "does not verify";
    }
    line += stick_.Ef64InfoVerifies() ? ", info verifies" : ", info does not verify";
    return line;
}

VendorAnswer SimulatedStickFirmware::Handle(std::span<const std::uint8_t> cdb, bool dataIn,
                                            std::span<std::uint8_t> data) {
    // With no data phase the wrapper's direction flag means nothing, so the command code decides.
    const sim::Direction direction = data.empty() ? ZeroLengthDirection(cdb)
                                     : dataIn     ? sim::Direction::In
                                                  : sim::Direction::Out;
    // An empty span is passed as nullptr with length 0 rather than as the data pointer of an empty
    // span.
    const sim::Reply reply = stick_.Handle(cdb, direction, data.empty() ? nullptr : data.data(),
                                           static_cast<std::uint32_t>(data.size()));
    VendorAnswer answer;
    if (reply.status != sim::Reply::Good) {
        std::printf("parvo-usb-stick: %s refused: %s\n",
                    sim::CommandNameAsCodeReads(cdb, stick_.code()), reply.reason);
        std::fflush(stdout);
        answer.good = false;
        if (reply.status == sim::Reply::CheckCondition) {
            // In fixed-format sense the low nibble of byte 2 is the sense key and bytes 12 and 13
            // are ASC and ASCQ.
            answer.sense = {static_cast<std::uint8_t>(reply.sense[2] & 0x0F), reply.sense[12],
                            reply.sense[13]};
        } else {
            answer.sense = {kSenseHardwareError, 0x44, 0x00};  // internal target failure
        }
        return answer;
    }
    // A good DATA_IN answer claims the whole buffer the host asked for, leaving no residue; a
    // DATA_OUT answer reports zero.
    answer.dataLength = dataIn ? static_cast<std::uint32_t>(data.size()) : 0;
    // The runner sees the new identity and re-enumerates once the status has gone out.
    if (stick_.TakeRestart()) {
        std::printf("parvo-usb-stick: restarting into other code\n");
        std::fflush(stdout);
    }
    return answer;
}

}  // namespace parvo::gadget

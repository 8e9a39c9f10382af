/*
 * Sits in front of a firmware and checks the byte after the opcode of each vendor command: it may
 * drop the command as if the stick were pulled, report CHECK CONDITION, or pass the command on.
 */
#include "fault_injection.h"

#include <cstdio>

namespace parvo::gadget {

VendorAnswer FaultInjection::Handle(std::span<const std::uint8_t> cdb, bool dataIn,
                                    std::span<std::uint8_t> data) {
    const std::uint8_t code = cdb.size() > 1 ? cdb[1] : 0;
    // Checked before checkConditionOn, so if both hold the same code, the first such command pulls
    // the stick and later ones fail; resetting pullOn makes the pull happen once.
    if (faults_.pullOn == code) {
        faults_.pullOn.reset();
        VendorAnswer gone;
        gone.abandon = true;
        return gone;
    }
    if (faults_.checkConditionOn == code) {
        std::printf("parvo-usb-stick: CHECK CONDITION injected on vendor command 0x%02x\n", code);
        std::fflush(stdout);
        VendorAnswer failed;
        failed.good = false;
        failed.sense = {kSenseMiscompare, 0x1D, 0x00};  // miscompare during verify
        return failed;
    }
    return firmware_.Handle(cdb, dataIn, data);
}

}  // namespace parvo::gadget

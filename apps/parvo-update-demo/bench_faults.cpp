#include "bench_faults.h"

#include "binx_maker.h"

namespace parvo::qt::demo {

const char* FaultKindText(sim::FaultKind kind) {
    switch (kind) {
        case sim::FaultKind::Fail1:
            return "fails once, then answers";
        case sim::FaultKind::Fail2:
            return "fails twice, then answers";
        case sim::FaultKind::Fail3:
            return "fails three times";
        case sim::FaultKind::FailAlways:
            return "fails every attempt";
        case sim::FaultKind::CheckCondition:
            return "CHECK CONDITION";
        case sim::FaultKind::Timeout:
            return "times out";
        case sim::FaultKind::Vanish:
            return "stick pulled out";
        case sim::FaultKind::CorruptHeader:
            return "corrupt header";
        case sim::FaultKind::Lost1:
            return "done, answer lost once";
        case sim::FaultKind::Lost2:
            return "done, answer lost twice";
        case sim::FaultKind::Lost3:
            return "done, answer lost three times";
    }
    return "?";
}

void PrepareBenchStick(sim::SimulatedStick& stick, int minor) {
    stick.SetEf64Firmware(
        {{100, static_cast<std::uint8_t>(minor), 0, 0}, {1, 0, 0, 0}, "PARVO FLASH FW"});
    stick.SetEf32Firmware(sim::StandInOtaSpec());
}

std::vector<ArmedFault> ArmedFaults(const sim::SimulatedPlatform& platform) {
    std::vector<ArmedFault> armed;
    const auto& faults = platform.InjectedFaults();
    for (std::size_t i = 0; i < faults.size(); ++i) {
        const sim::FaultPlan::Fault& fault = faults[i];
        const bool always = fault.kind == sim::FaultKind::FailAlways;
        if (!always && fault.occurrence <= platform.FaultSendings(fault.command)) {
            continue;
        }
        armed.push_back({i, fault.command + (always ? ", every sending from #" : ", sending #") +
                                std::to_string(fault.occurrence) + ": " +
                                FaultKindText(fault.kind)});
    }
    return armed;
}

void DisarmForFreshStick(sim::SimulatedPlatform& platform) {
    const auto& faults = platform.InjectedFaults();
    for (std::size_t i = faults.size(); i-- > 0;) {
        if (faults[i].kind == sim::FaultKind::FailAlways) {
            platform.DisarmFault(i);
        }
    }
}

}  // namespace parvo::qt::demo

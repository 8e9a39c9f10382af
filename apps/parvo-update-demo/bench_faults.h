#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "simulated_platform.h"

namespace parvo::qt::demo {

// The kinds a bench offers, in its lists' order; each is shown as the armed list names it.
inline constexpr sim::FaultKind kBenchFaultKinds[] = {
    sim::FaultKind::FailAlways, sim::FaultKind::Fail1,  sim::FaultKind::CheckCondition,
    sim::FaultKind::Timeout,    sim::FaultKind::Vanish, sim::FaultKind::CorruptHeader,
    sim::FaultKind::Lost1,
};

// A fault that still waits for its sending, as the bench lists it.
struct ArmedFault {
    std::size_t index;  // in the platform's injected faults, for DisarmFault
    std::string text;   // "CHECKSUM_EF64_MAIN, sending #2: CHECK CONDITION"
};

// The faults that will still meet a sending: "always" ones, and those whose sending has
// not come yet. Spent ones are left out.
std::vector<ArmedFault> ArmedFaults(const sim::SimulatedPlatform& platform);
// Before a fresh stick is put in: a fault armed for every sending belonged to the old one.
void DisarmForFreshStick(sim::SimulatedPlatform& platform);
// A fresh stick as the bench puts one in: EF64 firmware 100.<minor>.0.0 and the OTA code in
// EF32_0, whatever code it runs.
void PrepareBenchStick(sim::SimulatedStick& stick, int minor);
// The bench's words for a kind of fault.
const char* FaultKindText(sim::FaultKind kind);

}  // namespace parvo::qt::demo

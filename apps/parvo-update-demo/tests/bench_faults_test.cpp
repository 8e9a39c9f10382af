/*
 * Tests the bench's list of armed faults on a simulated platform. Three faults are injected,
 * IDENTIFY's is spent by a real sending, one is cleared by its listed index, and
 * DisarmForFreshStick then keeps a pending single-sending fault while dropping the "every sending"
 * one. Texts flattens ArmedFaults into their display strings, so each check compares the whole
 * list, order included.
 */
#include "bench_faults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parvo::qt::demo {
namespace {

// Keeps only each fault's text, in the order ArmedFaults gives them, so an equality check also
// pins the list's order.
std::vector<std::string> Texts(const sim::SimulatedPlatform& platform) {
    std::vector<std::string> texts;
    for (const ArmedFault& fault : ArmedFaults(platform)) {
        texts.push_back(fault.text);
    }
    return texts;
}

// What the bench lists is what will still meet a sending, and a fresh stick starts free of
// the old one's "always" faults.
TEST(BenchFaults, ListsWhatWaitsAndAFreshStickLeavesAlwaysFaultsBehind) {
    sim::SimulatedPlatform platform;
    platform.AddStick(sim::StickCode::Application);
    platform.InjectFault("IDENTIFY", sim::FaultKind::Fail1, 1);
    platform.InjectFault("CHECKSUM_EF64_MAIN", sim::FaultKind::CheckCondition, 2);
    platform.InjectFault("PROGRAM_EF64_MAIN", sim::FaultKind::FailAlways, 1);
    EXPECT_EQ(Texts(platform), (std::vector<std::string>{
                                   "IDENTIFY, sending #1: fails once, then answers",
                                   "CHECKSUM_EF64_MAIN, sending #2: CHECK CONDITION",
                                   "PROGRAM_EF64_MAIN, every sending from #1: fails every attempt",
                               }));

    // IDENTIFY's first sending meets its fault: spent, it leaves the list.
    std::vector<DiskRecord> disks;
    ASSERT_TRUE(platform.EnumerateDisks(disks));
    OpenFailure failure;
    const int id = platform.Open(disks.at(0).interfacePath, OpenAccess::Query, failure);
    ASSERT_NE(id, kInvalidDeviceId);
    std::uint8_t cdb[16] = {0xFF, 0x44};
    std::uint8_t data[64] = {};
    std::uint8_t sense[18] = {};
    ScsiRequest identify{cdb, DATA_IN, data, 64, 30, sense};
    // The Fail1 fault meets this first sending, so the request does not complete and the fault is
    // spent.
    EXPECT_FALSE(platform.Submit(id, identify).completed);
    platform.Close(id);
    EXPECT_EQ(platform.FaultSendings("IDENTIFY"), 1);
    ASSERT_EQ(ArmedFaults(platform).size(), 2u);

    // The bench clears by the listed index.
    platform.DisarmFault(ArmedFaults(platform).at(0).index);
    EXPECT_EQ(Texts(platform), (std::vector<std::string>{
                                   "PROGRAM_EF64_MAIN, every sending from #1: fails every attempt",
                               }));
    platform.InjectFault("CHECKSUM_EF64_MAIN", sim::FaultKind::CheckCondition, 3);
    // The CHECKSUM fault armed just before survives, while the FailAlways PROGRAM fault is
    // dropped.
    DisarmForFreshStick(platform);
    EXPECT_EQ(Texts(platform), (std::vector<std::string>{
                                   "CHECKSUM_EF64_MAIN, sending #3: CHECK CONDITION",
                               }));
}

}  // namespace
}  // namespace parvo::qt::demo

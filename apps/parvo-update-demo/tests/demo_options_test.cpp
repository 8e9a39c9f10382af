#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_options.h"

namespace parvo::qt::demo {
namespace {

DemoOptions Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "parvo-update-demo");
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    return ParseOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(DemoOptions, FaultsAndCodesAreTakenOrRefusedByName) {
    const DemoOptions fault = Parse(
        {"--headless", "--code", "protect", "--fault", "CHECKSUM_EF64_MAIN:check", "--tick", "20"});
    EXPECT_EQ(fault.error, "");
    EXPECT_TRUE(fault.headless);
    EXPECT_EQ(fault.code, sim::StickCode::Protect);
    EXPECT_EQ(fault.faultCommand, "CHECKSUM_EF64_MAIN");
    EXPECT_EQ(fault.faultKind, sim::FaultKind::CheckCondition);
    EXPECT_EQ(fault.tickMs, 20);
    EXPECT_EQ(Parse({"--fault", "EXECUTE"}).faultKind, sim::FaultKind::FailAlways);
    EXPECT_EQ(Parse({"--fault", "JUMP_EFLASH:lost1"}).faultKind, sim::FaultKind::Lost1);

    // A misspelling is refused rather than run as a demo without its fault.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } refused[] = {
        {{"--fault", "PROGRAM_EF64"}, "unknown command: PROGRAM_EF64"},
        {{"--fault", "EXECUTE:sometimes"}, "unknown fault kind: sometimes"},
        {{"--code", "mask"}, "unknown code: mask"},
        {{"--tick", "0"}, "--tick needs a positive number of milliseconds"},
        {{"--tick", "20ms"}, "--tick needs a positive number of milliseconds"},
        {{"--tick", "99999999999"}, "--tick needs a positive number of milliseconds"},
        {{"--png"}, "--png needs a value"},
        {{"--verbose"}, "unknown option: --verbose"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(Parse(c.args).error, c.error) << c.args.front();
    }
}

}  // namespace
}  // namespace parvo::qt::demo

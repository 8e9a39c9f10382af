/*
 * Tests ParseOptions through a helper that turns a list of strings into a C-style argv. Accepted
 * options fill DemoOptions fields, and each misspelled, out-of-range or conflicting argument
 * leaves an exact error message instead of a default. The refusal table pins that message case by
 * case, including the 1-to-16 station range and the options that need or exclude --station.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_options.h"

namespace parvo::qt::demo {
namespace {

// args is taken by value so the program name can be put in front and its strings outlive the
// ParseOptions call that argv points into.
DemoOptions Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "parvo-update-demo");
    std::vector<char*> argv;
    for (std::string& arg : args) {
        // std::string::data() gives a writable char* here, as argv requires; the pointers stay
        // valid only while args is alive and unchanged.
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
    // A --fault without ":kind" falls back to FailAlways.
    EXPECT_EQ(Parse({"--fault", "EXECUTE"}).faultKind, sim::FaultKind::FailAlways);
    EXPECT_EQ(Parse({"--fault", "JUMP_EFLASH:lost1"}).faultKind, sim::FaultKind::Lost1);
    // latency stays nullopt unless one of the two flags is given.
    EXPECT_EQ(fault.latency, std::nullopt) << "left to the kind of run";
    EXPECT_EQ(Parse({"--latency"}).latency, true);
    // With both flags given, the later one wins, so --no-latency after --latency gives false.
    EXPECT_EQ(Parse({"--latency", "--no-latency"}).latency, false);
    EXPECT_EQ(Parse({"--frames", "/tmp/f"}).frames, "/tmp/f");
    // The version as the tool answers it, by either name.
    for (const char* version : {"-V", "--version"}) {
        const DemoOptions asked = Parse({version});
        EXPECT_TRUE(asked.version) << version;
        EXPECT_EQ(asked.error, "") << version;
    }
    EXPECT_FALSE(fault.version);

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
        {{"--frames"}, "--frames needs a value"},
        {{"--verbose"}, "unknown option: --verbose"},
        {{"--station", "0"}, "--station needs a number of sticks from 1 to 16"},
        {{"--station", "17"}, "--station needs a number of sticks from 1 to 16"},
        {{"--station", "4x"}, "--station needs a number of sticks from 1 to 16"},
        {{"--station"}, "--station needs a value"},
        {{"--watchdog"}, "--watchdog needs --station"},
        {{"--station", "2", "--frames", "/tmp/f"},
         "--frames runs the single stick, not the station"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(Parse(c.args).error, c.error) << c.args.front();
    }
}

// The station's size, from one stick to a full hub, with or without its watchdog.
TEST(DemoOptions, StationTakesOneToSixteenSticks) {
    // Zero sticks means no station, so the single-stick window runs.
    EXPECT_EQ(Parse({}).stationSticks, 0) << "the single stick's window by default";
    const DemoOptions one = Parse({"--station", "1"});
    EXPECT_EQ(one.error, "");
    EXPECT_EQ(one.stationSticks, 1);
    EXPECT_FALSE(one.watchdog);
    const DemoOptions full =
        Parse({"--watchdog", "--station", "16", "--headless", "--fault", "CHECKSUM_EF64_MAIN"});
    EXPECT_EQ(full.error, "");
    EXPECT_EQ(full.stationSticks, 16);
    EXPECT_TRUE(full.watchdog);
    EXPECT_EQ(full.faultCommand, "CHECKSUM_EF64_MAIN");
}

}  // namespace
}  // namespace parvo::qt::demo

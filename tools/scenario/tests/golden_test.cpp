// Each example scenario against its golden transcript. PARVO_UPDATE_GOLDEN=1 rewrites
// the golden files and fails, since nothing was compared; read the difference before
// committing it, then run again without the switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "player.h"

namespace parvo::scenario {
namespace {

namespace fs = std::filesystem;

// Reads the file's bytes unchanged, so line ends are compared exactly as stored.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// PARVO_SCENARIO_DIR is supplied by the build. Directory iteration order is unspecified, so the
// list is sorted to give the same order and the same failure report on every run.
std::vector<fs::path> Examples() {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(PARVO_SCENARIO_DIR)) {
        if (entry.path().extension() == ".scenario") {
            paths.push_back(entry.path());
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(Scenarios, ExamplesMatchTheirGoldenTranscripts) {
    // Only the variable's presence counts: any value, even 0, turns rewriting on.
    const bool update = std::getenv("PARVO_UPDATE_GOLDEN") != nullptr;
    const std::vector<fs::path> examples = Examples();
    // Requiring at least five examples means an empty or wrong directory cannot pass with nothing
    // compared.
    ASSERT_GE(examples.size(), 5u);
    std::vector<std::string> rewritten;
    for (const fs::path& path : examples) {
        // Names the example in every failure reported inside this loop iteration.
        SCOPED_TRACE(path.filename().string());
        ParseError error;
        const auto scenario = ParseScenario(ReadAll(path), error);
        // ASSERT returns from the whole test, so the examples after one that no longer parses are
        // not played.
        ASSERT_TRUE(scenario) << error.line << ": " << error.message;
        std::ostringstream out;
        World world(out);
        Play(*scenario, world);
        fs::path golden = path;
        golden.replace_extension(".golden");
        // This check runs in both modes, so a rewritten golden file cannot hide a playback that
        // left handles open or reported violations.
        EXPECT_NE(out.str().find("check    open-handles=0 violations=0"), std::string::npos);
        if (update) {
            // Writes the transcript exactly as played, overwriting the golden file even when
            // nothing changed.
            std::ofstream(golden, std::ios::binary) << out.str();
            rewritten.push_back(golden.filename().string());
            continue;
        }
        // Compares the whole transcript byte for byte against the golden file.
        EXPECT_EQ(out.str(), ReadAll(golden));
    }
    // A rewrite compares nothing, so it must never read as a pass.
    if (update) {
        std::string names;
        for (const std::string& name : rewritten) {
            names += "\n  " + name;
        }
        // Lists every rewritten file so that each difference can be read before committing.
        ADD_FAILURE() << "PARVO_UPDATE_GOLDEN is set: rewrote " << rewritten.size()
                      << " golden files instead of comparing them; review the difference and "
                         "run again without the switch:"
                      << names;
    }
}

TEST(ScenarioParser, SaysWhichLineAndWhatWasExpected) {
    // Each case holds the text, the line the error must name, and a piece the message must
    // contain. The NUL case uses an explicit length so that the byte is not lost at construction.
    const struct {
        std::string_view text;
        int line;
        const char* expected;
    } cases[] = {
        {"start\nfrobnicate\n", 2, "expected a directive"},
        {"stick code=usb\n", 1, "expected code= application"},
        {"stick vid=12345\n", 1, "expected vid= four hexadecimal digits"},
        {"# only a comment\n\nfile a.binx\n", 3, "expected file NAME with either version= or bad="},
        {"file a.binx version=100.2.0\n", 1, "expected version= a version a.b.c.d"},
        {"file a.binx version=100.256.0.0\n", 1, "expected version= a version a.b.c.d"},
        {"file a.binx version=1.2.3.4 bad=short\n", 1, "with either version= or bad="},
        {"tick 0\n", 1, "expected tick [N] with N from 1 to 100000"},
        {"tick many\n", 1, "expected tick [N]"},
        {"fault CHECKSUM check-condition\n", 1, "expected fault COMMAND"},
        {"fault SELECT_KEY melt\n", 1, "expected fault COMMAND KIND"},
        {"fault SELECT_KEY fail1 at=0\n", 1, "expected at= a number"},
        {"browse\n", 1, "expected 1 word(s) after 'browse'"},
        {"unplug now\n", 1, "expected no word 'now'"},
        {"disk usb vid=0781\n", 1, "expected disk usb with vid= and pid="},
        {"update pid=5001\n", 1, "expected no 'pid=' here"},
        {"device other\n", 1, "expected no word 'other' after 'device'"},
        {"restarts later\n", 1, "expected no word 'later' after 'restarts'"},
        {std::string_view("tick\0\n", 6), 1, "got 'tick\\x00'"},
        {"stick port=1-0\n", 1, "expected port= a USB port path"},
        {"stick port=01-1\n", 1, "expected port= a USB port path"},
        {"stick port=1\n", 1, "expected port= a USB port path"},
        {"stick port=1-1.\n", 1, "expected port= a USB port path"},
        {"stick port=1-2..3\n", 1, "expected port= a USB port path"},
        {"stick port=1-1.2.3.4.5.6.7\n", 1, "expected port= a USB port path"},  // six hubs
        {"disk usb vid=0781 pid=5567 port=1-256\n", 1, "expected port= a USB port path"},
        {"disk other port=1-2\n", 1, "expected disk other without port="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ParseError error;
        EXPECT_FALSE(ParseScenario(std::string(c.text), error));
        EXPECT_EQ(error.line, c.line);
        // Uses a substring match, so each case fixes only the expected part and not the whole
        // wording.
        EXPECT_NE(error.message.find(c.expected), std::string::npos) << error.message;
    }
}

// Each USB disk is on the port the scenario names, or on one of its own; five hubs deep
// is as deep as a device may sit.
TEST(ScenarioWorld, PutsEachUsbDiskOnThePortItNames) {
    ParseError error;
    // The stick's port has six numbers after the dash, the deepest path IsPortPath accepts.
    const auto scenario = ParseScenario(
        "disk usb vid=0781 pid=5567 port=2-3\n"
        "stick port=1-1.2.3.4.5.6\n"
        "disk usb vid=0781 pid=5567\n"
        "disk other\n",
        error);
    ASSERT_TRUE(scenario) << error.message;
    std::ostringstream out;
    World world(out);
    Play(*scenario, world);
    std::vector<DiskRecord> disks;
    // Disks come back in the order they were added: the named ports as written, a USB disk without
    // port= on a port the platform gives it (1-3 here), and the non-USB disk with an empty path.
    ASSERT_TRUE(world.platform().EnumerateDisks(disks));
    std::vector<std::string> ports;
    for (const DiskRecord& disk : disks) {
        ports.push_back(disk.portPath);
    }
    EXPECT_EQ(ports, (std::vector<std::string>{"2-3", "1-1.2.3.4.5.6", "1-3", ""}));
}

// The operator reaches the dialog only while it runs and no message box is open; a
// device change before the window exists reaches nobody. The refused handlers must not
// run: no path, no About, no second initialisation, no Update run inside the box.
TEST(ScenarioWorld, TakesOperatorActionsOnlyWhileTheDialogRunsAndNoBoxIsOpen) {
    // The major99 file is refused once chosen and the tool has ticked, which opens the box that
    // steps 10 to 12 are refused against until step 13 dismisses it.
    const char* const text =
        "stick code=application\n"
        "file bad.binx bad=major99\n"
        "browse bad.binx\n"
        "unplug\n"
        "plug silent\n"
        "start\n"
        "start\n"
        "browse bad.binx\n"
        "tick\n"
        "update\n"
        "about\n"
        "close\n"
        "dismiss\n"
        "close\n"
        "tick\n";
    ParseError error;
    const auto scenario = ParseScenario(text, error);
    ASSERT_TRUE(scenario) << error.message;
    std::ostringstream out;
    World world(out);
    Play(*scenario, world);
    std::istringstream lines(out.str());
    std::vector<std::string> seen;
    // Stops at the first line starting with state, where the summary begins, and drops log and cdb
    // lines, so only steps, notes and visible changes are compared.
    for (std::string line; std::getline(lines, line) && line.rfind("state", 0) != 0;) {
        if (line.rfind("log", 0) != 0 && line.rfind("cdb", 0) != 0) {
            seen.push_back(line);
        }
    }
    // Step 15, the final tick, is absent because Run stops once step 14 closes the window. The
    // box's line break appears as the escaped text \r\n, keeping control bytes out of the
    // transcript.
    const std::vector<std::string> expected = {
        "step     1: stick code=application",
        "step     2: file bad.binx bad=major99",
        "step     3: browse bad.binx",
        "note     the tool is not running: Browse does nothing",
        "step     4: unplug",
        "note     no window: the device change reaches nobody",
        "step     5: plug silent",
        "step     6: start",
        "picture  135 idle",
        "progress 0",
        "button   disabled",
        "step     7: start",
        "note     the tool runs already: start does nothing",
        "step     8: browse bad.binx",
        "path     bad.binx",
        "step     9: tick",
        "tick     1",
        "path",
        "box      Firmware file(Binx) is not supported,\\r\\nPlease select another file.",
        "step     10: update",
        "note     a message box is open: Update F/W cannot be reached",
        "step     11: about",
        "note     a message box is open: the system menu cannot be reached",
        "step     12: close",
        "note     a message box is open: closing the window cannot be reached",
        "step     13: dismiss",
        "dismiss",
        "step     14: close",
        "dialog   closed",
    };
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace parvo::scenario

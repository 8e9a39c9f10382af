// Each example scenario against its golden transcript. PARVO_UPDATE_GOLDEN=1 rewrites
// the golden files; read the difference before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "player.h"

namespace parvo::scenario {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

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
    const bool update = std::getenv("PARVO_UPDATE_GOLDEN") != nullptr;
    const std::vector<fs::path> examples = Examples();
    ASSERT_GE(examples.size(), 5u);
    for (const fs::path& path : examples) {
        SCOPED_TRACE(path.filename().string());
        ParseError error;
        const auto scenario = ParseScenario(ReadAll(path), error);
        ASSERT_TRUE(scenario) << error.line << ": " << error.message;
        std::ostringstream out;
        World world(out);
        Play(*scenario, world);
        fs::path golden = path;
        golden.replace_extension(".golden");
        if (update) {
            std::ofstream(golden, std::ios::binary) << out.str();
            continue;
        }
        EXPECT_EQ(out.str(), ReadAll(golden));
        EXPECT_NE(out.str().find("check    open-handles=0 violations=0"), std::string::npos);
    }
}

TEST(ScenarioParser, SaysWhichLineAndWhatWasExpected) {
    const struct {
        const char* text;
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ParseError error;
        EXPECT_FALSE(ParseScenario(c.text, error));
        EXPECT_EQ(error.line, c.line);
        EXPECT_NE(error.message.find(c.expected), std::string::npos) << error.message;
    }
}

}  // namespace
}  // namespace parvo::scenario

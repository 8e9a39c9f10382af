// The scenario format: any text is either refused with a line and a message that show no
// byte of it raw, or accepted and then played to its end (the parser's promise is that a
// played directive is never malformed), with a transcript that holds no control byte but
// its line ends. Scenarios that would tick for long are parsed but not played.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "player.h"

namespace {

constexpr long kMostTicks = 2000;
constexpr std::size_t kMostDirectives = 300;

[[noreturn]] void Finding(const char* what, const std::string& detail) {
    std::fprintf(stderr, "finding: %s\n%s\n", what, detail.c_str());
    std::abort();
}

bool HasControlByte(const std::string& text, bool lineEnds) {
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 || b == 0x7F) && !(lineEnds && c == '\n')) {
            return true;
        }
    }
    return false;
}

long Ticks(const parvo::scenario::Scenario& scenario) {
    long ticks = 0;
    for (const auto& d : scenario.directives) {
        if (d.verb == "tick") {
            ticks += d.words.empty() ? 1 : std::stol(d.words[0]);
        }
    }
    return ticks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    parvo::scenario::ParseError error;
    const auto scenario = parvo::scenario::ParseScenario(text, error);
    if (!scenario) {
        if (error.line < 1 || error.message.empty() || HasControlByte(error.message, false)) {
            Finding("a refusal that names no line or shows the file's bytes raw:",
                    std::to_string(error.line) + ": " + error.message);
        }
        return 0;
    }
    if (scenario->directives.size() > kMostDirectives || Ticks(*scenario) > kMostTicks) {
        return 0;
    }
    std::ostringstream transcript;
    parvo::scenario::World world(transcript);
    parvo::scenario::Play(*scenario, world);
    if (HasControlByte(transcript.str(), true)) {
        Finding("the transcript carries a control byte:", transcript.str());
    }
    return 0;
}

#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "simulated_platform.h"

namespace parvo::scenario {

// The words a scenario names a stick's code and a fault's kind by: the parser accepts these
// and no others, and the player reads them back.
inline const std::map<std::string, sim::StickCode>& StickCodeWords() {
    static const std::map<std::string, sim::StickCode> words = {
        {"application", sim::StickCode::Application},
        {"ota", sim::StickCode::Ota},
        {"protect", sim::StickCode::Protect},
        {"mask0210", sim::StickCode::Mask0210},
        {"mask0110", sim::StickCode::Mask0110}};
    return words;
}
inline const std::map<std::string, sim::FaultKind>& FaultKindWords() {
    static const std::map<std::string, sim::FaultKind> words = {
        {"fail1", sim::FaultKind::Fail1},
        {"fail2", sim::FaultKind::Fail2},
        {"fail3", sim::FaultKind::Fail3},
        {"fail-always", sim::FaultKind::FailAlways},
        {"check-condition", sim::FaultKind::CheckCondition},
        {"timeout", sim::FaultKind::Timeout},
        {"vanish", sim::FaultKind::Vanish},
        {"corrupt-header", sim::FaultKind::CorruptHeader},
        {"lost1", sim::FaultKind::Lost1},
        {"lost2", sim::FaultKind::Lost2},
        {"lost3", sim::FaultKind::Lost3}};
    return words;
}

// One directive of a scenario file, as read.
struct Directive {
    int line = 0;
    std::string verb;                           // "stick", "tick", "fault", ...
    std::vector<std::string> words;             // bare words after the verb
    std::map<std::string, std::string> values;  // key=value words
    std::string text;                           // the line as written, for the transcript
};

struct Scenario {
    std::vector<Directive> directives;
};

struct ParseError {
    int line = 0;
    std::string message;  // "expected ..."
};

// Reads and checks a whole scenario. Every directive, word and value is validated here,
// so that playing it cannot meet a malformed one.
std::optional<Scenario> ParseScenario(const std::string& text, ParseError& error);

// Four numbers a.b.c.d, each 0 to 255.
std::optional<std::array<std::uint8_t, 4>> ParseQuad(const std::string& text);

}  // namespace parvo::scenario

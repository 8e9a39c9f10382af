#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace parvo::scenario {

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

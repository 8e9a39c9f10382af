/*
 * Maps each RunResult to its stored word and back by a linear search of one shared table, so both
 * directions use the same words.
 */
#include "ports/update_history.h"

#include <array>
#include <utility>

namespace parvo {

namespace {

constexpr std::array<std::pair<RunResult, std::string_view>, 6> kWords{{
    {RunResult::Pass, "PASS"},
    {RunResult::Fail, "FAIL"},
    {RunResult::HandedOver, "handed over"},
    {RunResult::Refused, "refused"},
    {RunResult::Removed, "removed"},
    {RunResult::NotOpened, "not opened"},
}};

}  // namespace

std::string_view RunResultWord(RunResult result) {
    for (const auto& [value, word] : kWords) {
        if (value == result) {
            return word;
        }
    }
    // A value outside the table is stored and shown as FAIL.
    return "FAIL";
}

std::optional<RunResult> RunResultFromWord(std::string_view word) {
    for (const auto& [value, text] : kWords) {
        if (text == word) {
            return value;
        }
    }
    // Matching is exact and case-sensitive: "pass" or "Handed over" gives nothing.
    return std::nullopt;
}

}  // namespace parvo

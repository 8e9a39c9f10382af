#pragma once

// Writing command blocks as the tool's byte tables do, and sending them to a stick.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "binx_maker.h"
#include "simulated_stick.h"
#include "stick_image_format.h"

namespace parvo::sim::test {

// "FF 62 07 0…": hexadecimal bytes; "F" stands for the filler 01..09 in bytes 7 to 15;
// "0…" pads with zero bytes to 16.
inline std::vector<std::uint8_t> Block(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        if (word == "F") {
            for (std::uint8_t b = 1; b <= 9; ++b) {
                bytes.push_back(b);
            }
        } else if (word == "0…") {
            bytes.resize(16, 0);
        } else {
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
        }
    }
    return bytes;
}

// One step of a run: the block, its direction and length, and for data sent to the
// stick the bytes (null: a buffer of the right size is used, zero for sends).
struct Step {
    const char* block;
    Direction direction;
    std::uint32_t length;
    const std::uint8_t* data = nullptr;
};

inline Reply Send(SimulatedStick& stick, const Step& step,
                  std::vector<std::uint8_t>* in = nullptr) {
    const std::vector<std::uint8_t> block = Block(step.block);
    std::vector<std::uint8_t> buffer(step.length);
    if (step.data != nullptr) {
        std::copy_n(step.data, step.length, buffer.begin());
    }
    const Reply reply =
        stick.Handle(block, step.direction, step.length ? buffer.data() : nullptr, step.length);
    if (in != nullptr) {
        *in = buffer;
    }
    return reply;
}

// Sends every step and expects each to complete with GOOD.
inline void SendAll(SimulatedStick& stick, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        const Reply reply = Send(stick, step);
        EXPECT_EQ(reply.status, Reply::Good) << step.block << ": " << reply.reason;
    }
}

inline std::string Quad(const Header& header, int at) {
    return std::to_string(header[at]) + "." + std::to_string(header[at + 1]) + "." +
           std::to_string(header[at + 2]) + "." + std::to_string(header[at + 3]);
}

// "version tag" of a header record, for compact expectations.
inline std::string VersionAndTag(const Header& header) {
    return Quad(header, 11) + " " + Quad(header, 7);
}

constexpr Direction In = Direction::In;
constexpr Direction Out = Direction::Out;

}  // namespace parvo::sim::test

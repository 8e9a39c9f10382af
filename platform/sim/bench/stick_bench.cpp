// The simulated stick's own cost for one EF64 main-memory program and its checksum, as
// a programming run sends them; it must stay small next to the tool's own cost.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "simulated_stick.h"

namespace {

using parvo::sim::Direction;

void StickProgramAndChecksum(benchmark::State& state) {
    parvo::sim::SimulatedStick stick(parvo::sim::StickCode::Ota);
    std::vector<std::uint8_t> binx = parvo::sim::MakeBinx({});
    std::vector<std::uint8_t> body(binx.begin() + 512, binx.end());
    const std::array<std::uint8_t, 16> erase = {0xFF, 0x52};
    const std::array<std::uint8_t, 16> key = {0xFF, 0x62, 0x07};
    const std::array<std::uint8_t, 16> program = {0xFF, 0x5A};
    const std::array<std::uint8_t, 16> checksum = {0xFF, 0x58};
    for (auto _ : state) {
        bool good =
            stick.Handle(erase, Direction::In, nullptr, 0).status == parvo::sim::Reply::Good;
        good &= stick.Handle(key, Direction::In, nullptr, 0).status == parvo::sim::Reply::Good;
        good &= stick.Handle(program, Direction::Out, body.data(), 65536).status ==
                parvo::sim::Reply::Good;
        good &= stick.Handle(checksum, Direction::In, nullptr, 0).status == parvo::sim::Reply::Good;
        if (!good) {
            state.SkipWithError("the stick refused the exchange");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * 65536);
}
BENCHMARK(StickProgramAndChecksum)->Unit(benchmark::kMicrosecond);

}  // namespace

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace parvo::figures {

struct SgRawCall {
    double ioctlMilliseconds = 0;    // the SG_IO call alone
    double processMilliseconds = 0;  // the whole program, start to end
};

// Runs sg_raw once: `cdb` to `node` with `dataFile`'s `length` bytes as its data-out
// phase, under the preload library that times its SG_IO call. Nothing, with `error` set,
// unless sg_raw made exactly one call that the device answered GOOD with its whole data
// phase.
std::optional<SgRawCall> RunSgRaw(const std::string& sgRaw, const std::string& preload,
                                  const std::string& node, std::span<const std::uint8_t> cdb,
                                  const std::string& dataFile, std::uint32_t length,
                                  std::string& error);

}  // namespace parvo::figures

#pragma once

// Building blocks of the images enciphered for the simulated stick (the layout is told in
// stick_image_format.h). MakeBinx and the other image makers are declared with the stick.

#include <cstdint>
#include <span>
#include <vector>

#include "simulated_stick.h"

namespace parvo::sim {

inline constexpr Quad kEf32Tag = {7, 8, 9, 10};

// Version, tag and name of the stand-in OTA image 156.
HeaderSpec StandInOtaSpec();

// A header whose even-offset bytes carry the protect ISP code's signature.
Header ProtectCodeHeader();

// An image of 66048 bytes whose head and body carry `header`, enciphered under `slot`.
std::vector<std::uint8_t> MakeImage(const Header& header, std::uint8_t slot);

// A 768-byte information-page image whose page (bytes 512..639) carries `settings`
// (up to 96 bytes), enciphered under the information-page slot.
std::vector<std::uint8_t> MakeInfoPageImage(const Header& header,
                                            std::span<const std::uint8_t> settings);

// Image 138, 156 or 161 of the simulated stick; empty for any other id.
std::vector<std::uint8_t> StandInImage(int id);

}  // namespace parvo::sim

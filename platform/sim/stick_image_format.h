#pragma once

// How the simulated stick's data is enciphered and laid out. This is the one place that
// tells it; the stick, the image makers and parvo-binx all follow it.
//
// Keys. Each key slot holds an AES-128 key (kSlotKeys). Slots 7 and 28 exist under every
// code; slot 0 only under mask code 0210. Slot 7 enciphers firmware images (BINX files,
// the OTA image), slot 28 enciphers information pages.
//
// Ciphering. Every piece that the stick deciphers on its own is AES-128-CBC with a zero
// IV and no padding, started afresh for each piece: the 512-byte head of an image, the
// 64 KiB body of an image, a 128-byte information page. All three are multiples of 16,
// so a piece deciphers exactly as it was enciphered whatever was sent before it.
//
// Plaintext of an image (a BINX file, image 156; 66048 bytes = head + body):
//   head, bytes 0 to 511:      bytes 0..63 the 64-byte header record; 64..479 zero;
//                              480..511 the seal of bytes 0..479
//   body, bytes 512 to 66047:  body bytes 0..63 the same header record (so the stick can
//                              report what an area holds); 64..65503 the code;
//                              65504..65535 the seal of body bytes 0..65503
// Plaintext of a 768-byte information-page image (images 138, 161): a head like the
// above, then a 128-byte page (bytes 512..639: 96 bytes of settings and the seal of them
// in 96..127), then 128 bytes 0xFF that are never sent.
//
// The seal is the SHA-256 of what precedes it in the piece. An area verifies when its
// deciphered content ends in the seal of the rest: a wrong key slot, a corrupted body or
// an erased area (all 0xFF) cannot. The head is sealed alike but the stick does not test
// it: it reports whatever header the head deciphers to, as the real one would.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace parvo::sim {

inline constexpr std::uint8_t kSlotProbe = 0x00;
inline constexpr std::uint8_t kSlotImage = 0x07;
inline constexpr std::uint8_t kSlotInfoPage = 0x1C;

inline constexpr std::uint32_t kMainSize = 65536;
inline constexpr std::uint32_t kPageSize = 128;
inline constexpr std::size_t kHeaderSize = 64;
inline constexpr std::size_t kImageHeadSize = 512;
inline constexpr std::size_t kImageBodySize = 65536;
inline constexpr std::size_t kImageSize = kImageHeadSize + kImageBodySize;  // 66048
inline constexpr std::size_t kInfoImageSize = 768;
inline constexpr std::size_t kInfoPieceSize = 128;
inline constexpr std::size_t kSealSize = 32;

// The key of `slot`, or nothing when no stick holds that slot.
const std::array<std::uint8_t, 16>* SlotKey(std::uint8_t slot);

// AES-128-CBC, zero IV, no padding; `in.size()` must be a multiple of 16 and equal to
// `out.size()`. Returns false for a slot without a key.
bool Encipher(std::uint8_t slot, std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
bool Decipher(std::uint8_t slot, std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

// Writes the seal of `piece` minus its last 32 bytes into those 32 bytes.
void Seal(std::span<std::uint8_t> piece);
// Whether `piece` ends in the seal of the rest.
bool IsSealed(std::span<const std::uint8_t> piece);

}  // namespace parvo::sim

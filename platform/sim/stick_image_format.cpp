/*
 * Implements the simulated stick's ciphering and sealing. SlotKey maps the three named slots to
 * fixed 16-byte keys. Encipher and Decipher both go through Run, which builds an AES-128 cipher
 * from that key and runs CBC with a zero IV. Seal and IsSealed both take SealOf, the SHA-256 of
 * everything before a piece's last 32 bytes: Seal writes it into those bytes and IsSealed compares
 * it with them.
 */
#include "stick_image_format.h"

#include <algorithm>

#include "aes128.h"
#include "ports/sha256.h"

namespace parvo::sim {
namespace {

// Made-up keys of the simulated stick; nothing real is enciphered with them.
constexpr std::array<std::uint8_t, 16> kKeySlot0 = {0x50, 0x56, 0x00, 0x4d, 0x61, 0x73, 0x6b, 0x30,
                                                    0x32, 0x31, 0x30, 0x9e, 0x13, 0x77, 0xc4, 0x02};
constexpr std::array<std::uint8_t, 16> kKeySlot7 = {0x50, 0x56, 0x07, 0x46, 0x69, 0x72, 0x6d, 0x77,
                                                    0x61, 0x72, 0x65, 0x3b, 0xa8, 0x51, 0x0f, 0xe6};
constexpr std::array<std::uint8_t, 16> kKeySlot28 = {
    0x50, 0x56, 0x1c, 0x49, 0x6e, 0x66, 0x6f, 0x50, 0x61, 0x67, 0x65, 0x71, 0x2d, 0xc9, 0x84, 0x3a};

// Returns false before any cipher is built when the slot has no key. The IV is a fresh zero block
// on every call, so chaining never runs from one piece into the next.
bool Run(std::uint8_t slot, bool encipher, std::span<const std::uint8_t> in,
         std::span<std::uint8_t> out) {
    const std::array<std::uint8_t, 16>* key = SlotKey(slot);
    if (key == nullptr) {
        return false;
    }
    const Aes128 cipher(*key);
    const Aes128::Block iv{};
    return encipher ? cipher.EncipherCbc(iv, in, out) : cipher.DecipherCbc(iv, in, out);
}

std::array<std::uint8_t, kSealSize> SealOf(std::span<const std::uint8_t> covered) {
    Sha256 digest;
    digest.Add(covered);
    return digest.Digest();
}

}  // namespace

// Any slot other than the three named constants yields nullptr, which Run turns into false.
const std::array<std::uint8_t, 16>* SlotKey(std::uint8_t slot) {
    switch (slot) {
        case kSlotProbe:
            return &kKeySlot0;
        case kSlotImage:
            return &kKeySlot7;
        case kSlotInfoPage:
            return &kKeySlot28;
    }
    return nullptr;
}

bool Encipher(std::uint8_t slot, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    return Run(slot, true, in, out);
}

bool Decipher(std::uint8_t slot, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    return Run(slot, false, in, out);
}

// The seal covers the piece size minus 32 bytes. For a 512-byte head, that is the digest of bytes
// 0..479, written into bytes 480..511.
void Seal(std::span<std::uint8_t> piece) {
    const std::size_t covered = piece.size() - kSealSize;
    const std::array<std::uint8_t, kSealSize> seal = SealOf(piece.first(covered));
    std::copy(seal.begin(), seal.end(), piece.begin() + static_cast<std::ptrdiff_t>(covered));
}

bool IsSealed(std::span<const std::uint8_t> piece) {
    // A piece of 32 bytes or fewer has nothing before its seal, so it is never reported sealed.
    if (piece.size() <= kSealSize) {
        return false;
    }
    const std::size_t covered = piece.size() - kSealSize;
    const std::array<std::uint8_t, kSealSize> seal = SealOf(piece.first(covered));
    return std::equal(seal.begin(), seal.end(),
                      piece.begin() + static_cast<std::ptrdiff_t>(covered));
}

}  // namespace parvo::sim

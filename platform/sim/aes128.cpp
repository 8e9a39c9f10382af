/*
 * Implements AES-128 for the simulator, one block at a time and in CBC mode. The S-box, its
 * inverse and the mixing-constant product tables are computed at compile time from the field
 * arithmetic. The constructor expands the key once into the round keys, and every other method is
 * const and reads only those keys. The CBC methods chain calls to EncipherBlock and DecipherBlock
 * across 16-byte blocks.
 */
#include "aes128.h"

#include <cstddef>

namespace parvo::sim {

namespace {

// Multiplies by 2 in GF(2^8): shift left, and if the top bit falls out, reduce by 0x1b; for
// example 0x80 becomes 0x1b.
constexpr std::uint8_t Times2(std::uint8_t x) {
    return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) != 0 ? 0x1b : 0x00));
}

// Multiplication in AES's field GF(2^8).
constexpr std::uint8_t Multiply(std::uint8_t a, std::uint8_t b) {
    // Shift-and-add: for each set bit of b, xor in a times that power of two. For example, b = 3
    // gives a ^ Times2(a).
    std::uint8_t product = 0;
    while (b != 0) {
        if ((b & 1) != 0) {
            product ^= a;
        }
        a = Times2(a);
        b >>= 1;
    }
    return product;
}

// Only called with n from 1 to 4, so neither shift is by 8 or more.
constexpr std::uint8_t RotateLeft(std::uint8_t x, int n) {
    return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

struct Boxes {
    std::array<std::uint8_t, 256> forward{};
    std::array<std::uint8_t, 256> inverse{};
};

// The substitution box from its definition (the field's inverse, then the affine map),
// rather than a table typed in by hand. Inverses come from powers of the generator 3:
// 3^k's inverse is 3^(255-k), a walk of 255 steps that any compiler evaluates at once.
constexpr Boxes MakeBoxes() {
    // Index 255 is never written, because 3^255 is 1 again and the walk stops at 254.
    std::array<std::uint8_t, 256> power{};  // 3^k
    std::array<std::uint8_t, 256> logarithm{};
    std::uint8_t x = 1;
    for (int k = 0; k < 255; ++k) {
        power[static_cast<std::size_t>(k)] = x;
        logarithm[x] = static_cast<std::uint8_t>(k);
        // x ^ 2x is 3x, so this walks 3^0 … 3^254. Since 3 generates the group, each nonzero byte
        // gets exactly one logarithm.
        x = static_cast<std::uint8_t>(x ^ Times2(x));
    }
    Boxes boxes;
    for (int value = 0; value < 256; ++value) {
        // The inverse of 3^k is 3^(255-k), and the % 255 turns k = 0 (value 1) back into power[0]
        // = 1. Zero has no inverse and is mapped to 0.
        const std::uint8_t inverse =
            value == 0 ? 0
                       : power[static_cast<std::size_t>(
                             (255 - logarithm[static_cast<std::size_t>(value)]) % 255)];
        // The affine step xors four left rotations of the inverse into it, then adds 0x63. The
        // forward box is a permutation, so the inverse box is filled in the same pass.
        const std::uint8_t substituted =
            static_cast<std::uint8_t>(inverse ^ RotateLeft(inverse, 1) ^ RotateLeft(inverse, 2) ^
                                      RotateLeft(inverse, 3) ^ RotateLeft(inverse, 4) ^ 0x63);
        boxes.forward[static_cast<std::size_t>(value)] = substituted;
        boxes.inverse[substituted] = static_cast<std::uint8_t>(value);
    }
    return boxes;
}

constexpr Boxes kBoxes = MakeBoxes();

// Products by the mixing step's constants, looked up rather than multiplied out: the
// simulated stick deciphers every 64 KiB it is sent, and the tests send thousands.
constexpr std::array<std::uint8_t, 256> MakeProducts(std::uint8_t factor) {
    std::array<std::uint8_t, 256> products{};
    for (int value = 0; value < 256; ++value) {
        products[static_cast<std::size_t>(value)] =
            Multiply(static_cast<std::uint8_t>(value), factor);
    }
    return products;
}

constexpr std::array<std::uint8_t, 256> kTimes2 = MakeProducts(2);
constexpr std::array<std::uint8_t, 256> kTimes3 = MakeProducts(3);
constexpr std::array<std::uint8_t, 256> kTimes9 = MakeProducts(9);
constexpr std::array<std::uint8_t, 256> kTimes11 = MakeProducts(11);
constexpr std::array<std::uint8_t, 256> kTimes13 = MakeProducts(13);
constexpr std::array<std::uint8_t, 256> kTimes14 = MakeProducts(14);

using Block = Aes128::Block;

void AddRoundKey(Block& state, const Block& key) {
    for (std::size_t i = 0; i < 16; ++i) {
        state[i] ^= key[i];
    }
}

void Substitute(Block& state, const std::array<std::uint8_t, 256>& box) {
    for (std::uint8_t& byte : state) {
        byte = box[byte];
    }
}

// The state is column by column: byte r + 4c is row r of column c. Row r turns left by r
// (right, to undo it).
void ShiftRows(Block& state, bool inverse) {
    // A copy is taken because each output byte reads a position that may already have been
    // overwritten.
    const Block b = state;
    if (inverse) {
        state = {b[0], b[13], b[10], b[7],  b[4],  b[1], b[14], b[11],
                 b[8], b[5],  b[2],  b[15], b[12], b[9], b[6],  b[3]};
    } else {
        state = {b[0], b[5],  b[10], b[15], b[4],  b[9], b[14], b[3],
                 b[8], b[13], b[2],  b[7],  b[12], b[1], b[6],  b[11]};
    }
}

// Each column times the mixing matrix (2 3 1 1 turning right each row), or its inverse
// (14 11 13 9).
void MixColumns(Block& state, bool inverse) {
    // Steps through the four columns at offsets 0, 4, 8 and 12.
    for (std::size_t column = 0; column < 16; column += 4) {
        const std::uint8_t a0 = state[column];
        const std::uint8_t a1 = state[column + 1];
        const std::uint8_t a2 = state[column + 2];
        const std::uint8_t a3 = state[column + 3];
        if (inverse) {
            state[column] = kTimes14[a0] ^ kTimes11[a1] ^ kTimes13[a2] ^ kTimes9[a3];
            state[column + 1] = kTimes9[a0] ^ kTimes14[a1] ^ kTimes11[a2] ^ kTimes13[a3];
            state[column + 2] = kTimes13[a0] ^ kTimes9[a1] ^ kTimes14[a2] ^ kTimes11[a3];
            state[column + 3] = kTimes11[a0] ^ kTimes13[a1] ^ kTimes9[a2] ^ kTimes14[a3];
        } else {
            state[column] = kTimes2[a0] ^ kTimes3[a1] ^ a2 ^ a3;
            state[column + 1] = a0 ^ kTimes2[a1] ^ kTimes3[a2] ^ a3;
            state[column + 2] = a0 ^ a1 ^ kTimes2[a2] ^ kTimes3[a3];
            state[column + 3] = kTimes3[a0] ^ a1 ^ a2 ^ kTimes2[a3];
        }
    }
}

}  // namespace

// Expands the key into 176 bytes, which are 11 round keys of 16 bytes each. Each new 4-byte word
// is the word 16 bytes back xored with the previous word.
Aes128::Aes128(const Key& key) {
    std::array<std::uint8_t, 176> words{};
    for (std::size_t i = 0; i < 16; ++i) {
        words[i] = key[i];
    }
    std::uint8_t constant = 1;
    for (std::size_t i = 16; i < words.size(); i += 4) {
        std::array<std::uint8_t, 4> t = {words[i - 4], words[i - 3], words[i - 2], words[i - 1]};
        // At the start of each round key, the previous word is rotated, substituted and xored with
        // the round constant. The constant doubles each time: 1, 2, 4, …, 0x80, then 0x1b, 0x36.
        if (i % 16 == 0) {
            t = {static_cast<std::uint8_t>(kBoxes.forward[t[1]] ^ constant), kBoxes.forward[t[2]],
                 kBoxes.forward[t[3]], kBoxes.forward[t[0]]};
            constant = Times2(constant);
        }
        for (std::size_t j = 0; j < 4; ++j) {
            words[i + j] = static_cast<std::uint8_t>(words[i + j - 16] ^ t[j]);
        }
    }
    // Copies the expanded bytes out, so round key r is bytes 16r to 16r+15.
    for (std::size_t round = 0; round < roundKeys_.size(); ++round) {
        for (std::size_t i = 0; i < 16; ++i) {
            roundKeys_[round][i] = words[16 * round + i];
        }
    }
}

// Runs ten rounds after the initial key addition, and the tenth round leaves out MixColumns.
Block Aes128::EncipherBlock(Block state) const {
    AddRoundKey(state, roundKeys_[0]);
    for (std::size_t round = 1; round < 11; ++round) {
        Substitute(state, kBoxes.forward);
        ShiftRows(state, false);
        if (round != 10) {
            MixColumns(state, false);
        }
        AddRoundKey(state, roundKeys_[round]);
    }
    return state;
}

Block Aes128::DecipherBlock(Block state) const {
    // Undoes the encipher steps in reverse order. Round 10 skips the inverse mix, matching the
    // forward cipher's last round.
    for (std::size_t round = 10; round > 0; --round) {
        AddRoundKey(state, roundKeys_[round]);
        if (round != 10) {
            MixColumns(state, true);
        }
        ShiftRows(state, true);
        Substitute(state, kBoxes.inverse);
    }
    AddRoundKey(state, roundKeys_[0]);
    return state;
}

bool Aes128::EncipherCbc(const Block& iv, std::span<const std::uint8_t> in,
                         std::span<std::uint8_t> out) const {
    // There is no padding: mismatched sizes or a partial block are refused. Empty input returns
    // true and writes nothing.
    if (in.size() != out.size() || in.size() % 16 != 0) {
        return false;
    }
    Block chain = iv;
    for (std::size_t at = 0; at < in.size(); at += 16) {
        Block block{};
        for (std::size_t i = 0; i < 16; ++i) {
            block[i] = static_cast<std::uint8_t>(in[at + i] ^ chain[i]);
        }
        // Each ciphertext block becomes the value xored into the next plaintext block.
        chain = EncipherBlock(block);
        for (std::size_t i = 0; i < 16; ++i) {
            out[at + i] = chain[i];
        }
    }
    return true;
}

bool Aes128::DecipherCbc(const Block& iv, std::span<const std::uint8_t> in,
                         std::span<std::uint8_t> out) const {
    if (in.size() != out.size() || in.size() % 16 != 0) {
        return false;
    }
    Block chain = iv;
    for (std::size_t at = 0; at < in.size(); at += 16) {
        // The ciphertext is copied into block before out is written, so in and out may be the same
        // buffer.
        Block block{};
        for (std::size_t i = 0; i < 16; ++i) {
            block[i] = in[at + i];
        }
        const Block plain = DecipherBlock(block);
        for (std::size_t i = 0; i < 16; ++i) {
            out[at + i] = static_cast<std::uint8_t>(plain[i] ^ chain[i]);
        }
        // Chains on that saved copy, so the next block still sees the original ciphertext even
        // when deciphering in place.
        chain = block;
    }
    return true;
}

}  // namespace parvo::sim

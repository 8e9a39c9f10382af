/*
 * Builds enciphered images for the simulated stick from a described header. MakeHeader lays a tag,
 * a version and a name into a Header. MakeImage seals a zero-padded head and a body that repeats
 * the header followed by generated code, then enciphers the two pieces separately under a key
 * slot. MakeInfoPageImage does the same for a page of settings. MakeBinx damages a finished image
 * on request, and StandInImage maps three ids to fixed images.
 */
#include "binx_maker.h"

#include <algorithm>
#include <array>

#include "stick_image_format.h"

namespace parvo::sim {
namespace {

// An index into the enciphered image, 30000 bytes past the head, so the flipped byte lands in the
// body's ciphertext and not in the head.
constexpr std::size_t kCorruptAt = kImageHeadSize + 30000;

constexpr std::array<std::uint8_t, 32> kProtectSignature = {
    0x90, 0xB0, 0xFB, 0xE0, 0xA3, 0xF9, 0x00, 0x12, 0x97, 0x44, 0x00, 0x20, 0xC2, 0x00, 0x22, 0xF8,
    0x01, 0x24, 0x30, 0x01, 0x26, 0x66, 0x01, 0x28, 0x9A, 0x01, 0x31, 0xCE, 0x01, 0x33, 0x02, 0x02};

// A little generator so that the code bytes look like code and depend on the header.
void FillCode(std::span<std::uint8_t> code, const Header& header) {
    // Every header byte is folded into the starting state by xor then multiply, so the generated
    // code depends on each byte of the header.
    std::uint32_t state = 2166136261u;
    for (std::uint8_t b : header) {
        state = (state ^ b) * 16777619u;
    }
    // Each byte is the top 8 bits of the next step of a linear congruential generator.
    for (std::uint8_t& b : code) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
}

void MakeHead(const Header& header, std::span<std::uint8_t> head) {
    // The whole head is zeroed first, so every byte past the header is zero before Seal runs over
    // the complete head.
    std::fill(head.begin(), head.end(), 0);
    std::copy(header.begin(), header.end(), head.begin());
    Seal(head);
}

// Holds the values 0 to 94 at their own index, with `last` at index 95. For example,
// Settings(0x64) ends ..., 93, 94, 0x64.
std::array<std::uint8_t, 96> Settings(std::uint8_t last) {
    // Counting bytes and a closing setting, in the spirit of the plain page 134.
    std::array<std::uint8_t, 96> settings{};
    for (std::size_t i = 0; i < settings.size(); ++i) {
        settings[i] = static_cast<std::uint8_t>(i);
    }
    settings.back() = last;
    return settings;
}

}  // namespace

Header MakeHeader(const HeaderSpec& described) {
    Header header{};
    // The tag is written from byte 7 and the version from byte 11. Every other byte below 32 stays
    // zero.
    std::copy(described.tag.begin(), described.tag.end(), header.begin() + 7);
    std::copy(described.version.begin(), described.version.end(), header.begin() + 11);
    // The name field is bytes 32 to 55. It is padded with spaces and cut at 24 characters, so
    // "PARVO OTA LOADER" fills 16 and leaves 8 spaces.
    std::fill(header.begin() + 32, header.begin() + 56, ' ');
    std::copy_n(described.name.begin(), std::min<std::size_t>(described.name.size(), 24),
                header.begin() + 32);
    return header;
}

HeaderSpec StandInOtaSpec() {
    return {{100, 1, 0, 0}, kEf32Tag, "PARVO OTA LOADER"};
}

Header ProtectCodeHeader() {
    Header header = MakeHeader({{0, 0, 0, 0}, {0, 0, 0, 0}, "PARVO PROTECT"});
    // Signature byte i goes to offset 2i, which covers offsets 0 to 62. Odd offsets keep what
    // MakeHeader wrote, so the name's odd-position letters remain while its even ones are
    // replaced.
    for (std::size_t i = 0; i < kProtectSignature.size(); ++i) {
        header[2 * i] = kProtectSignature[i];
    }
    return header;
}

std::vector<std::uint8_t> MakeImage(const Header& header, std::uint8_t slot) {
    std::vector<std::uint8_t> plain(kImageSize);
    MakeHead(header, std::span(plain).first(kImageHeadSize));
    std::span<std::uint8_t> body = std::span(plain).subspan(kImageHeadSize);
    // The body repeats the header at its start, so the body carries it as well as the head.
    std::copy(header.begin(), header.end(), body.begin());
    // The code runs from just past the header to kSealSize bytes before the body's end, leaving
    // those last bytes to Seal.
    FillCode(body.subspan(kHeaderSize, kImageBodySize - kHeaderSize - kSealSize), header);
    Seal(body);

    std::vector<std::uint8_t> image(kImageSize);
    // Head and body are enciphered in two separate calls, each piece on its own.
    Encipher(slot, std::span(plain).first(kImageHeadSize), std::span(image).first(kImageHeadSize));
    Encipher(slot, body, std::span(image).subspan(kImageHeadSize));
    return image;
}

std::vector<std::uint8_t> MakeBinx(const HeaderSpec& described, BinxDefect defect) {
    std::vector<std::uint8_t> image = MakeImage(
        MakeHeader(described), defect == BinxDefect::WrongKey ? kSlotInfoPage : kSlotImage);
    switch (defect) {
        case BinxDefect::Short:
            image.pop_back();
            break;
        case BinxDefect::Long:
            image.push_back(0);
            break;
        case BinxDefect::CorruptBody:
            // The bits are flipped after enciphering, so the image keeps its size and its head is
            // untouched.
            image[kCorruptAt] ^= 0x5A;
            break;
        case BinxDefect::None:
        case BinxDefect::WrongKey:
            break;
    }
    return image;
}

std::vector<std::uint8_t> MakeOtaImage(const HeaderSpec& described) {
    return MakeImage(MakeHeader(described), kSlotImage);
}

std::vector<std::uint8_t> MakeInfoPageImage(const Header& header,
                                            std::span<const std::uint8_t> settings) {
    // Everything is 0xFF at first, so page bytes past the settings, and any bytes after the page,
    // stay 0xFF.
    std::vector<std::uint8_t> plain(kInfoImageSize, 0xFF);
    MakeHead(header, std::span(plain).first(kImageHeadSize));
    std::span<std::uint8_t> page = std::span(plain).subspan(kImageHeadSize, kInfoPieceSize);
    // Settings longer than the page minus its seal are cut to fit.
    std::copy_n(settings.begin(), std::min(settings.size(), kInfoPieceSize - kSealSize),
                page.begin());
    Seal(page);

    // The copy starts from the plain bytes, so the part after the page keeps its 0xFF. Only the
    // head and the page are overwritten with ciphertext.
    std::vector<std::uint8_t> image(plain);
    Encipher(kSlotInfoPage, std::span(plain).first(kImageHeadSize),
             std::span(image).first(kImageHeadSize));
    Encipher(kSlotInfoPage, page, std::span(image).subspan(kImageHeadSize, kInfoPieceSize));
    return image;
}

std::vector<std::uint8_t> MakeEf64InfoImage() {
    // The version's last byte, 138, matches the id under which StandInImage returns this image.
    // The EF32 image carries 161 in the same way.
    return MakeInfoPageImage(MakeHeader({{1, 0, 0, 0}, {0, 0, 0, 138}, "EF64 INFO PAGE"}),
                             Settings(0x64));
}

std::vector<std::uint8_t> MakeEf32InfoImage() {
    return MakeInfoPageImage(MakeHeader({{1, 0, 0, 0}, {0, 0, 0, 161}, "EF32 INFO PAGE"}),
                             Settings(0x32));
}

std::vector<std::uint8_t> StandInImage(int id) {
    switch (id) {
        case 138:
            return MakeEf64InfoImage();
        case 156:
            return MakeOtaImage(StandInOtaSpec());
        case 161:
            return MakeEf32InfoImage();
    }
    // Any other id gives an empty image.
    return {};
}

}  // namespace parvo::sim

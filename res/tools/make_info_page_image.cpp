// Writes image 134, the plain 256-byte information page, whose every byte is fixed:
// two halves of counting bytes, setting bytes and a 16-bit sum stored high byte first.
#include <array>
#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_info_page_image OUTPUT\n");
        return 2;
    }
    std::array<std::uint8_t, 256> page{};
    const std::uint8_t firstSettings[10] = {0x02, 0x02, 0x02, 0xFF, 0xAA,
                                            0xAA, 0xAA, 0xAA, 0x00, 0xFF};
    const std::uint8_t secondSettings[6] = {0xAA, 0xAA, 0xAA, 0xFF, 0xFF, 0xFF};
    for (int i = 0x00; i <= 0x73; ++i)
        page[i] = static_cast<std::uint8_t>(i);
    for (int i = 0; i < 10; ++i)
        page[0x74 + i] = firstSettings[i];
    for (int i = 0x80; i <= 0xF7; ++i)
        page[i] = static_cast<std::uint8_t>(i);
    for (int i = 0; i < 6; ++i)
        page[0xF8 + i] = secondSettings[i];
    auto storeSum = [&](int from, int to, int at) {
        unsigned sum = 0;
        for (int i = from; i <= to; ++i)
            sum += page[i];
        page[at] = static_cast<std::uint8_t>((sum >> 8) & 0xFF);
        page[at + 1] = static_cast<std::uint8_t>(sum & 0xFF);
    };
    storeSum(0x00, 0x7D, 0x7E);
    storeSum(0x80, 0xFD, 0xFE);
    // Both sums are given by the page's layout; a mismatch means the layout above is wrong.
    if (page[0x7E] != 0x1E || page[0x7F] != 0xBA || page[0xFE] != 0x5C || page[0xFF] != 0xDF) {
        std::fprintf(stderr, "make_info_page_image: sums do not match the layout\n");
        return 1;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(page.data(), 1, page.size(), out) != page.size()) {
        std::perror("make_info_page_image");
        return 1;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

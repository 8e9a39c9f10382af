/*
 * Exercises the FirmwareHeader record checks and logging on hand-built 64-byte headers.
 * WithVersion puts a four-byte version at offsets 11 to 14. ProtectHeader lays a fixed table on
 * the even offsets and one chosen value on every odd offset. Each test wraps such a buffer in
 * FirmwareHeader and checks the version number, the yes/no checks, or the three log lines written
 * per header kind.
 */
#include "firmware/firmware_header.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "fake_platform.h"

namespace parvo {
namespace {

using Bytes = std::array<std::uint8_t, 64>;

Bytes WithVersion(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    Bytes h{};
    h[11] = a;
    h[12] = b;
    h[13] = c;
    h[14] = d;
    return h;
}

Bytes ProtectHeader(std::uint8_t odd) {
    const std::uint8_t even[32] = {0x90, 0xB0, 0xFB, 0xE0, 0xA3, 0xF9, 0x00, 0x12, 0x97, 0x44, 0x00,
                                   0x20, 0xC2, 0x00, 0x22, 0xF8, 0x01, 0x24, 0x30, 0x01, 0x26, 0x66,
                                   0x01, 0x28, 0x9A, 0x01, 0x31, 0xCE, 0x01, 0x33, 0x02, 0x02};
    Bytes h{};
    for (int i = 0; i < 32; ++i) {
        h[2 * i] = even[i];
        h[2 * i + 1] = odd;
    }
    return h;
}

TEST(FirmwareHeader, VersionNumberIsAWeightedSum) {
    EXPECT_EQ(VersionNumber(FirmwareHeader(WithVersion(100, 0, 10, 0).data())), 100100);
    EXPECT_EQ(VersionNumber(FirmwareHeader(WithVersion(100, 1, 0, 0).data())), 100100);
    EXPECT_GT(VersionNumber(FirmwareHeader(WithVersion(100, 0, 0, 255).data())),
              VersionNumber(FirmwareHeader(WithVersion(100, 1, 5, 0).data())));
    EXPECT_EQ(VersionNumber(FirmwareHeader(WithVersion(255, 255, 255, 255).data())), 283305);
}

TEST(FirmwareHeader, TestsOnTheRecord) {
    // Only a first version byte of exactly 100 is supported; the other three bytes play no part.
    EXPECT_TRUE(IsSupportedBinx(FirmwareHeader(WithVersion(100, 9, 9, 9).data())));
    EXPECT_FALSE(IsSupportedBinx(FirmwareHeader(WithVersion(99, 0, 0, 0).data())));
    EXPECT_FALSE(IsSupportedBinx(FirmwareHeader(WithVersion(101, 0, 0, 0).data())));

    Bytes tagged{};
    // The EF32 tag is bytes 7 to 10 holding 7, 8, 9 and 10; changing the last to 11 breaks it.
    tagged[7] = 7, tagged[8] = 8, tagged[9] = 9, tagged[10] = 10;
    EXPECT_TRUE(HasEf32Tag(FirmwareHeader(tagged.data())));
    tagged[10] = 11;
    EXPECT_FALSE(HasEf32Tag(FirmwareHeader(tagged.data())));

    Bytes erased;
    erased.fill(0xFF);
    // An all-0xFF header still counts as holding no code with one byte cleared, but not with a
    // second byte changed.
    EXPECT_TRUE(IsNoCodeHeader(FirmwareHeader(erased.data())));
    erased[40] = 0x00;
    EXPECT_TRUE(IsNoCodeHeader(FirmwareHeader(erased.data())));
    erased[41] = 0x12;
    EXPECT_FALSE(IsNoCodeHeader(FirmwareHeader(erased.data())));

    // Only even offsets are compared, so odd bytes of 0x00 and 0xEE both pass, while changing the
    // last even byte at 0x3E fails.
    EXPECT_TRUE(MatchesProtectSignature(FirmwareHeader(ProtectHeader(0x00).data())));
    EXPECT_TRUE(MatchesProtectSignature(FirmwareHeader(ProtectHeader(0xEE).data())));
    Bytes broken = ProtectHeader(0);
    broken[0x3E] = 0x03;
    EXPECT_FALSE(MatchesProtectSignature(FirmwareHeader(broken.data())));
    // The EF32_0 tag puts 8 and 10 where the signature needs 0xA3 and 0xF9.
    Bytes both = ProtectHeader(0);
    both[7] = 7, both[8] = 8, both[9] = 9, both[10] = 10;
    EXPECT_FALSE(MatchesProtectSignature(FirmwareHeader(both.data())));
}

TEST(FirmwareHeader, LogsThreeLinesPerKind) {
    test::FakeDialog f;
    Bytes h = WithVersion(100, 2, 3, 255);
    h[7] = 7, h[8] = 8, h[9] = 9, h[10] = 10;
    // The name starts at offset 32 and ends at its NUL, so the trailing garbage never reaches the
    // log.
    std::memcpy(&h[32], "Parvo OTA\0garbage", 17);
    LogFirmwareHeader(f.dlg, HeaderKind::Image, FirmwareHeader(h.data()));
    LogFirmwareHeader(f.dlg, HeaderKind::Ef64, FirmwareHeader(h.data()));
    std::memcpy(&h[32], "ABCDEFGHIJKLMNOPQRSTUVWX", 24);
    // The log escapes the line feed as \x0A and shows bytes 0xE9 and 0x80 as é and €. The
    // remaining letters run up to the zero bytes that follow at offset 56.
    h[33] = '\n';
    h[34] = 0xE9;
    h[35] = 0x80;
    LogFirmwareHeader(f.dlg, HeaderKind::Ef32_0, FirmwareHeader(h.data()));
    // A name that would write a forged result line of its own into the log.
    std::memcpy(&h[32], "\r\nUpdat FW.... PASS !!\0", 23);
    LogFirmwareHeader(f.dlg, HeaderKind::Image, FirmwareHeader(h.data()));
    EXPECT_EQ(f.LogLines(), (std::vector<std::string>{
                                "BINX File FW, Tag: 7.8.9.10,  Version: 100.2.3.255 ",
                                "BINX File FW Name: Parvo OTA",
                                "\r",
                                "Device EF64 FW, Tag: 7.8.9.10,  Version: 100.2.3.255 ",
                                "Device EF64 FW Name: Parvo OTA",
                                "\r",
                                "Device EF32_0 FW, Tag: 7.8.9.10,  Version: 100.2.3.255 ",
                                "Device EF32_0 FW Name: A\\x0A\u00e9\u20acEFGHIJKLMNOPQRSTUVWX",
                                "\r",
                                "BINX File FW, Tag: 7.8.9.10,  Version: 100.2.3.255 ",
                                "BINX File FW Name: \\x0D\\x0AUpdat FW.... PASS !!",
                                "\r",
                            }));
}

}  // namespace
}  // namespace parvo

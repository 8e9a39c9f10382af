#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace parvo {

class COrlimbISPDlg;

inline constexpr std::size_t kFirmwareHeaderSize = 64;
inline constexpr std::uint8_t kSupportedBinxMajor = 100;
inline constexpr std::array<std::uint8_t, 4> kEf32Tag = {7, 8, 9, 10};

// The 64-byte header record the stick returns, read in place where it landed: tag at
// offsets 7 to 10, version at 11 to 14, name at 32 to 55.
class FirmwareHeader {
  public:
    explicit FirmwareHeader(std::span<const std::uint8_t, kFirmwareHeaderSize> bytes)
        : bytes_(bytes) {}
    explicit FirmwareHeader(const std::uint8_t* bytes)
        : bytes_(std::span<const std::uint8_t, kFirmwareHeaderSize>(bytes, kFirmwareHeaderSize)) {}

    std::uint8_t tag(int i) const { return bytes_[7 + i]; }
    std::uint8_t version(int i) const { return bytes_[11 + i]; }
    std::uint8_t name(int i) const { return bytes_[32 + i]; }
    std::span<const std::uint8_t, kFirmwareHeaderSize> bytes() const { return bytes_; }

  private:
    std::span<const std::uint8_t, kFirmwareHeaderSize> bytes_;
};

// A weighted sum of the four version bytes, not a concatenation of digits.
std::int32_t VersionNumber(const FirmwareHeader& header);
bool IsSupportedBinx(const FirmwareHeader& header);
bool HasEf32Tag(const FirmwareHeader& header);
// An erased area: at least 63 of the 64 bytes are 0xFF.
bool IsNoCodeHeader(const FirmwareHeader& header);
// The 32 even-offset bytes equal the protect code's signature; odd offsets are free.
bool MatchesProtectSignature(const FirmwareHeader& header);

enum class HeaderKind { Image, Ef64, Ef32_0 };

// The name bytes as the log keeps them, one character per byte: bytes 0x01 to 0x7F as
// they are, bytes above 0x7F as their Windows-1252 characters ('.' where that code page
// has none), and a 0 byte ends the name as it ends a formatted line.
std::string HeaderNameText(const FirmwareHeader& header);

// Appends the tag-and-version line, the name line and a lone "\r" line.
void LogFirmwareHeader(COrlimbISPDlg& dlg, HeaderKind kind, const FirmwareHeader& header);

}  // namespace parvo

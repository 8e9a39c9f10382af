/*
 * Reads the 64-byte header record returned by the stick or built from a file. It derives a
 * weighted version number, checks the major byte and the EF32 tag, and recognises an erased area
 * and the protect-code signature. It decodes the name bytes from Windows-1252 to UTF-8 and logs
 * each header as a tag-and-version line, a name line and a lone "\r".
 */
#include "firmware/firmware_header.h"

#include <cstdio>

#include "app/orlimb_isp_dlg.h"
#include "ports/shown_text.h"

namespace parvo {

namespace {

// Values at the even offsets 0x00, 0x02, ... 0x3E of a header of protect code.
constexpr std::array<std::uint8_t, 32> kProtectSignature = {
    0x90, 0xB0, 0xFB, 0xE0, 0xA3, 0xF9, 0x00, 0x12,  // 00..0E
    0x97, 0x44, 0x00, 0x20, 0xC2, 0x00, 0x22, 0xF8,  // 10..1E
    0x01, 0x24, 0x30, 0x01, 0x26, 0x66, 0x01, 0x28,  // 20..2E
    0x9A, 0x01, 0x31, 0xCE, 0x01, 0x33, 0x02, 0x02,  // 30..3E
};

// Unicode code points of Windows-1252 bytes 0x80 to 0x9F; 0 where the code page has none.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Encodes at most three bytes, which covers every value passed here: bytes up to 0xFF and table
// entries up to 0x2122. For example, 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::int32_t VersionNumber(const FirmwareHeader& header) {
    return header.version(0) * 1000 + header.version(1) * 100 + header.version(2) * 10 +
           header.version(3);
}

// Only the first version byte is compared; the other three may hold any value.
bool IsSupportedBinx(const FirmwareHeader& header) {
    return header.version(0) == kSupportedBinxMajor;
}

bool HasEf32Tag(const FirmwareHeader& header) {
    for (int i = 0; i < 4; ++i) {
        if (header.tag(i) != kEf32Tag[i]) {
            return false;
        }
    }
    return true;
}

bool IsNoCodeHeader(const FirmwareHeader& header) {
    int erased = 0;
    for (std::uint8_t b : header.bytes()) {
        erased += b == 0xFF ? 1 : 0;
    }
    // The threshold lets one stray byte of the 64 differ from 0xFF.
    return erased >= 63;
}

bool MatchesProtectSignature(const FirmwareHeader& header) {
    for (std::size_t i = 0; i < kProtectSignature.size(); ++i) {
        // With i from 0 to 31, this reads offsets 0, 2, … 62.
        if (header.bytes()[2 * i] != kProtectSignature[i]) {
            return false;
        }
    }
    return true;
}

std::string HeaderNameText(const FirmwareHeader& header) {
    std::string text;
    // At most 24 bytes are read (offsets 32 to 55), so a name with no 0 byte uses all 24.
    for (int i = 0; i < 24; ++i) {
        const std::uint8_t b = header.name(i);
        if (b == 0) {
            break;
        }
        // Bytes from 0xA0 up are passed through as code points, since Windows-1252 matches Latin-1
        // there: 0xE9 becomes C3 A9. Bytes 0x80 to 0x9F go through the table, so 0x80 becomes
        // U+20AC and 0x81 becomes '.'.
        if (b >= 0x80 && b < 0xA0) {
            const char16_t c = kCp1252High[b - 0x80];
            AppendUtf8(text, c != 0 ? c : U'.');
        } else {
            AppendUtf8(text, b);
        }
    }
    return text;
}

void LogFirmwareHeader(COrlimbISPDlg& dlg, HeaderKind kind, const FirmwareHeader& header) {
    // Any kind other than Image or Ef64 is logged as EF32_0.
    const char* subject = kind == HeaderKind::Image  ? "BINX File FW"
                          : kind == HeaderKind::Ef64 ? "Device EF64 FW"
                                                     : "Device EF32_0 FW";
    char line[128];
    std::snprintf(line, sizeof line, "%s, Tag: %d.%d.%d.%d,  Version: %d.%d.%d.%d ", subject,
                  header.tag(0), header.tag(1), header.tag(2), header.tag(3), header.version(0),
                  header.version(1), header.version(2), header.version(3));
    dlg.AppendLog(line);
    // A name holding a line break could write a line of its own, a forged result among
    // them, into the log and the session file.
    dlg.AppendLog(std::string(subject) + " Name: " + ShownText(HeaderNameText(header)));
    dlg.AppendLog("\r");
}

}  // namespace parvo

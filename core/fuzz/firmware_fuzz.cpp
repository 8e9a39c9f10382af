// The firmware file and the headers the stick returns, decoded: the header's fields and
// name as the log shows them, and the two version checks over a file of any size and
// content and headers of any bytes, each read answered or failed as the input says.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fake_platform.h"
#include "firmware/firmware_header.h"
#include "firmware/version_checks.h"
#include "fuzz_input.h"
#include "ports/shown_text.h"

namespace parvo::test {
namespace {

[[noreturn]] void Finding(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "finding: %s %s\n", what, detail.c_str());
    std::abort();
}

// Whether `text` is whole UTF-8, and how many characters it holds.
std::optional<std::size_t> Utf8Characters(std::string_view text) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++characters) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80             ? 1
                                   : (lead & 0xE0) == 0xC0 ? 2
                                   : (lead & 0xF0) == 0xE0 ? 3
                                                           : 0;
        if (length == 0 || i + length > text.size()) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return std::nullopt;
            }
        }
        i += length;
    }
    return characters;
}

HeaderBytes HeaderFrom(FuzzInput& in) {
    HeaderBytes header{};
    const auto bytes = in.Bytes(header.size());
    std::copy(bytes.begin(), bytes.end(), header.begin());
    return header;
}

void DecodeHeader(const HeaderBytes& bytes) {
    const FirmwareHeader header(bytes.data());
    const std::string name = HeaderNameText(header);
    const auto characters = Utf8Characters(name);
    if (!characters || *characters > 24 || name.find('\0') != std::string::npos) {
        Finding("the header's name is no text of at most 24 characters:", name);
    }
    test::FakeDialog f;
    for (HeaderKind kind : {HeaderKind::Image, HeaderKind::Ef64, HeaderKind::Ef32_0}) {
        f.dlg.ClearLog();
        LogFirmwareHeader(f.dlg, kind, header);
        const std::string& log = f.dlg.LogText();
        // The first line whole (never cut by its buffer), the name's line, the blank line,
        // and no line break or control character of the name's own among them.
        const std::size_t end = log.find("\r\n");
        const std::string shown = ShownText(name);
        const bool control = std::any_of(shown.begin(), shown.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        });
        if (end == std::string::npos || log.compare(end - 1, 1, " ") != 0 || control ||
            !log.ends_with(" Name: " + shown + "\r\n\r\r\n")) {
            Finding("the header's lines are not whole:", log);
        }
    }
}

void RunChecks(FuzzInput& in) {
    test::FakeDialog f;
    const std::size_t size = in.Below(4) == 0 ? in.Word() : kBinxFileSize;
    std::vector<std::uint8_t> file(size);
    const auto bytes = in.Bytes(64);
    std::copy_n(bytes.begin(), std::min(bytes.size(), file.size()), file.begin());
    f.files.files["/fw.binx"] = file;
    f.files.readLimit = in.Below(8) == 0 ? in.Word() : SIZE_MAX;
    static const std::vector<std::uint8_t> ota(kBinxFileSize, 0x0A);
    f.dlg.state.otaImage = ota;
    f.dlg.state.fileNameText = "/fw.binx";
    f.dlg.state.devicePath = "/d/stick";
    for (const char* read : {"READ_IMAGE_HEADER", "READ_EF64_HEADER", "READ_EF32_HEADER"}) {
        f.devices.headers[read] = HeaderFrom(in);
    }
    for (unsigned n = in.Below(8); n > 0; --n) {
        const unsigned kind = in.Below(4);
        const std::uint8_t status = kind == 1 ? in.Byte() : kStatusGood;
        f.devices.outcomes.push_back(kind == 0 ? LinuxTransferError()
                                     : status != kStatusGood
                                         ? TransportOutcome::DeviceStatus(status)
                                         : TransportOutcome::Good());
    }
    Check_Application_Version(f.dlg);
    const bool refusedSize =
        f.dlg.LogText().find("Bin File size must be equal 64.5k") != std::string::npos;
    if (refusedSize && !f.devices.requests.empty()) {
        Finding("a file of the wrong size reached the stick");
    }
    Check_OTA_Version_at_Application(f.dlg);
    if (f.devices.openCount != 0) {
        Finding("a check left the stick open");
    }
}

}  // namespace
}  // namespace parvo::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    parvo::test::FuzzInput in(data, size);
    parvo::test::DecodeHeader(parvo::test::HeaderFrom(in));
    parvo::test::RunChecks(in);
    return 0;
}

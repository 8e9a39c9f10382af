// parvo-binx: makes BINX firmware files for the simulated stick, good ones and the bad
// ones the tests need.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "simulated_stick.h"

namespace {

// Printed as is by --help or -h, which is honoured only where an option is expected and only if no
// earlier argument has already failed the run.
constexpr const char* kHelp =
    "Usage: parvo-binx --version A.B.C.D [--tag A.B.C.D] [--name TEXT]\n"
    "                  [--defect short|long|corrupt-body|wrong-key] --output FILE\n"
    "\n"
    "Writes a BINX firmware file enciphered for the simulated Parvo stick: 66048 bytes,\n"
    "a 512-byte head and a 64 KiB body, each carrying the 64-byte header record.\n"
    "\n"
    "  --version A.B.C.D  firmware version, four numbers 0 to 255; the tool accepts only\n"
    "                     files whose first number is 100 (use 99 or 101 for a refused one)\n"
    "  --tag A.B.C.D      header tag (default 1.0.0.0); OTA code carries 7.8.9.10\n"
    "  --name TEXT        header name, at most 24 characters (default PARVO APP)\n"
    "  --defect KIND      make a bad file:\n"
    "                       short         66047 bytes (refused for its size)\n"
    "                       long          66049 bytes (refused for its size)\n"
    "                       corrupt-body  one body byte changed: the header reads, but the\n"
    "                                     stick's checksum of the programmed body fails\n"
    "                       wrong-key     enciphered under the information-page key: the\n"
    "                                     header deciphers to garbage\n"
    "  --output FILE, -o  where to write the file\n"
    "  --help, -h         this text\n"
    "\n"
    "Exit status: 0 when the file is written, 2 for a wrong argument or a file that cannot\n"
    "be written.\n";

// Four decimal numbers 0 to 255 joined by dots, and nothing else: no sign, no blank, no
// number that only wraps into range.
bool ParseQuad(const char* text, parvo::sim::Quad& quad) {
    std::string_view rest(text);
    for (std::size_t i = 0; i < quad.size(); ++i) {
        if (i != 0) {
            if (!rest.starts_with('.')) {
                return false;
            }
            rest.remove_prefix(1);
        }
        unsigned value = 0;
        // For an unsigned value std::from_chars takes no sign and no leading blank, so "-1" or "
        // 1" reads no digits; a number too big for unsigned reports an out-of-range error instead
        // of wrapping.
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        // Values that fit an unsigned but exceed a byte, such as 256, are refused here rather than
        // cut down to a byte.
        if (error != std::errc() || end == rest.data() || value > 255) {
            return false;
        }
        quad[i] = static_cast<std::uint8_t>(value);
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    }
    return rest.empty();
}

// Returning 2 lets main end with return Fail(...), which gives the help text's status for a wrong
// argument.
int Fail(const std::string& message) {
    std::fprintf(stderr, "parvo-binx: %s (see parvo-binx --help)\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    parvo::sim::HeaderSpec described;
    described.name = "PARVO APP";
    bool haveVersion = false;
    parvo::sim::BinxDefect defect = parvo::sim::BinxDefect::None;
    std::optional<std::string> output;
    // Arguments are read in pairs, option then value; a repeated option keeps its last value, and
    // an unknown option is refused only after its would-be value has been taken.
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        // Every option but help takes a value, so an option left last with nothing after it fails
        // here.
        if (i + 1 >= argc) {
            return Fail("missing value after " + option);
        }
        const char* value = argv[++i];
        if (option == "--version") {
            if (!ParseQuad(value, described.version)) {
                return Fail(std::string("bad version '") + value + "': want four numbers A.B.C.D");
            }
            haveVersion = true;
        } else if (option == "--tag") {
            if (!ParseQuad(value, described.tag)) {
                return Fail(std::string("bad tag '") + value + "': want four numbers A.B.C.D");
            }
        } else if (option == "--name") {
            // strlen counts bytes, so the limit of 24 is in bytes.
            if (std::strlen(value) > 24) {
                return Fail("name longer than 24 characters");
            }
            described.name = value;
        } else if (option == "--defect") {
            const std::string kind = value;
            if (kind == "short") {
                defect = parvo::sim::BinxDefect::Short;
            } else if (kind == "long") {
                defect = parvo::sim::BinxDefect::Long;
            } else if (kind == "corrupt-body") {
                defect = parvo::sim::BinxDefect::CorruptBody;
            } else if (kind == "wrong-key") {
                defect = parvo::sim::BinxDefect::WrongKey;
            } else {
                return Fail("unknown defect '" + kind + "'");
            }
        } else if (option == "--output" || option == "-o") {
            output = value;
        } else {
            return Fail("unknown option " + option);
        }
    }
    // Tag, name and defect may be left out and keep their earlier values; version and output have
    // no default.
    if (!haveVersion || !output) {
        return Fail("--version and --output are required");
    }
    const std::vector<std::uint8_t> binx = parvo::sim::MakeBinx(described, defect);
    std::ofstream out(*output, std::ios::binary);
    out.write(reinterpret_cast<const char*>(binx.data()),
              static_cast<std::streamsize>(binx.size()));
    out.close();
    if (!out) {
        // A cut-off file would read as a wrongly sized firmware file, not as a failed run;
        // only a regular file is ours to remove (the output may be a device node).
        std::error_code error;
        // symlink_status looks at the path itself, so a symbolic link stays, even one that points
        // to a regular file; the error_code forms report a failure here instead of throwing, and
        // the run ends with status 2 either way.
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(*output, error))) {
            std::filesystem::remove(*output, error);
        }
        return Fail("cannot write " + *output);
    }
    return 0;
}

// parvo-binx as a program, the demo samples it makes at build time, and the embedded
// stand-in images: each as the stick takes or refuses it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "parvo_images.h"
#include "stick_exchange.h"

namespace parvo::sim::test {
namespace {

namespace fs = std::filesystem;

// status is the tool's exit status, or -1 when it could not be started or did not exit normally.
// output holds stdout and stderr together.
struct Outcome {
    int status;
    std::string output;
};

// `limits` is shell text run before the tool, e.g. a file-size limit.
Outcome RunBinx(const std::string& arguments, const std::string& limits = "") {
    // limits comes first so that shell settings such as ulimit apply to the tool. 2>&1 puts error
    // messages into output, where the tests look for "parvo-binx: ".
    const std::string command = limits + std::string(PARVO_BINX_TOOL) + " " + arguments + " 2>&1";
    Outcome outcome{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return outcome;
    }
    char buffer[512];
    // Reads until fread returns 0, which happens at the end of output or on an error.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        outcome.output.append(buffer, n);
    }
    const int status = pclose(pipe);
    // A tool killed by a signal, such as SIGXFSZ, counts as -1 rather than as an exit status.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector, because the stream ends at once.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the stick makes of a file: the header its head deciphers to (under application
// code) and whether its body verifies once programmed (under OTA code).
struct Verdict {
    std::string versionAndTag;
    bool bodyVerifies;
};

// Two fresh sticks. The application-code one selects slot 7, takes the first 2048 bytes and
// returns 64 header bytes. The OTA-code one is erased, selects slot 7, is programmed with the
// body, and its checksum reply decides whether the body verifies.
Verdict StickVerdict(const std::vector<std::uint8_t>& file) {
    SimulatedStick application(StickCode::Application);
    std::vector<std::uint8_t> header;
    SendAll(application, {{"FF 62 07 0…", In, 0}, {"FF A0 06 0…", Out, 2048, file.data()}});
    Send(application, {"FF A0 07 0…", In, 64}, &header);
    Header h;
    // Only the first 64 bytes of the reply are used as the header.
    std::copy_n(header.begin(), 64, h.begin());

    SimulatedStick ota(StickCode::Ota);
    // The body starts after the 512-byte head. resize pads a short file with zero bytes and drops
    // anything past 65536. So a 66047-byte file fails the seal, while a 66049-byte one still
    // verifies.
    std::vector<std::uint8_t> body(file.begin() + 512, file.end());
    body.resize(65536);
    SendAll(ota,
            {{"FF 52 0…", In, 0}, {"FF 62 07 0…", In, 0}, {"FF 5A 0…", Out, 65536, body.data()}});
    return {VersionAndTag(h), Send(ota, {"FF 58 0…", In, 0}).status == Reply::Good};
}

class ParvoBinx : public ::testing::Test {
  protected:
    void SetUp() override {
        // The name joins gtest's random seed and the process id, so concurrent runs get separate
        // directories. TearDown removes the directory with everything in it.
        dir_ = fs::temp_directory_path() /
               ("parvo-binx-test-" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(ParvoBinx, MakesFilesTheStickTakesOrRefusesAsAsked) {
    struct Case {
        const char* options;
        std::uintmax_t size;
        const char* versionAndTag;
        bool bodyVerifies;
    };
    // "short" and "long" are one byte under and over 66048. "corrupt-body" keeps the size but its
    // body does not verify. An omitted tag comes out as 1.0.0.0.
    const Case cases[] = {
        {"--version 100.2.0.0 --tag 1.2.3.4 --name 'PARVO APP 2'", 66048, "100.2.0.0 1.2.3.4",
         true},
        {"--version 100.3.0.0 --tag 7.8.9.10", 66048, "100.3.0.0 7.8.9.10", true},
        {"--version 99.0.0.0", 66048, "99.0.0.0 1.0.0.0", true},
        {"--version 101.0.0.0", 66048, "101.0.0.0 1.0.0.0", true},
        {"--version 100.2.0.0 --defect short", 66047, "100.2.0.0 1.0.0.0", false},
        {"--version 100.2.0.0 --defect long", 66049, "100.2.0.0 1.0.0.0", true},
        {"--version 100.2.0.0 --defect corrupt-body", 66048, "100.2.0.0 1.0.0.0", false},
    };
    for (const Case& c : cases) {
        const fs::path out = dir_ / "file.binx";
        const Outcome outcome = RunBinx(std::string(c.options) + " --output " + out.string());
        ASSERT_EQ(outcome.status, 0) << c.options << ": " << outcome.output;
        EXPECT_EQ(fs::file_size(out), c.size) << c.options;
        const Verdict verdict = StickVerdict(ReadFile(out));
        EXPECT_EQ(verdict.versionAndTag, c.versionAndTag) << c.options;
        EXPECT_EQ(verdict.bodyVerifies, c.bodyVerifies) << c.options;
    }

    // Under a wrong key, the head deciphers to something other than the requested header, so only
    // inequality is checked.
    const fs::path out = dir_ / "wrong-key.binx";
    ASSERT_EQ(RunBinx("--version 100.2.0.0 --defect wrong-key --output " + out.string()).status, 0);
    const Verdict verdict = StickVerdict(ReadFile(out));
    EXPECT_NE(verdict.versionAndTag, "100.2.0.0 1.0.0.0");
    EXPECT_FALSE(verdict.bodyVerifies);
}

TEST_F(ParvoBinx, DocumentsItselfAndRefusesBadArguments) {
    const Outcome help = RunBinx("--help");
    EXPECT_EQ(help.status, 0);
    // The help text must name every option, the defect names and the 66048-byte size.
    for (const char* option : {"--version", "--tag", "--name", "--defect", "--output",
                               "corrupt-body", "wrong-key", "66048"}) {
        EXPECT_NE(help.output.find(option), std::string::npos) << option;
    }
    const std::string out = " --output " + (dir_ / "x.binx").string();
    // Each list ends in a valid --output, so only the other arguments can cause the refusal. They
    // are: nothing at all, three or five parts, a last part of 256, a first part of 4294967296,
    // trailing text, a negative part, a leading space, an unknown defect, a 25-character name and
    // an unknown option.
    for (const char* bad :
         {"", "--version 100.2.0", "--version 100.2.0.256", "--version 1.2.3.4.5",
          "--version 4294967296.2.0.0", "--version 100.2.0.0x", "--version 100.-2.0.0",
          "--version ' 100.2.0.0'", "--version 100.2.0.0 --defect torn",
          "--version 100.2.0.0 --name 1234567890123456789012345",
          "--version 100.2.0.0 --colour red"}) {
        const Outcome outcome = RunBinx(bad + out);
        EXPECT_EQ(outcome.status, 2) << bad;
        EXPECT_NE(outcome.output.find("parvo-binx: "), std::string::npos) << bad;
    }
    // No refused run may leave the output file behind.
    EXPECT_FALSE(fs::exists(dir_ / "x.binx"));
}

// The samples are made at build time in PARVO_SAMPLE_DIR. Each must be a full 66048-byte image
// that reports its own version and whose body verifies.
TEST(Samples, AreOlderNewerAndUnsupportedFirmware) {
    const fs::path dir = PARVO_SAMPLE_DIR;
    const std::pair<const char*, const char*> samples[] = {
        {"parvo-100.0.0.0.binx", "100.0.0.0 1.0.0.0"},
        {"parvo-100.2.0.0.binx", "100.2.0.0 1.0.0.0"},
        {"parvo-unsupported-99.binx", "99.2.0.0 1.0.0.0"},
    };
    for (const auto& [name, versionAndTag] : samples) {
        const std::vector<std::uint8_t> file = ReadFile(dir / name);
        ASSERT_EQ(file.size(), 66048u) << name;
        const Verdict verdict = StickVerdict(file);
        EXPECT_EQ(verdict.versionAndTag, versionAndTag) << name;
        EXPECT_TRUE(verdict.bodyVerifies) << name;
    }
}

TEST(EmbeddedImages, HoldTheStandInsWithTheirSizes) {
    // Sizes are compared before the skip, so the table's ids and sizes are checked whatever images
    // are embedded.
    std::map<int, std::size_t> sizes;
    std::map<int, std::vector<std::uint8_t>> bytes;
    for (const EmbeddedResource& r : parvo_images_table()) {
        sizes[r.id] = r.size;
        bytes[r.id].assign(r.bytes, r.bytes + r.size);
    }
    EXPECT_EQ(sizes,
              (std::map<int, std::size_t>{{134, 256}, {138, 768}, {156, 66048}, {161, 768}}));
    if (!PARVO_STAND_IN_IMAGES) {
        GTEST_SKIP() << "product images are embedded; their keys are not the simulated stick's";
    }
    EXPECT_EQ(StickVerdict(bytes[156]).versionAndTag, "100.1.0.0 7.8.9.10");
    EXPECT_TRUE(StickVerdict(bytes[156]).bodyVerifies);

    // The pages go to the stick as bytes 512 to 639, under the information-page slot.
    for (int id : {138, 161}) {
        SimulatedStick stick(StickCode::Ota);
        // An OTA-code stick erases the EF64 information area, selects slot 0x1C, is programmed
        // with the page, and then runs the information checksum.
        SendAll(stick, {{"FF 53 0…", In, 0},
                        {"FF 62 1C 0…", In, 0},
                        {"FF 5B 0…", Out, 128, bytes[id].data() + 512},
                        {"FF 59 0…", In, 0}});
        EXPECT_TRUE(stick.Ef64InfoVerifies()) << id;
    }
}

TEST_F(ParvoBinx, AWriteCutShortLeavesNoFileBehind) {
    // 16 KiB of file size allowed; the write then fails instead of killing the tool.
    const fs::path out = dir_ / "cut.binx";
    // trap '' XFSZ makes the shell, and the tool it starts, ignore SIGXFSZ. ulimit -f 16 caps file
    // size, so the 66048-byte write returns an error instead. The tool must exit 2, say "cannot
    // write" and remove the partial file.
    const Outcome outcome =
        RunBinx("--version 100.2.0.0 --output " + out.string(), "trap '' XFSZ; ulimit -f 16; ");
    EXPECT_EQ(outcome.status, 2) << outcome.output;
    EXPECT_NE(outcome.output.find("cannot write"), std::string::npos) << outcome.output;
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace parvo::sim::test

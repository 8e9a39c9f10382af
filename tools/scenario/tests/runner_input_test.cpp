// parvo-scenario takes only what a scenario can be, and keeps the terminal safe from the
// bytes it echoes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// status is -1 when popen fails or the tool did not exit normally; otherwise it is the tool's exit
// code.
struct ToolRun {
    int status = -1;
    std::string out;  // standard output and error together
};

ToolRun RunTool(const std::string& argument) {
    // The argument is wrapped in single quotes for the shell, and 2>&1 merges the error output
    // into the captured text, so one string holds all output.
    const std::string command = std::string(PARVO_SCENARIO_TOOL) + " '" + argument + "' 2>&1";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char chunk[4096];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
        run.out += chunk;
    }
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(ScenarioRunner, TakesOnlyARegularFileOfASanitySize) {
    // A directory per process id keeps concurrent test runs from sharing files.
    const fs::path dir = fs::temp_directory_path() / ("parvo-runner-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path large = dir / "large.scenario";
    {
        std::ofstream file(large, std::ios::binary);
        // Each line is 2 + 1022 + 1 = 1025 bytes, so the 1024 lines plus the start line come to
        // 1,049,606 bytes, above 1 MiB (1,048,576).
        const std::string comment = "# " + std::string(1022, 'x') + "\n";
        for (int i = 0; i < 1024; ++i) {
            file << comment;  // exactly 1 MiB of comments
        }
        file << "start\n";
    }
    // Each refusal must end with exit status 2 and exactly this one line of output. A device and a
    // directory are refused as not regular files, the large file by its size.
    const struct {
        std::string argument;
        std::string error;
    } refused[] = {
        {"/dev/zero", "/dev/zero: cannot be read (not a regular file)\n"},
        {dir.string(), dir.string() + ": cannot be read (not a regular file)\n"},
        {large.string(), large.string() + ": cannot be read (larger than 1 MiB)\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.argument);
        const ToolRun run = RunTool(c.argument);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, c.error);
    }
    fs::remove_all(dir);
}

TEST(ScenarioRunner, EchoesControlBytesOfADirectiveEscaped) {
    // The second literal is split after \x01 because a hex escape would otherwise take the
    // following b as one more hex digit.
    const struct {
        const char* scenario;
        const char* line;  // the transcript's line that echoes the bytes
    } cases[] = {
        {"file a\x1B[2Jb version=100.2.0.0\n", "step     1: file a\\x1B[2Jb version=100.2.0.0\n"},
        // The desktop's mount point is echoed again when the stick's volume is mounted.
        {"stick\ndesktop automount=/media/a\x1B[2J\x01"
         "b\n",
         "volume   mounted /media/a\\x1B[2J\\x01b\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        const fs::path path =
            fs::temp_directory_path() / ("parvo-runner-" + std::to_string(getpid()) + ".scenario");
        std::ofstream(path, std::ios::binary) << c.scenario;
        const ToolRun run = RunTool(path.string());
        fs::remove(path);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
        // Neither raw byte may appear anywhere in the output, so every echo of the scenario text
        // must escape it, not only the line checked above.
        EXPECT_EQ(run.out.find('\x1B'), std::string::npos);
        EXPECT_EQ(run.out.find('\x01'), std::string::npos);
    }
}

}  // namespace

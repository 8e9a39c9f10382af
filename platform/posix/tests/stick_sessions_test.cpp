#include "stick_sessions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "read_file.h"

namespace parvo {
namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
    return test::ReadWhole(path);
}

// The station's folder is judged for every stick's session, as the single-stick tool's
// is: while it is writable by others, every session is kept in memory, nothing is made
// there and standard error is told once for the whole box of sticks; once it is private
// again, the next session gets its files, the user's alone.
TEST(StickSessions, AFolderThatIsNotTheUsersAloneKeepsEverySessionInMemory) {
    char pattern[] = "/tmp/parvo-station-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = std::string(pattern) + "/parvo-station";
    const mode_t savedUmask = ::umask(0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    StickSessions sessions(folder, {.keptSessions = StickSessions::kKeptSessions});

    ::testing::internal::CaptureStderr();
    std::vector<std::unique_ptr<StickSession>> refused;
    for (int i = 0; i < 3; ++i) {
        refused.push_back(sessions.Open("1-1." + std::to_string(i)));
        refused.back()->AppendLog("Updat FW.... PASS !!\r\n");
        refused.back()->AppendDiagnostic("ISP_CMD_SELECT_KEY failed");
        EXPECT_EQ(refused.back()->LogPath(), "");
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string(program_invocation_short_name) +
                  ": the sticks' activity logs are kept in memory only: " + folder +
                  " is writable by other users (mode 0777)\n");
    EXPECT_TRUE(fs::is_empty(folder));

    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    const auto session = sessions.Open("1-1.1");
    session->AppendLog("Updat FW.... PASS !!\r\n");
    session->AppendDiagnostic("ISP_CMD_SELECT_KEY failed");
    const std::string log = session->LogPath();
    ASSERT_NE(log, "");
    const std::string diag = log.substr(0, log.size() - 4) + ".diag";
    EXPECT_EQ(Read(log), "Updat FW.... PASS !!\r\n");
    // After its time, placed after the session's one log line.
    EXPECT_TRUE(Read(diag).ends_with("Z after log line 1: ISP_CMD_SELECT_KEY failed\n"))
        << Read(diag);
    for (const std::string& file : {log, diag}) {
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }
    ::umask(savedUmask);
    fs::remove_all(pattern);
}

}  // namespace
}  // namespace parvo

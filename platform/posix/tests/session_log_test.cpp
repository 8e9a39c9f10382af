#include "session_log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace parvo {
namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A temporary XDG state folder, removed after each test.
class SessionLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/parvo-state-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        stateHome_ = pattern;
        folder_ = SessionLogFolder(stateHome_.c_str(), nullptr);
    }
    void TearDown() override { fs::remove_all(stateHome_); }

    std::string stateHome_;
    std::string folder_;
};

TEST(SessionLogFolder, FollowsTheBaseDirectoryRules) {
    const struct {
        const char* xdg;
        const char* home;
        const char* folder;
    } cases[] = {
        {"/srv/state", "/home/tech", "/srv/state/parvo-update"},
        {nullptr, "/home/tech", "/home/tech/.local/state/parvo-update"},
        {"", "/home/tech", "/home/tech/.local/state/parvo-update"},
        // A relative XDG_STATE_HOME is invalid and ignored.
        {"state", "/home/tech", "/home/tech/.local/state/parvo-update"},
        {nullptr, "relative", ""},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        EXPECT_EQ(SessionLogFolder(c.xdg, c.home), c.folder);
    }
}

TEST_F(SessionLogTest, EveryLineIsWrittenAsAppendedAndNothingIsTakenBack) {
    const std::string lines[] = {"Open N-TORVA USB device Passed.\r\n", "\r\r\n",
                                 "Run Code at OTA \r\n", std::string("\xFF\x01 raw\r\n", 8)};
    std::string expected;
    SessionLog log(folder_);
    for (const std::string& line : lines) {
        log.Append(line);
        expected += line;
    }
    ASSERT_TRUE(log.Writing());
    // The folder and its missing parents are made, private to the user.
    struct stat info {};
    ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::path(log.path()).parent_path(), folder_);
    EXPECT_TRUE(
        std::regex_match(fs::path(log.path()).filename().string(),
                         std::regex("session-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.\\d{3}Z-" +
                                    std::to_string(::getpid()) + "\\.log")))
        << log.path();
    EXPECT_EQ(log.DiagnosticsPath(), log.path().substr(0, log.path().size() - 4) + ".diag");
    EXPECT_EQ(Read(log.path()), expected);
    EXPECT_EQ(log.Text(), expected);
}

TEST_F(SessionLogTest, KeepsTheLastSessionsWithTheirDiagnosticsAndNothingElseIsTouched) {
    fs::create_directories(folder_);
    // 55 older sessions, every other one with a diagnostics file, some with only that.
    for (int i = 0; i < 55; ++i) {
        char stem[160];
        std::snprintf(stem, sizeof stem, "%s/session-2025-01-01T00-00-%02d.000Z-100",
                      folder_.c_str(), i);
        if (i % 5 != 4) {
            std::ofstream(std::string(stem) + ".log") << "old";
        }
        if (i % 2 == 0 || i % 5 == 4) {
            std::ofstream(std::string(stem) + ".diag") << "old";
        }
    }
    std::ofstream(folder_ + "/notes.txt") << "the operator's";

    SessionLog first(folder_, {.keptSessions = 50, .maxBytes = 4096});
    SessionLog second(folder_, {.keptSessions = 50, .maxBytes = 4096});
    ASSERT_TRUE(first.Writing());
    ASSERT_TRUE(second.Writing());
    EXPECT_NE(first.path(), second.path()) << "two instances at once";

    std::set<std::string> stems;
    for (const std::string& name : Names(folder_)) {
        if (name != "notes.txt") {
            stems.insert(name.substr(0, name.find('.', name.find('Z'))));
        }
    }
    EXPECT_TRUE(Names(folder_).count("notes.txt"));
    ASSERT_EQ(stems.size(), 50u);
    // The first instance left 49 older ones; the second then removed the oldest of those.
    EXPECT_EQ(*stems.begin(), "session-2025-01-01T00-00-07.000Z-100");
    EXPECT_TRUE(stems.count(fs::path(first.path()).stem().string()));
    EXPECT_TRUE(stems.count(fs::path(second.path()).stem().string()));
    // A removed session's diagnostics went with it; a kept one's stayed.
    EXPECT_FALSE(fs::exists(folder_ + "/session-2025-01-01T00-00-06.000Z-100.diag"));
    EXPECT_TRUE(fs::exists(folder_ + "/session-2025-01-01T00-00-08.000Z-100.diag"));
    EXPECT_TRUE(fs::exists(folder_ + "/session-2025-01-01T00-00-09.000Z-100.diag"));
}

TEST_F(SessionLogTest, TheSizeLimitKeepsTheFirstWholeLinesOnly) {
    SessionLog log(folder_, {.keptSessions = 50, .maxBytes = 16});
    log.Append("12345678\r\n");
    log.Append("abcdefgh\r\n");  // past the limit: neither file nor memory takes it
    log.Append("x\r\n");         // would fit, but the log has ended
    EXPECT_TRUE(log.Full());
    EXPECT_FALSE(log.Writing());
    EXPECT_EQ(Read(log.path()), "12345678\r\n");
    EXPECT_EQ(log.Text(), "12345678\r\n");
}

TEST_F(SessionLogTest, AFolderThatCannotBeMadeKeepsTheLogInMemory) {
    // A file where the state folder should be, as a broken home may have.
    std::ofstream(stateHome_ + "/blocked") << "";
    SessionLog log(stateHome_ + "/blocked/parvo-update");
    log.Append("Updat FW.... FAIL !!\r\n");
    EXPECT_FALSE(log.Writing());
    EXPECT_EQ(log.path(), "");
    EXPECT_EQ(log.DiagnosticsPath(), "");
    EXPECT_EQ(log.Text(), "Updat FW.... FAIL !!\r\n");

    SessionLog nowhere("");
    nowhere.Append("line\r\n");
    EXPECT_EQ(nowhere.Text(), "line\r\n");
}

TEST_F(SessionLogTest, AWriteErrorStopsTheFileAndTheToolGoesOn) {
    // A file-size limit makes write() fail as a full disk or an exhausted quota does.
    SessionLog log(folder_);
    ASSERT_TRUE(log.Writing());
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 12;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    log.Append("12345678\r\n");
    log.Append("abcdefgh\r\n");
    const bool writing = log.Writing();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);

    EXPECT_FALSE(writing);
    log.Append("after\r\n");
    EXPECT_EQ(Read(log.path()), "12345678\r\nab");
    EXPECT_EQ(log.Text(), "12345678\r\nabcdefgh\r\nafter\r\n");
}

}  // namespace
}  // namespace parvo

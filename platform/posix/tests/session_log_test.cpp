#include "session_log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "read_file.h"

namespace parvo {
namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
    return test::ReadWhole(path);
}

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

mode_t Mode(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::string OldSession(int i) {
    char stem[64];
    std::snprintf(stem, sizeof stem, "session-2025-01-01T00-%02d-%02d.000Z-100", i / 60, i % 60);
    return stem;
}

// A temporary XDG state folder, removed after each test. The umask is cleared, so that
// the modes seen are the ones the program asks for.
class SessionLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/parvo-state-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        stateHome_ = pattern;
        folder_ = SessionLogFolder(stateHome_.c_str(), nullptr);
        savedUmask_ = ::umask(0);
    }
    void TearDown() override {
        ::umask(savedUmask_);
        fs::remove_all(stateHome_);
    }

    std::string stateHome_;
    std::string folder_;
    mode_t savedUmask_ = 0;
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
    log.AppendDiagnostic("parvo.transport: first");
    log.AppendDiagnostic("parvo.discovery: second");
    ASSERT_TRUE(log.Writing());
    EXPECT_EQ(fs::path(log.path()).parent_path(), folder_);
    EXPECT_TRUE(
        std::regex_match(fs::path(log.path()).filename().string(),
                         std::regex("session-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.\\d{3}Z-" +
                                    std::to_string(::getpid()) + "\\.log")))
        << log.path();
    EXPECT_TRUE(SessionLog::IsSessionFileName(fs::path(log.path()).filename().string()));
    EXPECT_EQ(log.DiagnosticsPath(), log.path().substr(0, log.path().size() - 4) + ".diag");
    EXPECT_EQ(Read(log.path()), expected);
    EXPECT_EQ(log.Text(), expected);
    EXPECT_EQ(log.ShownText(), expected);
    // Each record after its time and the log lines before it, which place it in the log.
    const std::string time = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z";
    const std::string diagnostics = Read(log.DiagnosticsPath());
    EXPECT_TRUE(std::regex_match(
        diagnostics, std::regex(time + " after log line 4: parvo.transport: first\n" + time +
                                " after log line 4: parvo.discovery: second\n")))
        << diagnostics;
    // The viewer shows the same records.
    EXPECT_EQ(log.DiagnosticsText(), diagnostics);
}

TEST_F(SessionLogTest, EachDiagnosticNamesTheLogLinesBeforeIt) {
    SessionLog log(folder_);
    log.AppendDiagnostic("before any line");
    log.Append("Open N-TORVA USB device Passed.\r\n");
    log.Append("\r\r\n");
    log.AppendDiagnostic("after two");
    log.Append("two\r\nlines at once\r\n");
    log.AppendDiagnostic("after four");
    const std::regex time("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z ",
                          std::regex::multiline);
    EXPECT_EQ(std::regex_replace(Read(log.DiagnosticsPath()), time, ""),
              "after log line 0: before any line\n"
              "after log line 2: after two\n"
              "after log line 4: after four\n");
}

// The files hold what the stick and the operator did: the user's alone, as is every folder
// level the tool makes for them.
TEST_F(SessionLogTest, TheFilesAndTheFoldersMadeForThemAreTheUsersAlone) {
    const std::string folder = stateHome_ + "/state/parvo-update";
    SessionLog log(folder);
    log.Append("Updat FW.... PASS !!\r\n");
    log.AppendDiagnostic("parvo.transport: line");
    ASSERT_TRUE(log.Writing());
    EXPECT_EQ(Mode(stateHome_ + "/state"), 0700u);
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_EQ(Mode(log.path()), 0600u);
    EXPECT_EQ(Mode(log.DiagnosticsPath()), 0600u);
}

// The .diag file is made as the log is: a link planted at its name is not followed and a
// file already there is not written to; the session's diagnostics are then kept nowhere.
TEST_F(SessionLogTest, TheDiagnosticsNeverGoThroughWhatIsAlreadyAtTheirName) {
    const std::string victim = stateHome_ + "/profile";
    std::ofstream(victim) << "the victim's\n";
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        SessionLog log(folder_);
        ASSERT_TRUE(log.Writing());
        if (link) {
            fs::create_symlink(victim, log.DiagnosticsPath());
        } else {
            std::ofstream(log.DiagnosticsPath()) << "someone's\n";
        }
        log.AppendDiagnostic("parvo.transport: forged");
        log.AppendDiagnostic("parvo.transport: forged again");
        EXPECT_EQ(Read(victim), "the victim's\n");
        if (!link) {
            EXPECT_EQ(Read(log.DiagnosticsPath()), "someone's\n");
        }
    }
}

// The default rotation keeps 50 sessions, this one included, and removes the oldest, each
// with its diagnostics. It touches nothing but the regular files of this user named as a
// session's: not a name that only begins or ends like one, not a link, not a folder, not
// another user's file.
TEST_F(SessionLogTest, KeepsTheLastFiftySessionsAndTouchesNothingElse) {
    fs::create_directories(folder_);
    ::chmod(folder_.c_str(), 0700);
    // 60 older sessions, every other one with a diagnostics file, some with only that, and
    // one named after a clash of names.
    std::set<std::string> kept;
    for (int i = 0; i < 60; ++i) {
        const std::string stem = folder_ + "/" + OldSession(i) + (i == 58 ? "-2" : "");
        if (i % 5 != 4) {
            std::ofstream(stem + ".log") << "old";
        }
        if (i % 2 == 0 || i % 5 == 4) {
            std::ofstream(stem + ".diag") << "old";
        }
    }
    const std::string outside = stateHome_ + "/outside.log";
    std::ofstream(outside) << "not a session";
    // Each of these is as old as the oldest session, or sorts among them, so a rotation that
    // took it for one would remove it or keep one real session too few.
    const std::string foreign[] = {
        "notes.txt",
        "other.log",
        "session-notes.log",
        "session-.log",
        "session-2025-01-01T00-00-00.000Z-100.log.bak",
        "session-2025-01-01T00-00-00.000Z-100.logx",
        "xsession-2025-01-01T00-00-00.000Z-100.log",
        "session-2025-01-01T00-00-00.000Z-.log",
        "session-2025-01-01T00-00-00.000Z-100-2-3.log",
        "session-2025-01-01T00:00:00.000Z-100.log",
        "session-2025-01-01T00-00-00.000Z-1x0.diag",
        "session-1999-01-01T00-00-00.00Z-100.log",
    };
    for (const std::string& name : foreign) {
        std::ofstream(folder_ + "/" + name) << "the operator's";
    }
    fs::create_symlink(outside, folder_ + "/session-1999-01-01T00-00-00.000Z-100.log");
    fs::create_directory(folder_ + "/session-1999-01-01T00-00-01.000Z-100.diag");
    std::set<std::string> untouchable(std::begin(foreign), std::end(foreign));
    untouchable.insert(
        {"session-1999-01-01T00-00-00.000Z-100.log", "session-1999-01-01T00-00-01.000Z-100.diag"});
    // Another user's file needs root to make; CI's tests run as root.
    if (::geteuid() == 0) {
        const std::string theirs = folder_ + "/session-1999-01-01T00-00-02.000Z-100.log";
        std::ofstream(theirs) << "theirs";
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        untouchable.insert(fs::path(theirs).filename().string());
    }

    SessionLog first(folder_);
    SessionLog second(folder_);
    ASSERT_TRUE(first.Writing());
    ASSERT_TRUE(second.Writing());
    EXPECT_NE(first.path(), second.path()) << "two instances at once";

    // The first instance left 49 older ones; the second then removed the oldest of those.
    std::set<std::string> expected = untouchable;
    for (int i = 12; i < 60; ++i) {
        const std::string stem = OldSession(i) + (i == 58 ? "-2" : "");
        if (i % 5 != 4) {
            expected.insert(stem + ".log");
        }
        if (i % 2 == 0 || i % 5 == 4) {
            expected.insert(stem + ".diag");
        }
    }
    expected.insert(fs::path(first.path()).filename().string());
    expected.insert(fs::path(second.path()).filename().string());
    EXPECT_EQ(Names(folder_), expected);
    EXPECT_EQ(Read(outside), "not a session");
}

// The default limit is 1 MiB for each file: the log, its copy in memory and the
// diagnostics keep their first lines, whole, and end at the first line that does not fit
// (a shorter one after it is not kept either).
TEST_F(SessionLogTest, EachFileKeepsItsFirstMebibyte) {
    SessionLog log(folder_);
    const std::string line = std::string(1022, 'x') + "\r\n";
    for (int i = 0; i < 1024; ++i) {
        log.Append(line);
    }
    EXPECT_TRUE(log.Writing());
    EXPECT_FALSE(log.Full());
    log.Append(line);
    log.Append("\r\n");
    // Each record 1024 bytes with its "<time> after log line 1024: " and its "\n".
    const std::string diagnostic(1024 - 46 - 1, 'd');
    for (int i = 0; i < 1024; ++i) {
        log.AppendDiagnostic(diagnostic);
    }
    log.AppendDiagnostic(diagnostic);
    log.AppendDiagnostic("");
    EXPECT_TRUE(log.Full());
    EXPECT_FALSE(log.Writing());
    EXPECT_EQ(fs::file_size(log.path()), 1u << 20);
    EXPECT_EQ(log.Text().size(), 1u << 20);
    EXPECT_EQ(fs::file_size(log.DiagnosticsPath()), 1u << 20);
    EXPECT_EQ(log.DiagnosticsText(), Read(log.DiagnosticsPath()));
    // The viewer says why the log ends where it does.
    EXPECT_EQ(log.ShownText().substr(0, log.ShownText().size() - log.Text().size()),
              "The activity log reached its limit of 1048576 bytes: later lines are not "
              "kept\r\n");
}

// A state folder that exists is used only when it is the user's alone, as OpenSSH uses
// ~/.ssh. Otherwise nothing there is made, written or removed; the log is kept in memory,
// and standard error and the viewer say why, once.
TEST_F(SessionLogTest, AFolderThatIsNotTheUsersAloneIsNotTouched) {
    const std::string elsewhere = stateHome_ + "/elsewhere";
    const auto folder = [](mode_t mode) {
        return [mode](const std::string& path) {
            fs::create_directory(path);
            ::chmod(path.c_str(), mode);
        };
    };
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* why;  // empty: the folder is used
    } cases[] = {
        {"private", folder(0700), ""},
        {"readable by others", folder(0755), ""},
        {"writable by its group", folder(0770), " is writable by other users (mode 0770)"},
        {"writable by others, sticky", folder(01703), " is writable by other users (mode 1703)"},
        {"a link to a private folder",
         [&](const std::string& path) {
             folder(0700)(elsewhere);
             fs::create_directory_symlink(elsewhere, path);
         },
         " is a symbolic link, not a folder of its own"},
        {"another user's",
         [&](const std::string& path) {
             folder(0700)(path);
             ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
         },
         " belongs to user 65534, not to this user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another user's" && ::geteuid() != 0) {
            continue;  // needs root to make; CI's tests run as root
        }
        fs::remove_all(folder_);
        fs::remove_all(elsewhere);
        c.make(folder_);
        // An old session that a rotation keeping one session would remove.
        const std::string old = folder_ + "/" + OldSession(0) + ".log";
        std::ofstream(old) << "old";
        const std::set<std::string> before = Names(folder_);

        ::testing::internal::CaptureStderr();
        SessionLog log(folder_, {.keptSessions = 1});
        log.Append("Updat FW.... FAIL !!\r\n");
        log.AppendDiagnostic("parvo.transport: line");
        log.Append("\r\n");
        const std::string told = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(log.Text(), "Updat FW.... FAIL !!\r\n\r\n");
        if (c.why[0] == '\0') {
            EXPECT_TRUE(log.Writing());
            EXPECT_EQ(told, "");
            EXPECT_EQ(log.ShownText(), log.Text());
            EXPECT_FALSE(fs::exists(old));
            continue;
        }
        const std::string why = "the activity log is kept in memory only: " + folder_ + c.why;
        EXPECT_FALSE(log.Writing());
        EXPECT_EQ(log.path(), "");
        EXPECT_EQ(log.DiagnosticsPath(), "");
        EXPECT_EQ(told, std::string(program_invocation_short_name) + ": " + why + "\n");
        EXPECT_EQ(log.ShownText(), "T" + why.substr(1) + "\r\n" + log.Text());
        EXPECT_EQ(Names(folder_), before);
        EXPECT_EQ(Read(old), "old");
    }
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
    EXPECT_EQ(log.ShownText(), "The activity log is kept in memory only: cannot make " +
                                   stateHome_ + "/blocked/parvo-update: Not a directory\r\n" +
                                   log.Text());

    SessionLog nowhere("");
    nowhere.Append("line\r\n");
    EXPECT_EQ(nowhere.Text(), "line\r\n");
    // Without a file the diagnostics are still there for the viewer, in the file's form.
    for (SessionLog* memoryOnly : {&log, &nowhere}) {
        memoryOnly->AppendDiagnostic("parvo.transport: host status 0x07 (DID_ERROR)");
        EXPECT_TRUE(std::regex_match(
            memoryOnly->DiagnosticsText(),
            std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z after log line 1: "
                       "parvo.transport: host status 0x07 \\(DID_ERROR\\)\n")))
            << memoryOnly->DiagnosticsText();
    }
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

#include "session_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "read_file.h"
#include "report_file.h"
#include "session_log.h"

namespace parvo {
namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
    return test::ReadWhole(path);
}

class SessionFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/parvo-report-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
        folder_ = base_ + "/parvo-update";
        fs::create_directory(folder_);
        ::chmod(folder_.c_str(), 0700);
        victim_ = base_ + "/someone-elses.txt";
        std::ofstream(victim_) << "another user's words\n";
    }
    void TearDown() override { fs::remove_all(base_); }

    void Write(const std::string& name, const std::string& text) {
        std::ofstream(folder_ + "/" + name) << text;
    }

    std::string base_;
    std::string folder_;
    std::string victim_;
};

constexpr char kOld[] = "session-2025-01-30T08-00-00.000Z-100";
constexpr char kNew[] = "session-2025-01-31T08-00-00.000Z-200";
constexpr char kLinked[] = "session-2025-01-31T09-00-00.000Z-300";

// What a report reads of the folder is what rotation would touch: the user's own regular
// files named as a session's, never a link, never another name, never a pipe.
TEST_F(SessionFilesTest, ReadsOnlyTheUsersOwnSessionFiles) {
    Write(std::string(kOld) + ".log", "old\r\n");
    Write(std::string(kNew) + ".log", "Updat FW.... FAIL !!\r\n");
    Write(std::string(kNew) + ".diag", "2025-01-31T08:00:01.000Z after log line 0: d\n");
    fs::create_symlink(victim_, folder_ + "/" + kLinked + ".log");
    fs::create_symlink(victim_, folder_ + "/" + std::string(kOld) + ".diag");
    Write("notes.log", "the operator's notes\n");
    Write("session-notes.log", "the operator's notes\n");
    ASSERT_EQ(::mkfifo((folder_ + "/session-2025-01-31T10-00-00.000Z-400.log").c_str(), 0600), 0);
    if (::geteuid() == 0) {  // another user's file needs root to make
        const std::string theirs = folder_ + "/session-2025-01-31T11-00-00.000Z-500.log";
        std::ofstream(theirs) << "theirs\r\n";
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    }

    std::string why;
    EXPECT_EQ(SessionNames(folder_, why), (std::vector<std::string>{kOld, kNew}));
    EXPECT_EQ(why, "");

    const SessionRecord newest = ReadSession(folder_, kNew);
    EXPECT_EQ(newest.log, "Updat FW.... FAIL !!\r\n");
    EXPECT_EQ(newest.diagnostics, "2025-01-31T08:00:01.000Z after log line 0: d\n");
    EXPECT_EQ(newest.note, "");
    // A link in a session file's place is not followed, nor its target shown.
    const SessionRecord old = ReadSession(folder_, kOld);
    EXPECT_EQ(old.log, "old\r\n");
    EXPECT_EQ(old.diagnostics, "");
    EXPECT_EQ(old.note, std::string(kOld) + ".diag is a symbolic link: left out");
    const SessionRecord linked = ReadSessionOfLog(folder_ + "/" + kLinked + ".log");
    EXPECT_EQ(linked.log, "");
    EXPECT_EQ(linked.note, std::string(kLinked) + ".log is a symbolic link: left out");
    const SessionRecord pipe = ReadSession(folder_, "session-2025-01-31T10-00-00.000Z-400");
    EXPECT_EQ(pipe.note,
              "session-2025-01-31T10-00-00.000Z-400.log is not a regular file of this user: "
              "left out");
    // A name that is not a session's is not opened at all.
    EXPECT_EQ(ReadSessionOfLog(folder_ + "/notes.log").note,
              "notes.log is not a session's file: left out");
    EXPECT_EQ(ReadSessionOfLog(victim_).note, victim_ + " is not a session's log: left out");
}

// A folder another user could write to is not read, as it is not written.
TEST_F(SessionFilesTest, AFolderThatIsNotTheUsersAloneIsNotRead) {
    Write(std::string(kNew) + ".log", "planted\r\n");
    ::chmod(folder_.c_str(), 0777);
    std::string why;
    EXPECT_TRUE(SessionNames(folder_, why).empty());
    EXPECT_EQ(why, folder_ + " is writable by other users (mode 0777)");
    const SessionRecord record = ReadSession(folder_, kNew);
    EXPECT_EQ(record.log, "");
    EXPECT_EQ(record.note, why);
}

// From the command line a report never replaces a file, nor writes through a link; the
// window's dialog, having asked, replaces the name itself and leaves a link's target alone.
TEST_F(SessionFilesTest, AReportFileIsNewAndTheUsersAlone) {
    const mode_t saved = ::umask(0);
    const std::string path = base_ + "/report.txt";
    std::string why;
    EXPECT_TRUE(WriteReportFile(path, "first\n", false, why)) << why;
    EXPECT_EQ(Read(path), "first\n");
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_FALSE(WriteReportFile(path, "second\n", false, why));
    EXPECT_EQ(why, path + " already exists: it is not replaced");
    EXPECT_EQ(Read(path), "first\n");

    const std::string link = base_ + "/link.txt";
    fs::create_symlink(victim_, link);
    EXPECT_FALSE(WriteReportFile(link, "report\n", false, why));
    EXPECT_EQ(why, link + " already exists: it is not replaced");
    EXPECT_TRUE(WriteReportFile(link, "report\n", true, why)) << why;
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(Read(link), "report\n");
    EXPECT_EQ(Read(victim_), "another user's words\n");
    EXPECT_EQ(fs::status(link).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_FALSE(WriteReportFile(base_ + "/missing/report.txt", "x", false, why));
    EXPECT_EQ(why, "cannot create " + base_ + "/missing/report.txt: No such file or directory");
    // Nothing is left beside the files: no half-written report.
    EXPECT_EQ(std::distance(fs::directory_iterator(base_), fs::directory_iterator()), 4);
    ::umask(saved);
}

}  // namespace
}  // namespace parvo

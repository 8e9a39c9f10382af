/*
 * Tests opening files for reading through PosixFileSystem. Each test gets a fresh folder from
 * mkdtemp and removes it afterwards. The tests check short reads and rewinding, refusal of paths
 * that are not regular files or are invalid, and that a long path is opened in full.
 */
#include "posix_file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace parvo {
namespace {

class PosixFileSystemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the six X's in place, so the pattern must be a writable array rather
        // than a string literal.
        char pattern[] = "/tmp/parvo-files-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
    std::string dir_;
    PosixFileSystem files_;
};

TEST_F(PosixFileSystemTest, ReadsARegularFileAndRewinds) {
    const std::string path = dir_ + "/fw.binx";
    std::ofstream(path, std::ios::binary) << "0123456789";
    auto file = files_.OpenForReading(path);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Size(), 10);
    std::uint8_t buffer[16] = {};
    EXPECT_EQ(file->Read(buffer, 4), 4u);
    // After 4 of the 10 bytes are read, asking for 16 returns the remaining 6, starting at '4'.
    EXPECT_EQ(file->Read(buffer, 16), 6u) << "a short read reports what arrived";
    EXPECT_EQ(buffer[0], '4');
    ASSERT_TRUE(file->Rewind());
    EXPECT_EQ(file->Read(buffer, 1), 1u);
    EXPECT_EQ(buffer[0], '0');
}

TEST_F(PosixFileSystemTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
    const std::string fifo = dir_ + "/pipe.binx";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string longPath = dir_ + "/" + std::string(300, 'a') + ".binx";
    // The explicit length of 14 keeps the NUL and ".evil" in the string. Cut at the NUL, the path
    // would name fw.binx, which the next line creates, so only a refusal yields null.
    const std::string withNul = dir_ + std::string("/fw.binx\0.evil", 14);
    std::ofstream(dir_ + "/fw.binx") << "x";
    for (const std::string& path : {fifo, dir_, std::string("/dev/null"), dir_ + "/missing.binx",
                                    longPath, withNul, std::string()}) {
        // A FIFO with no writer would block an ordinary read-only open, so the test would hang
        // instead of failing.
        EXPECT_EQ(files_.OpenForReading(path), nullptr) << path;
    }
}

// A path longer than 255 characters is opened whole, never cut to a shorter path that
// may name another file.
TEST_F(PosixFileSystemTest, OpensALongPathWhole) {
    std::string dir = dir_;
    // Each level adds 61 characters until the path passes 300, so the file's full path exceeds
    // 255.
    while (dir.size() < 300) {
        dir += "/" + std::string(60, 'd');
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
    }
    const std::string path = dir + "/fw.binx";
    std::ofstream(path, std::ios::binary) << "whole";
    // Reading "whole" rather than "cut" shows that the path was not truncated to 255 characters.
    std::ofstream(path.substr(0, 255), std::ios::binary) << "cut";
    auto file = files_.OpenForReading(path);
    ASSERT_NE(file, nullptr);
    std::uint8_t buffer[8] = {};
    ASSERT_EQ(file->Read(buffer, sizeof buffer), 5u);
    EXPECT_EQ(std::string(buffer, buffer + 5), "whole");
}

}  // namespace
}  // namespace parvo

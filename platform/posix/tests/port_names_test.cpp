#include "port_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace parvo {
namespace {

using Names = std::map<std::string, std::string>;

TEST(PortNames, ReadsWhatTheOperatorWrote) {
    const Names names = PortNames::Parse(
        "# the bench by the window\n"
        "\n"
        "1-1.3 = slot 3\n"
        "  1-1.4=  Left front = spare  \r\n"  // a name may hold '='
        "1-1.5 =\n"                           // no name: no entry
        "= nameless port\n"
        "no equals sign\n");
    EXPECT_EQ(names, (Names{{"1-1.3", "slot 3"}, {"1-1.4", "Left front = spare"}}));
}

// What is saved loads back the same, a line end in a name cannot start another entry, and
// a missing folder is made.
TEST(PortNames, SavesAndLoadsBack) {
    const std::string folder = ::testing::TempDir() + "port-names-" + std::to_string(::getpid());
    const PortNames file(folder + "/parvo-update/station-ports.conf");
    EXPECT_EQ(file.Load(), Names{});
    ASSERT_TRUE(file.Save({{"1-1.3", "slot 3"}, {"2-1", "two\nlines"}, {"1-1.9", "  "}}));
    EXPECT_EQ(file.Load(), (Names{{"1-1.3", "slot 3"}, {"2-1", "two lines"}}));
    struct stat info {};
    ASSERT_EQ(::stat((folder + "/parvo-update").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(PortNames("").Save({{"1-1", "x"}}));
}

// The names tell the operator which stick to pull: they are read from and written to a
// folder that is the user's alone, never through a link, and a link left at the temporary
// file's name is replaced, not written through.
TEST(PortNames, OnlyAPrivateFolderHoldsTheNames) {
    const std::string home = ::testing::TempDir() + "port-trust-" + std::to_string(::getpid());
    const std::string folder = home + "/parvo-update";
    const std::string victim = home + "/victim";
    std::filesystem::create_directories(folder);
    std::ofstream(victim) << "1-1.3 = forged\n";
    const PortNames file(folder + "/station-ports.conf");

    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_FALSE(file.Save({{"1-1.3", "slot 3"}}));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    std::filesystem::create_symlink(victim, folder + "/station-ports.conf");
    EXPECT_EQ(file.Load(), Names{});
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    EXPECT_EQ(file.Load(), Names{}) << "a link is not read";

    std::filesystem::remove(folder + "/station-ports.conf");
    std::filesystem::create_symlink(victim, folder + "/station-ports.conf.new");
    ASSERT_TRUE(file.Save({{"1-1.3", "slot 3"}}));
    EXPECT_EQ(file.Load(), (Names{{"1-1.3", "slot 3"}}));
    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "1-1.3 = forged\n");
    std::filesystem::remove_all(home);
}

TEST(PortNames, PathFollowsTheBaseDirectoryRules) {
    EXPECT_EQ(PortNamesPath("/cfg", "/home/tech"), "/cfg/parvo-update/station-ports.conf");
    EXPECT_EQ(PortNamesPath("relative", "/home/tech"),
              "/home/tech/.config/parvo-update/station-ports.conf");
    EXPECT_EQ(PortNamesPath(nullptr, "/home/tech"),
              "/home/tech/.config/parvo-update/station-ports.conf");
    EXPECT_EQ(PortNamesPath(nullptr, nullptr), "");
}

}  // namespace
}  // namespace parvo

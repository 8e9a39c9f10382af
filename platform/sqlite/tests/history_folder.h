#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace parvo::testing {

// A folder of its own for each test, removed after it, reachable by another user (0755)
// so that a test may try the history as one. The umask is cleared, so that the modes seen
// are the ones the adapter asks for.
class HistoryFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/parvo-history-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ::chmod(folder_.c_str(), 0755);
        savedUmask_ = ::umask(0);
    }
    void TearDown() override {
        ::umask(savedUmask_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::string folder_;
    mode_t savedUmask_ = 0;
};

// Runs SQL on a file with a connection of the test's own, and gives the first column of
// each row as text.
inline std::vector<std::string> Sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    EXPECT_EQ(
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK)
        << path;
    char* error = nullptr;
    const int code = sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int columns, char** values, char**) {
            auto& list = *static_cast<std::vector<std::string>*>(out);
            list.emplace_back(columns > 0 && values[0] != nullptr ? values[0] : "");
            return 0;
        },
        &rows, &error);
    EXPECT_EQ(code, SQLITE_OK) << sql << ": " << (error != nullptr ? error : "");
    sqlite3_free(error);
    sqlite3_close_v2(db);
    return rows;
}

}  // namespace parvo::testing

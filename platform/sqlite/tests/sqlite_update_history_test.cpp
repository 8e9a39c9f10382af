/*
 * Tests SqliteUpdateHistory against real files in a fresh folder from HistoryFolder. Each test
 * builds records with Record and writes them with Add. It then reads them back through a separate
 * object (FindAll) or through raw SQL (Sql), so results come from the file. The write outcome is
 * judged by HistoryWrite's written flag and its note, which must be a single line naming the path.
 * Writers are run as threads sharing objects and as forked processes sharing the file. The
 * permission, full-disk, lock, damage and kill cases check that a failed write costs only itself
 * and that every committed record survives. Forked children report back over pipes and leave
 * through _exit.
 */
#include "sqlite_update_history.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "history_folder.h"

namespace parvo {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::HistoryFolder;
using testing::Sql;

// A record whose every field tells which one it is, so that a field swapped, cut or lost
// on the way shows.
UpdateRecord Record(const std::string& key, std::int64_t startedMs,
                    RunResult result = RunResult::Pass) {
    UpdateRecord r;
    r.startedMs = startedMs;
    // The end is 61 234 ms after the start, so startedMs 1000 gives endedMs 62234, and a swap of
    // the two times shows.
    r.endedMs = startedMs + 61'234;
    r.program = "parvo-station";
    r.programVersion = "0.1.0";
    r.host = "bench-" + key;
    r.port = "1-1." + key;
    r.serialBefore = key;
    r.serialAfter = key + "-after";
    r.codeAtStart = "application";
    r.ef64Before = "100.1.0." + key;
    r.ef64After = "100.2.0." + key;
    r.ef32Before = "1.0.0." + key;
    r.ef32After = "1.1.0." + key;
    r.fileName = "parvo-100.2.0.0-" + key + ".binx";
    r.fileSize = 66048;
    // Every record carries the same 64-character hash, so only the key-derived fields tell records
    // apart.
    r.fileSha256 = std::string(64, 'a');
    r.result = result;
    // Only a failing record carries a failed step and a diagnostic, so the others also check that
    // empty strings come back empty.
    if (result == RunResult::Fail) {
        r.failedStep = "programming";
        r.lastDiagnostic = "SG_IO on /dev/sg2: sense key 0x3 for " + key;
    }
    r.sessionLog = "session-" + key + ".log";
    return r;
}

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, because
// the stream gives no characters.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Masks with 07777 to keep only the permission, setuid, setgid and sticky bits and drop the
// file-type bits, so the result compares directly with 0700 or 0600.
mode_t Mode(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Sorted, so comparisons do not depend on the order the directory is listed in.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Uses a new object on the path, so what is returned was read from the file. An empty query
// matches everything. A failed Find records a test failure and returns an empty list.
std::vector<UpdateRecord> FindAll(const std::string& path) {
    SqliteUpdateHistory history(path);
    std::string note;
    auto found = history.Find({}, note);
    EXPECT_TRUE(found.has_value()) << note;
    return found.value_or(std::vector<UpdateRecord>{});
}

// The note must contain the path and no CR or LF anywhere.
void ExpectOneLineAbout(const std::string& note, const std::string& path) {
    EXPECT_NE(note.find(path), std::string::npos) << note;
    EXPECT_EQ(note.find_first_of("\r\n"), std::string::npos) << note;
}

// Whatever went on in a child process: a write to a pipe is all or nothing up to PIPE_BUF,
// and the tests' messages are short.
void Send(int fd, const std::string& text) {
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}
// Reads until end of file or error. End of file comes only when every write end is closed, so the
// caller must close its own write end first or this blocks.
std::string ReceiveAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// A sinceMs of 0 and a limit of 0 put no bound on time or count: Query("") returns all six runs in
// the test below.
HistoryQuery Query(std::string serial, std::optional<RunResult> result = std::nullopt,
                   std::int64_t sinceMs = 0, std::size_t limit = 0) {
    HistoryQuery query;
    query.serial = std::move(serial);
    query.result = result;
    query.sinceMs = sinceMs;
    query.limit = limit;
    return query;
}

SqliteUpdateHistory::Options Keeping(std::size_t records) {
    SqliteUpdateHistory::Options options;
    options.keptRecords = records;
    return options;
}

SqliteUpdateHistory::Options Waiting(std::chrono::milliseconds wait) {
    SqliteUpdateHistory::Options options;
    options.busyWait = wait;
    return options;
}

class SqliteHistoryTest : public HistoryFolder {
  protected:
    // Each test's database sits directly in its own temporary folder.
    std::string Path() const { return folder_ + "/history.sqlite3"; }
};

TEST_F(SqliteHistoryTest, EveryEndingIsKeptWholeInAFileOfTheUsersOwn) {
    const std::string state = folder_ + "/state";
    const std::string path = state + "/parvo-update/history.sqlite3";
    std::vector<UpdateRecord> records;
    // Starts are 90 s apart, one per result, so newest-first order is the reverse of the order
    // written.
    std::int64_t started = 1797131538123;
    for (RunResult result : {RunResult::Pass, RunResult::Fail, RunResult::HandedOver,
                             RunResult::Refused, RunResult::Removed, RunResult::NotOpened}) {
        // The key is the result's own word, so each record's host, port and serials name its
        // result.
        records.push_back(Record(std::string(RunResultWord(result)), started, result));
        started += 90'000;
    }
    // What a run does not learn stays empty, and text is kept byte for byte.
    records[4].serialAfter.clear();
    records[4].ef64After.clear();
    // 2^40 + 3 needs more than 32 bits, so it comes back equal only if stored as a 64-bit integer.
    records[5].fileSize = (1ull << 40) + 3;
    // The s suffix keeps the embedded NUL and the bytes after it; a C-string literal would end at
    // the NUL.
    records[1].lastDiagnostic = "Grüße, \"Ω\"\r\nnul\0byte"s;

    SqliteUpdateHistory history(path);
    for (const UpdateRecord& record : records) {
        const HistoryWrite write = history.Add(record);
        EXPECT_TRUE(write.written) << write.note;
        // A write that goes through cleanly leaves the note empty.
        EXPECT_EQ(write.note, "");
    }
    // Add created both missing folders itself, with access for the owner only.
    EXPECT_EQ(Mode(state), 0700u);
    EXPECT_EQ(Mode(state + "/parvo-update"), 0700u);
    // The database, its WAL and its shared-memory file all exist after the writes, each readable
    // and writable by the owner only.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_EQ(Mode(path + suffix), 0600u) << suffix;
    }
    EXPECT_EQ(Sql(path, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(Sql(path, "PRAGMA user_version"), std::vector<std::string>{"2"});

    // Read by another connection: from the file, newest first.
    std::reverse(records.begin(), records.end());
    EXPECT_EQ(FindAll(path), records);
}

TEST_F(SqliteHistoryTest, FindFiltersBySerialBeforeOrAfterResultAndTime) {
    struct Run {
        const char* before;
        const char* after;
        RunResult result;
        std::int64_t started;
    };
    const Run runs[] = {
        {"A", "A", RunResult::Pass, 1000},        // 0
        {"B", "C", RunResult::Pass, 2000},        // 1: a new serial after the restart
        {"A", "A", RunResult::Fail, 3000},        // 2
        {"C", "C", RunResult::Removed, 4000},     // 3
        {"A", "D", RunResult::HandedOver, 5000},  // 4
        {"E", "E", RunResult::Pass, 4000},        // 5: started with 3, written later
    };
    SqliteUpdateHistory history(Path());
    // Written in another order than started: the newest is the latest start.
    for (int i : {2, 0, 4, 1, 3, 5}) {
        UpdateRecord record = Record(std::to_string(i), runs[i].started, runs[i].result);
        record.serialBefore = runs[i].before;
        record.serialAfter = runs[i].after;
        ASSERT_TRUE(history.Add(record).written);
    }
    // A serial matches by either its before or its after value, so 'C' finds run 1 (after) and run
    // 3. Runs 3 and 5 both start at 4000, and 5 comes first. For Query("A", nullopt, 2000, 1): the
    // A runs are 0, 2 and 4; since 2000 keeps 2 and 4 (the bound is inclusive); newest first gives
    // 4, 2; the limit of 1 leaves 4.
    const struct {
        HistoryQuery query;
        std::vector<std::string> hosts;  // newest first; of two started at once, the later
    } cases[] = {
        // written first
        {Query(""), {"4", "5", "3", "2", "1", "0"}},
        {Query("A"), {"4", "2", "0"}},
        {Query("C"), {"3", "1"}},
        {Query("D"), {"4"}},
        {Query("nobody"), {}},
        {Query("", RunResult::Pass), {"5", "1", "0"}},
        {Query("A", RunResult::Pass), {"0"}},
        {Query("", std::nullopt, 3000), {"4", "5", "3", "2"}},
        {Query("", std::nullopt, 0, 2), {"4", "5"}},
        {Query("A", std::nullopt, 2000, 1), {"4"}},
    };
    for (const auto& c : cases) {
        std::string note;
        const auto found = history.Find(c.query, note);
        ASSERT_TRUE(found.has_value()) << note;
        std::vector<std::string> hosts;
        for (const UpdateRecord& record : *found) {
            // Record puts "bench-" before the key, so stripping it leaves the run's index.
            hosts.push_back(record.host.substr(std::string("bench-").size()));
        }
        EXPECT_EQ(hosts, c.hosts) << "serial '" << c.query.serial << "' since " << c.query.sinceMs
                                  << " limit " << c.query.limit;
    }
}

// The first schema as its programs made it: EF64's versions only, and no session log.
constexpr const char* kVersionOne =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE runs (id INTEGER PRIMARY KEY, started_ms INTEGER NOT NULL,"
    " ended_ms INTEGER NOT NULL, program TEXT NOT NULL, program_version TEXT NOT NULL,"
    " host TEXT NOT NULL, port TEXT NOT NULL, serial_before TEXT NOT NULL,"
    " serial_after TEXT NOT NULL, code_at_start TEXT NOT NULL, ef64_before TEXT NOT NULL,"
    " ef64_after TEXT NOT NULL, file_name TEXT NOT NULL, file_size INTEGER NOT NULL,"
    " file_sha256 TEXT NOT NULL, result TEXT NOT NULL, failed_step TEXT NOT NULL,"
    " last_diagnostic TEXT NOT NULL);"
    "CREATE INDEX runs_by_start ON runs (started_ms);"
    "INSERT INTO runs VALUES (7, 1000, 2000, 'parvo-update', '0.0.9', 'desk', '2-1', 'S1',"
    " 'S1', 'OTA', '100.0.0.0', '100.1.0.0', 'old.binx', 66048, 'ab', 'PASS', '', '');"
    "INSERT INTO runs VALUES (8, 3000, 4000, 'parvo-update', '0.0.9', 'desk', '2-1', 'S2',"
    " 'S2', 'application', '100.1.0.0', '', 'old.binx', 66048, 'ab', 'FAIL', 'erasing',"
    " 'timed out, after 30 s');"
    "PRAGMA user_version=1;";

TEST_F(SqliteHistoryTest, MigratesAnOlderSchemaAndLeavesANewerOneAlone) {
    // Builds a version-1 file by raw SQL, holding rows with ids 7 and 8.
    Sql(Path(), kVersionOne);
    // What the old rows must read as after migration. The fields version 1 lacks, the EF32
    // versions and the session log, must come back empty.
    UpdateRecord first;
    first.startedMs = 1000;
    first.endedMs = 2000;
    first.program = "parvo-update";
    first.programVersion = "0.0.9";
    first.host = "desk";
    first.port = "2-1";
    first.serialBefore = first.serialAfter = "S1";
    first.codeAtStart = "OTA";
    first.ef64Before = "100.0.0.0";
    first.ef64After = "100.1.0.0";
    first.fileName = "old.binx";
    first.fileSize = 66048;
    first.fileSha256 = "ab";
    first.result = RunResult::Pass;
    UpdateRecord second = first;
    second.startedMs = 3000;
    second.endedMs = 4000;
    second.serialBefore = second.serialAfter = "S2";
    second.codeAtStart = "application";
    second.ef64Before = "100.1.0.0";
    second.ef64After = "";
    second.result = RunResult::Fail;
    second.failedStep = "erasing";
    second.lastDiagnostic = "timed out, after 30 s";

    // Opening a version-1 file and adding to it migrates it to version 2.
    SqliteUpdateHistory history(Path());
    const UpdateRecord third = Record("new", 5000);
    const HistoryWrite write = history.Add(third);
    EXPECT_TRUE(write.written) << write.note;
    EXPECT_EQ(Sql(Path(), "PRAGMA user_version"), std::vector<std::string>{"2"});
    // Newest first: third starts at 5000, second at 3000, first at 1000.
    EXPECT_EQ(FindAll(Path()), (std::vector<UpdateRecord>{third, second, first}));
    // The ids go on from the old rows, so the bound still trims the oldest first.
    EXPECT_EQ(Sql(Path(), "SELECT max(id) FROM runs"), std::vector<std::string>{"9"});

    // A newer program's history, or one of a version no program wrote, is neither written
    // nor changed.
    for (const std::string version : {"3", "-1"}) {
        // One version above the current one and one negative version; each gets its own file.
        const std::string other = folder_ + "/version" + version + ".sqlite3";
        Sql(other, std::string(kVersionOne) + "PRAGMA user_version=" + version + ";");
        // A temporary object whose Add must refuse before changing anything in the file.
        const HistoryWrite refused = SqliteUpdateHistory(other).Add(third);
        EXPECT_FALSE(refused.written);
        ExpectOneLineAbout(refused.note, other);
        EXPECT_NE(refused.note.find("schema version " + version), std::string::npos)
            << refused.note;
        // The two old rows are still there and no third row was added.
        EXPECT_EQ(Sql(other, "SELECT count(*) FROM runs"), std::vector<std::string>{"2"});
        EXPECT_EQ(Sql(other, "PRAGMA user_version"), std::vector<std::string>{version});
    }
}

TEST_F(SqliteHistoryTest, FourThreadsLoseNoRecord) {
    // Two threads share each object, as the station's engines share one; the two objects
    // meet only in the file, as two programs do.
    constexpr int kThreads = 4;
    constexpr int kEach = 1000;
    // What is tested is that no record is lost, not the bound on the wait: a machine
    // loaded by a parallel build may keep a writer waiting past the five seconds a
    // program allows.
    SqliteUpdateHistory first(Path(), Waiting(std::chrono::minutes(2)));
    SqliteUpdateHistory second(Path(), Waiting(std::chrono::minutes(2)));
    std::vector<std::string> failures(kThreads);  // each thread's first
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Odd-numbered threads share second and even-numbered threads share first.
            SqliteUpdateHistory& history = t % 2 ? second : first;
            for (int i = 0; i < kEach; ++i) {
                const std::string key = std::to_string(t) + "-" + std::to_string(i);
                // Start times repeat across threads (1000 + i), so records are matched by key, not
                // by order.
                const HistoryWrite write = history.Add(Record(key, 1000 + i));
                // Each thread writes only its own element of failures, so no lock is needed. Only
                // the first failure per thread is kept.
                if (!write.written && failures[t].empty()) {
                    failures[t] = key + ": " + write.note;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Every thread's slot must still be empty.
    EXPECT_EQ(failures, std::vector<std::string>(kThreads));
    std::map<std::string, UpdateRecord> found;
    for (UpdateRecord& record : FindAll(Path())) {
        // Keyed by serialBefore, which is unique per record. emplace keeps the first of any
        // duplicate, so a duplicate would fail the size check.
        found.emplace(record.serialBefore, std::move(record));
    }
    ASSERT_EQ(found.size(), static_cast<std::size_t>(kThreads * kEach));
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            const std::string key = std::to_string(t) + "-" + std::to_string(i);
            // Each found record must equal the one written, field for field.
            EXPECT_EQ(found[key], Record(key, 1000 + i));
        }
    }
}

TEST_F(SqliteHistoryTest, ASecondProcessWritesAtTheSameTime) {
    constexpr int kEach = 1000;
    const auto writeAll = [this](const std::string& who) {
        SqliteUpdateHistory history(Path());
        int unwritten = 0;
        for (int i = 0; i < kEach; ++i) {
            unwritten += history.Add(Record(who + std::to_string(i), i)).written ? 0 : 1;
        }
        return unwritten;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(writeAll("child-") == 0 ? 0 : 1);
    }
    // The parent writes its own 1000 records while the child writes.
    EXPECT_EQ(writeAll("parent-"), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::set<std::string> keys;
    for (const UpdateRecord& record : FindAll(Path())) {
        keys.insert(record.serialBefore);
    }
    // 2 × 1000 distinct keys: no record of either process is lost.
    EXPECT_EQ(keys.size(), 2u * kEach);
    // Spot-checks one record from each process at opposite ends.
    EXPECT_TRUE(keys.count("child-999") && keys.count("parent-0"));
}

// Adds a record in a child process as a user who is denied the folder or the file (root
// passes every permission, so as root the child becomes nobody), and tells what the write
// said, and whether the child ended well whatever happened.
struct ChildWrite {
    bool exited = false;
    // Starts true, so a child that sent nothing (for example one that exited 3) reads as written
    // and fails the test's check.
    bool written = true;
    std::string note;
};
// The pipe carries one byte, '1' or '0', followed by the note. Find is also run, with its result
// ignored, so a child that cannot end normally after it shows in exited.
ChildWrite AddAsAnotherUser(const std::string& path, const UpdateRecord& record) {
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // Groups are dropped before the gid, and the gid before the uid, because after setuid the
        // process may no longer change them. Any failure exits 3.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        SqliteUpdateHistory history(path);
        const HistoryWrite write = history.Add(record);
        std::string findNote;
        history.Find({}, findNote);
        Send(pipeFds[1], (write.written ? "1" : "0") + write.note);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    // The write end was closed just above, so this returns once the child's end closes.
    const std::string said = ReceiveAll(pipeFds[0]);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ChildWrite result;
    // Only a normal exit with status 0 counts; the code 3 from a failed change of user does not.
    result.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!said.empty()) {
        result.written = said[0] == '1';
        result.note = said.substr(1);
    }
    return result;
}

TEST_F(SqliteHistoryTest, AFolderOrFileThatCannotBeWrittenFailsTheWriteAlone) {
    const UpdateRecord earlier = Record("earlier", 1000);
    const struct {
        const char* name;
        std::function<std::string(const std::string&)> make;  // the case's folder → path
        // Whether a record was written before the denial and must still be found afterwards.
        bool hasEarlier;
    } cases[] = {
        {"a read-only folder",
         [](const std::string& dir) {
             ::chmod(dir.c_str(), 0555);
             return dir + "/history.sqlite3";
         },
         false},
        {"a missing folder under a read-only one",
         [](const std::string& dir) {
             ::chmod(dir.c_str(), 0555);
             // The parvo-update folder does not exist and cannot be created inside the read-only
             // folder.
             return dir + "/parvo-update/history.sqlite3";
         },
         false},
        {"a history in a read-only folder",
         [&earlier](const std::string& dir) {
             const std::string path = dir + "/history.sqlite3";
             // Written as the test's own user, before access is taken away.
             EXPECT_TRUE(SqliteUpdateHistory(path).Add(earlier).written);
             ::chmod(path.c_str(), 0666);
             ::chmod(dir.c_str(), 0555);
             // The file itself is open to everyone, but its folder is not.
             return path;
         },
         true},
        {"a read-only history",
         [&earlier](const std::string& dir) {
             const std::string path = dir + "/history.sqlite3";
             EXPECT_TRUE(SqliteUpdateHistory(path).Add(earlier).written);
             ::chmod(path.c_str(), 0444);
             ::chmod(dir.c_str(), 0777);
             // Here the folder is open to everyone and only the file is read-only.
             return path;
         },
         true},
        // A name a note could be broken by.
        {"a read-only folder with a line break in its name",
         [](const std::string& dir) {
             const std::string odd = dir + "/odd\nname";
             ::mkdir(odd.c_str(), 0555);
             return odd + "/history.sqlite3";
         },
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so one case's permissions cannot touch another.
        const std::string dir = folder_ + "/case" + std::to_string(n++);
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        const std::string path = c.make(dir);
        const ChildWrite write = AddAsAnotherUser(path, Record("denied", 2000));
        EXPECT_TRUE(write.exited);
        EXPECT_FALSE(write.written);
        // The note must still name the path up to the line break, yet contain no line break, so
        // the newline in the name must appear in some other form.
        ExpectOneLineAbout(write.note, path.substr(0, path.find('\n')));
        // A denied file must not be taken for a damaged one.
        EXPECT_EQ(write.note.find("set aside"), std::string::npos) << write.note;

        ::chmod(dir.c_str(), 0755);
        if (c.hasEarlier) {
            // Left as it was: not set aside, nothing lost.
            for (const std::string& name : Names(dir)) {
                EXPECT_EQ(name.find("corrupt"), std::string::npos) << name;
                ::chmod((dir + "/" + name).c_str(), 0600);
            }
            // With permissions back, the earlier record reads back unchanged.
            EXPECT_EQ(FindAll(path), std::vector<UpdateRecord>{earlier});
        }
    }
}

TEST_F(SqliteHistoryTest, AFullDiskOrALongLockFailsOneWriteAndTheNextGoesThrough) {
    sqlite3* locker = nullptr;
    // Holds the file-size limit to restore after the full-disk case.
    rlimit savedLimit{};
    const struct {
        const char* name;
        std::function<void()> begin;
        std::function<void()> end;
    } cases[] = {
        {"a full disk",
         [&] {
             // Writes past 4 KiB fail, as on a full disk; a larger file is still read.
             ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &savedLimit), 0);
             // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending
             // the process.
             std::signal(SIGXFSZ, SIG_IGN);
             rlimit small = savedLimit;
             small.rlim_cur = 4096;
             ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
         },
         [&] {
             ::setrlimit(RLIMIT_FSIZE, &savedLimit);
             std::signal(SIGXFSZ, SIG_DFL);
         }},
        {"another writer holding the lock past the wait",
         [&] {
             // A raw connection takes the write lock with BEGIN IMMEDIATE and holds it until the
             // case ends.
             ASSERT_EQ(sqlite3_open(Path().c_str(), &locker), SQLITE_OK);
             ASSERT_EQ(sqlite3_exec(locker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr),
                       SQLITE_OK);
         },
         [&] {
             sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
             sqlite3_close_v2(locker);
         }},
    };
    // A 200 ms wait keeps the lock case short.
    SqliteUpdateHistory history(Path(), Waiting(std::chrono::milliseconds(200)));
    std::vector<UpdateRecord> written;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first commits 20 records. written holds them newest first, the order Find
        // returns.
        for (int i = 0; i < 20; ++i, ++n) {
            written.insert(written.begin(), Record(std::to_string(n), n));
            ASSERT_TRUE(history.Add(written.front()).written);
        }
        c.begin();
        // The records named "lost" are never added to written, so they must not appear afterwards.
        const HistoryWrite failed = history.Add(Record("lost", n));
        // A second object opens the file under the same obstacle.
        const HistoryWrite failedAtOpen =
            SqliteUpdateHistory(Path(), Waiting(std::chrono::milliseconds(200)))
                .Add(Record("lost", n));
        // The obstacle is removed before the checks so that the next write and the reads can go
        // through.
        c.end();
        EXPECT_FALSE(failed.written);
        ExpectOneLineAbout(failed.note, Path());
        EXPECT_FALSE(failedAtOpen.written);
        ExpectOneLineAbout(failedAtOpen.note, Path());

        written.insert(written.begin(), Record("after" + std::to_string(n), n));
        ++n;
        const HistoryWrite after = history.Add(written.front());
        EXPECT_TRUE(after.written) << after.note;
        // Nothing was set aside and no other file was left beside the history.
        EXPECT_EQ(Names(folder_),
                  (std::vector<std::string>{"history.sqlite3", "history.sqlite3-shm",
                                            "history.sqlite3-wal"}));
        // All records committed so far, across both cases, read back newest first.
        EXPECT_EQ(FindAll(Path()), written);
    }
}

TEST_F(SqliteHistoryTest, ADamagedFileIsSetAsideWithItsTimeAndANewHistoryStarted) {
    const struct {
        const char* name;
        std::function<void(const std::string&)> damage;
    } cases[] = {
        {"a file that is not a database, with a log beside it",
         [](const std::string& path) {
             // Plain text, not a database.
             std::ofstream(path) << std::string(3000, 'x') << "\nserial,result\n";
             std::ofstream(path + "-wal") << "not a log either";
         }},
        {"a history whose pages are overwritten",
         [](const std::string& path) {
             {
                 SqliteUpdateHistory history(path);
                 for (int i = 0; i < 200; ++i) {
                     ASSERT_TRUE(history.Add(Record(std::to_string(i), i)).written);
                 }
             }
             const auto size = fs::file_size(path);
             // More than eight 4 KiB pages, so overwriting the second half hits the database's
             // pages.
             ASSERT_GT(size, 8 * 4096u);
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             // Overwrites from the middle to the end with 0xA5 bytes.
             file.seekp(static_cast<std::streamoff>(size / 2));
             file << std::string(size / 2, '\xA5');
         }},
    };
    // Matches the set-aside name, stamped year-month-day T hour-minute-second Z in UTC, with an
    // optional -wal or -shm suffix.
    const std::regex aside(R"(history\.sqlite3\.corrupt-(\d{8}T\d{6}Z)(-wal|-shm)?)");
    const auto stamp = [] {
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
        return std::string(text);
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = folder_ + "/case" + std::to_string(n++);
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        const std::string path = dir + "/history.sqlite3";
        c.damage(path);
        const std::string damaged = Read(path);
        const std::string damagedLog = Read(path + "-wal");

        // The stamp in the name must fall between these two. Strings of the same fixed width
        // compare in time order.
        const std::string before = stamp();
        const UpdateRecord record = Record("new", 99);
        const HistoryWrite write = SqliteUpdateHistory(path).Add(record);
        const std::string after = stamp();
        EXPECT_TRUE(write.written) << write.note;
        // Setting a file aside still counts as written, but the note tells where the old file
        // went.
        ExpectOneLineAbout(write.note, path);
        EXPECT_NE(write.note.find("set aside as history.sqlite3.corrupt-"), std::string::npos)
            << write.note;

        // The file as it was found, and its log beside it under the same name.
        std::map<std::string, std::string> setAside;  // by suffix: "", "-wal", "-shm"
        for (const std::string& name : Names(dir)) {
            std::smatch match;
            if (std::regex_match(name, match, aside)) {
                EXPECT_GE(match[1].str(), before);
                EXPECT_LE(match[1].str(), after);
                setAside[match[2].str()] = Read(dir + "/" + name);
            }
        }
        EXPECT_EQ(setAside[""], damaged);
        // A missing file reads as empty on either side, so where no log existed, none is expected.
        EXPECT_EQ(setAside["-wal"], damagedLog);
        EXPECT_EQ(FindAll(path), std::vector<UpdateRecord>{record});
        // The new history is whole.
        EXPECT_EQ(Sql(path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    }
}

TEST_F(SqliteHistoryTest, AWriterKilledInTheMiddleLeavesEveryRecordItHadWritten) {
    // Large records, so that each write spans many pages and a kill lands inside one.
    const auto big = [](int round, int i) {
        UpdateRecord record = Record(std::to_string(round) + "-" + std::to_string(i), i);
        // 20 000 bytes per diagnostic.
        record.lastDiagnostic = std::string(20000, static_cast<char>('a' + i % 26));
        return record;
    };
    std::map<std::string, UpdateRecord> committed;
    for (int round = 0; round < 3; ++round) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            SqliteUpdateHistory history(Path());
            // The bound is far beyond what is reached; the child runs until it is killed.
            for (int i = 0; i < 100000; ++i) {
                if (history.Add(big(round, i)).written) {
                    // Told only once the record is committed.
                    const int told = i;
                    // A 4-byte write to a pipe is all or nothing. If it fails, the child exits 2.
                    if (::write(pipeFds[1], &told, sizeof told) != sizeof told) {
                        ::_exit(2);
                    }
                }
            }
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        // Kills after 30, 100 and 170 reported records in rounds 0, 1 and 2.
        const int killAfter = 30 + 70 * round;
        int told = 0;
        int received = 0;
        // Rebuilds the full record from its index, so the parent knows exactly what the child
        // committed.
        const auto take = [&] {
            if (::read(pipeFds[0], &told, sizeof told) != sizeof told) {
                return false;
            }
            const UpdateRecord record = big(round, told);
            committed.emplace(record.serialBefore, record);
            return true;
        };
        while (received < killAfter && take()) {
            ++received;
        }
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        // Drains indexes sent before the kill. read returns 0 once the child's end closes at its
        // death.
        while (take()) {
        }
        ::close(pipeFds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child must have died of the kill, not ended on its own.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        EXPECT_EQ(Sql(Path(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        std::map<std::string, UpdateRecord> found;
        for (UpdateRecord& record : FindAll(Path())) {
            found.emplace(record.serialBefore, std::move(record));
        }
        // committed accumulates across rounds, so earlier rounds' records must survive later kills
        // too. Extra rows found in the file are allowed.
        for (const auto& [key, record] : committed) {
            const auto there = found.find(key);
            ASSERT_NE(there, found.end()) << key << " was told written, and is gone";
            EXPECT_EQ(there->second, record) << key;
        }
    }
}

TEST_F(SqliteHistoryTest, TheBoundKeepsTheNewestRecords) {
    std::vector<std::string> kept;
    for (int i = 0; i < 25; ++i) {
        // Each object opens the file anew and goes on from its ids.
        SqliteUpdateHistory history(Path(), Keeping(10));
        // Starts at 1000 × i, so record 24 is the newest.
        ASSERT_TRUE(history.Add(Record(std::to_string(i), 1000 * i)).written);
    }
    for (const UpdateRecord& record : FindAll(Path())) {
        kept.push_back(record.serialBefore);
    }
    // Only the last ten, 15 through 24, newest first.
    EXPECT_EQ(kept, (std::vector<std::string>{"24", "23", "22", "21", "20", "19", "18", "17", "16",
                                              "15"}));
}

}  // namespace
}  // namespace parvo

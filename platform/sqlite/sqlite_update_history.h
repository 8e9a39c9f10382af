#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/update_history.h"

struct sqlite3;

namespace parvo {

// The update history in an SQLite database file of its own, shared by every program and
// process that updates sticks on the machine: a table of runs with a write-ahead log, one
// transaction per record, bounded to the newest records.
//
// Nothing here may cost an update: no call throws or aborts. A database that cannot be
// made, opened or written (a read-only folder, a full disk, a lock held beyond the bounded
// wait) makes Add return `written = false` with a one-line note, and the next call tries
// again from the start. A file that is not a database or is damaged is renamed
// `<name>.corrupt-YYYYmmddTHHMMSSZ` (its -wal and -shm beside it, under the same name) and
// a new history is started in its place; the note says so.
//
// One connection per object, behind a mutex: the station's engines may share one object
// from their threads; other objects and other processes wait for each other's write for
// up to `busyWait`.
class SqliteUpdateHistory : public UpdateHistory {
  public:
    // The schema the table is migrated to when opened; `PRAGMA user_version` holds it.
    static constexpr int kSchemaVersion = 2;

    struct Options {
        // The newest records kept; older ones are removed as new ones come.
        std::size_t keptRecords = 100000;
        // How long a write waits for another connection's to end before it gives up.
        std::chrono::milliseconds busyWait{5000};
    };

    // `path` names the database file; its folder, and any missing folder above it, is made
    // private to the user (0700) on the first call, and a new file is made 0600. Nothing
    // is opened before the first Add or Find.
    SqliteUpdateHistory(std::string path, Options options);
    explicit SqliteUpdateHistory(std::string path)
        : SqliteUpdateHistory(std::move(path), Options{}) {}
    ~SqliteUpdateHistory() override;
    SqliteUpdateHistory(const SqliteUpdateHistory&) = delete;
    SqliteUpdateHistory& operator=(const SqliteUpdateHistory&) = delete;

    HistoryWrite Add(const UpdateRecord& record) override;
    std::optional<std::vector<UpdateRecord>> Find(const HistoryQuery& query,
                                                  std::string& note) override;

  private:
    enum class Opened { Yes, No, Damaged };

    bool Open(std::string& note);
    Opened TryOpen(std::string& why);
    bool SetAside(const std::string& why, std::string& note);
    // Brings the schema to kSchemaVersion; a version this program does not know is left
    // alone, and `unknown` says so.
    int Migrate(std::string& unknown);
    int Insert(const UpdateRecord& record);
    void Close(bool asItIs = false);
    std::string Failure(std::string_view what, int code) const;
    static int WaitForTheLock(void* self, int tries);

    const std::string path_;
    const Options options_;
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    // The file the connection opened, so that a file already set aside by another process
    // and replaced by a new one is not set aside again.
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::chrono::steady_clock::time_point busySince_;
};

}  // namespace parvo

#include "sqlite_update_history.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string_view>
#include <thread>
#include <utility>

namespace parvo {

namespace {

// Each step takes the schema from the version of its index to the next one, in a
// transaction of its own. A new file runs them all.
constexpr const char* kMigrations[] = {
    // 1: a run's times, program, stick, EF64 versions, file and result.
    "CREATE TABLE runs ("
    " id INTEGER PRIMARY KEY,"
    " started_ms INTEGER NOT NULL,"
    " ended_ms INTEGER NOT NULL,"
    " program TEXT NOT NULL,"
    " program_version TEXT NOT NULL,"
    " host TEXT NOT NULL,"
    " port TEXT NOT NULL,"
    " serial_before TEXT NOT NULL,"
    " serial_after TEXT NOT NULL,"
    " code_at_start TEXT NOT NULL,"
    " ef64_before TEXT NOT NULL,"
    " ef64_after TEXT NOT NULL,"
    " file_name TEXT NOT NULL,"
    " file_size INTEGER NOT NULL,"
    " file_sha256 TEXT NOT NULL,"
    " result TEXT NOT NULL,"
    " failed_step TEXT NOT NULL,"
    " last_diagnostic TEXT NOT NULL);"
    "CREATE INDEX runs_by_start ON runs (started_ms);",
    // 2: EF32_0's versions, the session log's name, and a stick found by its serial.
    "ALTER TABLE runs ADD COLUMN ef32_before TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE runs ADD COLUMN ef32_after TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE runs ADD COLUMN session_log TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX runs_by_serial_before ON runs (serial_before);"
    "CREATE INDEX runs_by_serial_after ON runs (serial_after);",
};
static_assert(std::size(kMigrations) == SqliteUpdateHistory::kSchemaVersion);

// The record's columns, in the order both statements bind and read them.
constexpr const char* kColumns =
    "started_ms, ended_ms, program, program_version, host, port, serial_before, serial_after,"
    " code_at_start, ef64_before, ef64_after, ef32_before, ef32_after, file_name, file_size,"
    " file_sha256, result, failed_step, last_diagnostic, session_log";

// What sqlite says of a file that is not a database, or one whose pages do not hold
// together. Every other failure (busy, full, read-only, I/O) leaves the file as it is.
bool IsDamage(int code) {
    code &= 0xFF;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// A note is one line, whatever the path or sqlite's message holds.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return text;
}

class Statement {
  public:
    Statement(sqlite3* db, const std::string& sql) {
        code_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr);
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    int code() const { return code_; }
    sqlite3_stmt* get() const { return statement_; }
    void Text(int index, const std::string& text) {
        // SQLITE_TRANSIENT: sqlite copies the text, which need not outlive the call.
        sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
    void Number(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
    std::string TextAt(int column) const {
        const auto* text = sqlite3_column_text(statement_, column);
        return text == nullptr ? std::string()
                               : std::string(reinterpret_cast<const char*>(text),
                                             sqlite3_column_bytes(statement_, column));
    }

  private:
    sqlite3_stmt* statement_ = nullptr;
    int code_ = SQLITE_OK;
};

int Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// The first column of a statement's first row, as text.
int FirstAnswer(sqlite3* db, const char* sql, std::string& answer) {
    Statement statement(db, sql);
    if (statement.code() != SQLITE_OK) {
        return statement.code();
    }
    const int code = sqlite3_step(statement.get());
    if (code == SQLITE_ROW) {
        answer = statement.TextAt(0);
        return SQLITE_OK;
    }
    return code == SQLITE_DONE ? SQLITE_ERROR : code;
}

// Makes `folder` and each missing folder above it, private to the user.
bool MakeFolders(const std::string& folder, std::string& why) {
    for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            why = "cannot make the folder " + part + ": " + std::strerror(errno);
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
    }
}

// "20261213T031218Z"
std::string UtcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

SqliteUpdateHistory::SqliteUpdateHistory(std::string path, Options options)
    : path_(std::move(path)), options_(options) {}

SqliteUpdateHistory::~SqliteUpdateHistory() {
    Close();
}

int SqliteUpdateHistory::WaitForTheLock(void* self, int tries) {
    // Called on the thread that holds the object's mutex, with the connection busy.
    auto& history = *static_cast<SqliteUpdateHistory*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (tries == 0) {
        history.busySince_ = now;
    }
    if (now - history.busySince_ >= history.options_.busyWait) {
        return 0;
    }
    // Another writer holds the lock for a fraction of a millisecond a record, and takes it
    // again as soon as it has more: a short, even wait finds the gap between two of its
    // records, where sqlite's own waits grow to a tenth of a second and may keep missing it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

void SqliteUpdateHistory::Close(bool asItIs) {
    if (asItIs && db_ != nullptr) {
        // The last connection to close a file folds its log into it and removes the log;
        // a damaged file is to be set aside as it was found, log and all.
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

std::string SqliteUpdateHistory::Failure(std::string_view what, int code) const {
    const char* message =
        db_ != nullptr && sqlite3_errcode(db_) == code ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    return "update history " + path_ + " " + std::string(what) + ": " + message;
}

bool SqliteUpdateHistory::Open(std::string& note) {
    if (db_ != nullptr) {
        return true;
    }
    std::string why;
    Opened opened = TryOpen(why);
    if (opened == Opened::Damaged) {
        if (!SetAside(why, note)) {
            return false;
        }
        opened = TryOpen(why);
    }
    if (opened != Opened::Yes) {
        note = OneLine(note.empty() ? why : note + "; " + why);
        return false;
    }
    return true;
}

SqliteUpdateHistory::Opened SqliteUpdateHistory::TryOpen(std::string& why) {
    why.clear();
    const std::size_t slash = path_.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path_.substr(0, slash), why)) {
        why = "update history " + path_ + ": " + why;
        return Opened::No;
    }
    // Made here rather than by sqlite so that it is the user's alone: the write-ahead log
    // and its index take the file's mode.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno != EEXIST) {
        why = "update history " + path_ + " cannot be made: " + std::strerror(errno);
        return Opened::No;
    }
    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0) {
        device_ = info.st_dev;
        inode_ = info.st_ino;
    }

    int code =
        sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const auto fail = [&](std::string_view what) {
        why = Failure(what, code);
        Close(IsDamage(code));
        return IsDamage(code) ? Opened::Damaged : Opened::No;
    };
    if (code != SQLITE_OK) {
        return fail("cannot be opened");
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_handler(db_, &SqliteUpdateHistory::WaitForTheLock, this);

    // The first read of the file: a file that is not a database fails here.
    std::string mode;
    // A second program creating or recovering the same file at this moment makes the
    // switch to the log answer "busy" without a call to the busy handler: it is tried
    // again, within the same bound as any other wait for the lock.
    const auto started = std::chrono::steady_clock::now();
    while ((code = FirstAnswer(db_, "PRAGMA journal_mode=WAL", mode)) != SQLITE_OK &&
           (code & 0xFF) == SQLITE_BUSY &&
           std::chrono::steady_clock::now() - started < options_.busyWait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (code != SQLITE_OK) {
        return fail("cannot be opened");
    }
    if (mode != "wal") {
        why = "update history " + path_ + " cannot keep a write-ahead log (journal mode \"" + mode +
              "\")";
        Close();
        return Opened::No;
    }
    // NORMAL rather than FULL. With a write-ahead log a commit has reached the log, and so
    // the kernel, before it returns: a writer killed or crashed at any point leaves every
    // record it committed, and the log's checksums keep a half-written one out. What NORMAL
    // gives up is the last records before the machine itself loses power, as the log is
    // synced at checkpoints only; FULL syncs it at every commit, which costs milliseconds a
    // record on an ordinary disk, more than a run should wait for its record, and the
    // session logs the records name are not synced either.
    if ((code = Exec(db_, "PRAGMA synchronous=NORMAL")) != SQLITE_OK) {
        return fail("cannot be opened");
    }
    std::string check;
    if ((code = FirstAnswer(db_, "PRAGMA quick_check", check)) != SQLITE_OK) {
        return fail("cannot be checked");
    }
    if (check != "ok") {
        why = "update history " + path_ + " is damaged: " + check.substr(0, 200);
        Close(true);
        return Opened::Damaged;
    }
    std::string unknown;
    if ((code = Migrate(unknown)) != SQLITE_OK) {
        if (unknown.empty()) {
            return fail("cannot be brought to its schema");
        }
        why = unknown;
        Close();
        return Opened::No;
    }
    return Opened::Yes;
}

int SqliteUpdateHistory::Migrate(std::string& unknown) {
    for (;;) {
        std::string answer;
        int code = FirstAnswer(db_, "PRAGMA user_version", answer);
        if (code != SQLITE_OK) {
            return code;
        }
        const int version = std::atoi(answer.c_str());
        if (version < 0 || version > kSchemaVersion) {
            unknown = "update history " + path_ + " has schema version " + answer +
                      ", unknown to this program (which writes version " +
                      std::to_string(kSchemaVersion) + "): it is left as it is";
            return SQLITE_ERROR;
        }
        if (version == kSchemaVersion) {
            return SQLITE_OK;
        }
        if ((code = Exec(db_, "BEGIN IMMEDIATE")) != SQLITE_OK) {
            return code;
        }
        // Another process may have migrated it while this one waited for the lock.
        code = FirstAnswer(db_, "PRAGMA user_version", answer);
        if (code == SQLITE_OK && std::atoi(answer.c_str()) == version) {
            code = Exec(db_, kMigrations[version]);
            if (code == SQLITE_OK) {
                const std::string next = "PRAGMA user_version=" + std::to_string(version + 1);
                code = Exec(db_, next.c_str());
            }
        }
        if (code == SQLITE_OK) {
            code = Exec(db_, "COMMIT");
        }
        if (code != SQLITE_OK) {
            if (!sqlite3_get_autocommit(db_)) {
                Exec(db_, "ROLLBACK");
            }
            return code;
        }
    }
}

bool SqliteUpdateHistory::SetAside(const std::string& why, std::string& note) {
    Close(true);
    // Another process that met the same damage may have set the file aside already and
    // started a new one in its place: that one is left alone.
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0 || info.st_dev != device_ || info.st_ino != inode_) {
        return true;
    }
    const std::string stamp = path_ + ".corrupt-" + UtcStamp();
    std::string aside = stamp;
    for (int n = 2; Exists(aside); ++n) {
        aside = stamp + "-" + std::to_string(n);
    }
    if (::rename(path_.c_str(), aside.c_str()) != 0) {
        note = OneLine(why + "; it cannot be set aside: " + std::strerror(errno));
        return false;
    }
    // The old log must not stay, or the new file would take its pages as its own.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::string from = path_ + suffix;
        if (::rename(from.c_str(), (aside + suffix).c_str()) != 0 && errno != ENOENT &&
            ::unlink(from.c_str()) != 0 && errno != ENOENT) {
            note = OneLine(why + "; its " + suffix +
                           " file cannot be set aside: " + std::strerror(errno));
            return false;
        }
    }
    const std::size_t slash = aside.rfind('/');
    note =
        OneLine(why + "; set aside as " + aside.substr(slash + 1) + ", and a new history started");
    return true;
}

int SqliteUpdateHistory::Insert(const UpdateRecord& record) {
    int code = Exec(db_, "BEGIN IMMEDIATE");
    if (code == SQLITE_OK) {
        Statement insert(db_, std::string("INSERT INTO runs (") + kColumns +
                                  ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12,"
                                  " ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)");
        code = insert.code();
        if (code == SQLITE_OK) {
            insert.Number(1, record.startedMs);
            insert.Number(2, record.endedMs);
            insert.Text(3, record.program);
            insert.Text(4, record.programVersion);
            insert.Text(5, record.host);
            insert.Text(6, record.port);
            insert.Text(7, record.serialBefore);
            insert.Text(8, record.serialAfter);
            insert.Text(9, record.codeAtStart);
            insert.Text(10, record.ef64Before);
            insert.Text(11, record.ef64After);
            insert.Text(12, record.ef32Before);
            insert.Text(13, record.ef32After);
            insert.Text(14, record.fileName);
            insert.Number(15, static_cast<std::int64_t>(record.fileSize));
            insert.Text(16, record.fileSha256);
            insert.Text(17, std::string(RunResultWord(record.result)));
            insert.Text(18, record.failedStep);
            insert.Text(19, record.lastDiagnostic);
            insert.Text(20, record.sessionLog);
            code = sqlite3_step(insert.get());
            code = code == SQLITE_DONE ? SQLITE_OK : code;
        }
    }
    // The oldest go, through the key's order: ids only grow, since only the lowest are
    // ever removed, so this touches the few rows past the bound and nothing else.
    const sqlite3_int64 id = sqlite3_last_insert_rowid(db_);
    const auto kept = static_cast<sqlite3_int64>(options_.keptRecords);
    if (code == SQLITE_OK && id > kept) {
        Statement trim(db_, "DELETE FROM runs WHERE id <= ?1");
        code = trim.code();
        if (code == SQLITE_OK) {
            trim.Number(1, id - kept);
            code = sqlite3_step(trim.get());
            code = code == SQLITE_DONE ? SQLITE_OK : code;
        }
    }
    if (code == SQLITE_OK) {
        code = Exec(db_, "COMMIT");
    }
    if (code != SQLITE_OK && !sqlite3_get_autocommit(db_)) {
        Exec(db_, "ROLLBACK");
    }
    return code;
}

HistoryWrite SqliteUpdateHistory::Add(const UpdateRecord& record) {
    const std::lock_guard lock(mutex_);
    HistoryWrite write;
    if (!Open(write.note)) {
        return write;
    }
    int code = Insert(record);
    if (IsDamage(code)) {
        // Damage the check at opening did not see: set aside, and write to a new file.
        if (!SetAside(Failure("is damaged", code), write.note)) {
            return write;
        }
        std::string opening;
        if (!Open(opening)) {
            write.note = OneLine(write.note + "; " + opening);
            return write;
        }
        code = Insert(record);
    }
    if (code == SQLITE_OK) {
        write.written = true;
        return write;
    }
    const std::string failure = Failure("not written", code);
    write.note = OneLine(write.note.empty() ? failure : write.note + "; " + failure);
    // The next write starts again from opening the file, which may have come back.
    Close();
    return write;
}

std::optional<std::vector<UpdateRecord>> SqliteUpdateHistory::Find(const HistoryQuery& query,
                                                                   std::string& note) {
    const std::lock_guard lock(mutex_);
    note.clear();
    if (!Open(note)) {
        return std::nullopt;
    }
    std::string sql = std::string("SELECT ") + kColumns + " FROM runs WHERE started_ms >= ?1";
    if (!query.serial.empty()) {
        sql += " AND (serial_before = ?2 OR serial_after = ?2)";
    }
    if (query.result) {
        sql += " AND result = ?3";
    }
    sql += " ORDER BY started_ms DESC, id DESC LIMIT ?4";
    Statement select(db_, sql);
    int code = select.code();
    std::vector<UpdateRecord> records;
    if (code == SQLITE_OK) {
        select.Number(1, query.sinceMs);
        select.Text(2, query.serial);
        select.Text(3, std::string(RunResultWord(query.result.value_or(RunResult::Fail))));
        select.Number(4, query.limit == 0 ? -1 : static_cast<std::int64_t>(query.limit));
        while ((code = sqlite3_step(select.get())) == SQLITE_ROW) {
            sqlite3_stmt* row = select.get();
            UpdateRecord& record = records.emplace_back();
            record.startedMs = sqlite3_column_int64(row, 0);
            record.endedMs = sqlite3_column_int64(row, 1);
            record.program = select.TextAt(2);
            record.programVersion = select.TextAt(3);
            record.host = select.TextAt(4);
            record.port = select.TextAt(5);
            record.serialBefore = select.TextAt(6);
            record.serialAfter = select.TextAt(7);
            record.codeAtStart = select.TextAt(8);
            record.ef64Before = select.TextAt(9);
            record.ef64After = select.TextAt(10);
            record.ef32Before = select.TextAt(11);
            record.ef32After = select.TextAt(12);
            record.fileName = select.TextAt(13);
            record.fileSize = static_cast<std::uint64_t>(sqlite3_column_int64(row, 14));
            record.fileSha256 = select.TextAt(15);
            // Only this program's words are ever written; anything else reads as a FAIL.
            record.result = RunResultFromWord(select.TextAt(16)).value_or(RunResult::Fail);
            record.failedStep = select.TextAt(17);
            record.lastDiagnostic = select.TextAt(18);
            record.sessionLog = select.TextAt(19);
        }
    }
    if (code != SQLITE_DONE) {
        const std::string failure = Failure("cannot be read", code);
        note = OneLine(note.empty() ? failure : note + "; " + failure);
        Close();
        return std::nullopt;
    }
    return records;
}

}  // namespace parvo

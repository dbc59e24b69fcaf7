#include "platform/sqlite/CppSQLite3Connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

#include "platform/sqlite/CppSQLite3DBU.h"
#include "platform/sqlite/CppSQLite3Exception.h"
#include "platform/sqlite/SqliteOpen.h"
#include "platform/os/FileSystem.h"
#include "platform/base/Text.h"

namespace {

// Statements beyond this many are prepared for each use: only texts built per
// call (an id list of varying length) come near it.
const size_t kKeptStatements = 128;

// What the log file is cut back to whenever SQLite starts it over: about the
// size its automatic checkpoint lets it reach (1000 pages), so the log of a
// long stored list does not stay on disk at that list's size.
const char kLogLimit[] = "PRAGMA journal_size_limit = 4194304";

}  // namespace

CppSQLite3Connection::CppSQLite3Connection(const std::wstring& path)
    : m_path(path), m_utf8Path(Text::ToUtf8(path)), m_waitMs(CppSQLite3DBU::kBusyTimeoutMs) {
    sqlite3* db = nullptr;
    int rc = SqliteOpen(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (rc != SQLITE_OK) {
        CppSQLite3Exception error(rc, SqliteOpenError(path, db, rc));
        sqlite3_close(db);
        throw error;
    }
    m_db = db;
    sqlite3_busy_handler(m_db, &CppSQLite3Connection::OnBusy, this);
    sqlite3_extended_result_codes(m_db, 1);
    // SQLite reads the file lazily; reading the schema here makes a file that is
    // not a database fail to open instead of failing at its first statement.
    rc = sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        CppSQLite3Exception error(rc, sqlite3_errmsg(m_db));
        sqlite3_close_v2(m_db);
        throw error;
    }
    // A stored list is mostly appends: 1 MB of page cache stores as fast as
    // SQLite's 2 MB (512 KB was a third slower at 50,000 activities), and a
    // cycle's peak memory stays under three times its reply.
    sqlite3_exec(m_db, "PRAGMA cache_size = -1024", nullptr, nullptr, nullptr);
    // A multi-row insert keeps a statement journal of the pages it changes; in
    // a temporary file it cost two writes a page, in memory it is a few pages.
    sqlite3_exec(m_db, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
    sqlite3_exec(m_db, kLogLimit, nullptr, nullptr, nullptr);
    sqlite3_commit_hook(m_db, &CppSQLite3Connection::OnCommit, this);
    RememberFile();
}

CppSQLite3Connection::~CppSQLite3Connection() {
    for (auto& kept : m_busy) sqlite3_finalize(kept.first);
    // SQLite empties the log only when the last connection of every process closes.
    if (!m_leaveLog && sqlite3_get_autocommit(m_db)) EmptyLog();
    sqlite3_close_v2(m_db);  // statements of cursors not yet finalized keep it until they are
}

int CppSQLite3Connection::OnBusy(void* self, int count) {
    auto* connection = static_cast<CppSQLite3Connection*>(self);
    if (connection->m_stop && connection->m_stop->load()) return 0;
    auto now = std::chrono::steady_clock::now();
    if (count == 0) connection->m_waitStart = now;
    auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - connection->m_waitStart).count();
    if (waited >= connection->m_waitMs) return 0;
    // SQLite's own steps, short enough that a stop is seen within 50 ms.
    static const int kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50};
    const int steps = static_cast<int>(sizeof kSteps / sizeof kSteps[0]);
    int64_t pause = std::min<int64_t>(kSteps[std::min(count, steps - 1)], connection->m_waitMs - waited);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    return 1;
}

int CppSQLite3Connection::OnCommit(void* self) {
    ++static_cast<CppSQLite3Connection*>(self)->m_commits;
    return 0;
}

sqlite3_stmt* CppSQLite3Connection::Find(const std::wstring& sql) {
    auto found = m_byText.find(sql);
    if (found == m_byText.end()) return nullptr;
    bool& busy = m_busy[found->second];
    if (busy) return nullptr;  // in use further up: the caller prepares another
    busy = true;
    return found->second;
}

bool CppSQLite3Connection::Keep(const std::wstring& sql, sqlite3_stmt* statement) {
    if (m_byText.size() >= kKeptStatements || m_byText.count(sql)) return false;
    m_byText.emplace(sql, statement);
    m_busy.emplace(statement, true);
    return true;
}

void CppSQLite3Connection::GiveBack(sqlite3_stmt* statement) {
    auto kept = m_busy.find(statement);
    if (kept == m_busy.end()) {
        sqlite3_finalize(statement);
        return;
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    kept->second = false;
}

void CppSQLite3Connection::ReleaseMemory() {
    for (auto it = m_byText.begin(); it != m_byText.end();) {
        auto kept = m_busy.find(it->second);
        if (kept != m_busy.end() && kept->second) {
            ++it;
            continue;
        }
        if (kept != m_busy.end()) m_busy.erase(kept);
        sqlite3_finalize(it->second);
        it = m_byText.erase(it);
    }
    sqlite3_db_release_memory(m_db);
}

bool CppSQLite3Connection::Clean() {
    // A statement left running would hold its read snapshot into the next use.
    for (sqlite3_stmt* s = sqlite3_next_stmt(m_db, nullptr); s; s = sqlite3_next_stmt(m_db, s)) {
        if (sqlite3_stmt_busy(s)) sqlite3_reset(s);
    }
    if (sqlite3_get_autocommit(m_db)) return true;
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return sqlite3_get_autocommit(m_db) != 0;
}

void CppSQLite3Connection::EmptyLog() {
    if (FileSys::FileSize(m_path + L"-wal") <= 0) return;
    // Without waiting: a reader in the way empties it when its own use ends
    // (one of the host's own readers: at the next use of ours).
    int waitMs = m_waitMs;
    m_waitMs = 0;
    sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    m_waitMs = waitMs;
}

bool CppSQLite3Connection::FileIdentity::operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modifiedSeconds == other.modifiedSeconds && modifiedNanoseconds == other.modifiedNanoseconds;
}

bool CppSQLite3Connection::Identify(const std::string& path, FileIdentity& identity) {
    FileSys::FileStat info;
    if (!FileSys::StatPath(Text::FromUtf8(path), info)) return false;
    identity.device = info.device;
    identity.inode = info.fileId;
    identity.size = info.size;
    identity.modifiedSeconds = info.modifiedNs / 1000000000;
    identity.modifiedNanoseconds = info.modifiedNs % 1000000000;
    return true;
}

bool CppSQLite3Connection::SameFile() const {
    FileIdentity now;
    return Identify(m_utf8Path, now) && now == m_file;
}

void CppSQLite3Connection::RememberFile() {
    if (!Identify(m_utf8Path, m_file)) m_file = FileIdentity();
    m_commits = 0;
}

void CppSQLite3Connection::LeaveLogOnClose() {
    m_leaveLog = true;
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

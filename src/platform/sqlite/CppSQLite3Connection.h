// One open SQLite connection: the handle, the statements prepared on it (kept
// by their text and reset between uses) and the identity of the file it was
// opened on. Shared by the CppSQLite3DBU that uses it and the cursors over its
// statements, so a cursor never outlives its statement. Used by one thread at
// a time; a pool may hand it from one thread to another between uses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

class CppSQLite3Connection {
public:
    // Opens an existing file for reading and writing; never creates one.
    // Raises CppSQLite3Exception with SQLite's code and message.
    explicit CppSQLite3Connection(const std::wstring& path);
    CppSQLite3Connection(const CppSQLite3Connection&) = delete;
    CppSQLite3Connection& operator=(const CppSQLite3Connection&) = delete;
    // Finalizes every statement and closes; an open transaction is rolled back.
    ~CppSQLite3Connection();

    sqlite3* Handle() const { return m_db; }
    const std::wstring& Path() const { return m_path; }

    // The kept statement of this text when it is free (marked busy), else null.
    sqlite3_stmt* Find(const std::wstring& sql);
    // Keeps a statement prepared from the text, marked busy; false when there is
    // no room (the caller then finalizes it itself).
    bool Keep(const std::wstring& sql, sqlite3_stmt* statement);
    // Hands a statement back: a kept one is reset with its values cleared, any
    // other is finalized.
    void GiveBack(sqlite3_stmt* statement);

    // Between two uses: ends statements still running and rolls back a
    // transaction left open. False when a transaction could not be ended, so
    // the connection must not be used again.
    bool Clean();
    // When the log holds anything (a write of this or any other connection),
    // writes it into the file and empties it, unless a reader stands in the
    // way; never waits. Done at the close: between uses the log is left to
    // SQLite's own checkpoints (and kept short, see the constructor).
    void EmptyLog();
    // The flag that ends a wait for another connection's lock at once (module
    // release); none: the wait lasts CppSQLite3DBU::kBusyTimeoutMs.
    void SetStop(std::shared_ptr<const std::atomic<bool>> stop) { m_stop = std::move(stop); }
    // Whether the path still names the file as it was at the last RememberFile
    // (device, inode, size, modification time): false when it was deleted,
    // replaced or rewritten by something else.
    bool SameFile() const;
    void RememberFile();
    // Whether this connection committed anything since the last RememberFile
    // (a commit may have written the log into the file).
    bool CommittedSinceRemembered() const { return m_commits != 0; }
    // Whether the store's opening check (its schema version) passed on this
    // connection; a kept connection is checked at its first use only.
    bool Checked() const { return m_checked; }
    void MarkChecked() { m_checked = true; }
    // Gives back the page cache's free pages and the kept statements not in
    // use (prepared again at their next use).
    void ReleaseMemory();
    // Makes the close leave the log files alone: after the file was replaced
    // they may already serve the new one.
    void LeaveLogOnClose();

private:
    static int OnBusy(void* self, int count);
    static int OnCommit(void* self);

    sqlite3* m_db = nullptr;
    std::wstring m_path;
    std::string m_utf8Path;
    std::unordered_map<std::wstring, sqlite3_stmt*> m_byText;
    std::unordered_map<sqlite3_stmt*, bool> m_busy;  // the kept statements, true while in use
    struct FileIdentity {
        uint64_t device = 0, inode = 0;
        int64_t size = -1, modifiedSeconds = 0, modifiedNanoseconds = 0;
        bool operator==(const FileIdentity& other) const;
    };
    static bool Identify(const std::string& path, FileIdentity& identity);

    FileIdentity m_file;
    bool m_leaveLog = false;
    bool m_checked = false;
    int m_commits = 0;  // since the last RememberFile
    int m_waitMs;  // how long OnBusy waits for a lock
    std::chrono::steady_clock::time_point m_waitStart;
    std::shared_ptr<const std::atomic<bool>> m_stop;
};

// One connection to an existing SQLite file, closed by its destructor. Every
// statement takes its values as bound "?" parameters, one SqlArg each, and a
// statement whose number of parameters differs from the values given is refused.
// Errors are raised as CppSQLite3Exception with SQLite's own code and message.
// Statements are prepared once per connection and text and reset between uses.
// A connection belongs to one thread at a time: either one of its own, or the
// thread's kept connection from a pool, handed back by close.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sqlite/CppSQLite3QueryU.h"
#include "platform/sqlite/SqlArg.h"

struct sqlite3;
class CppSQLite3Connection;
class CppSQLite3Pool;

class CppSQLite3DBU {
public:
    // How long a statement waits for another connection's write lock (a running
    // ingestion holds it while it stores a list) before it fails as busy; a
    // stop flag given to open ends the wait at once.
    static const int kBusyTimeoutMs = 60000;

    CppSQLite3DBU() = default;
    CppSQLite3DBU(const CppSQLite3DBU&) = delete;
    CppSQLite3DBU& operator=(const CppSQLite3DBU&) = delete;
    ~CppSQLite3DBU();

    // Opens an existing database file for reading and writing; never creates one.
    void open(const std::wstring& path);
    // The same on the calling thread's kept connection of the pool (see
    // CppSQLite3Pool); a null pool opens a connection of its own. While the
    // stop flag is set, a statement waiting for a lock fails as busy at once.
    void open(const std::wstring& path, const std::shared_ptr<CppSQLite3Pool>& pool,
              std::shared_ptr<const std::atomic<bool>> stop = nullptr);
    // Runs one query; the cursor stands on its first row.
    CppSQLite3QueryU execQuery(const std::wstring& sql, const SqlArgs& args = SqlArgs());
    // Runs a changing statement and returns the rows it changed. Without values
    // the text may hold several statements (maintenance scripts), run in order
    // as one unit: all of them or, when one fails, none. A script may not
    // begin or end a transaction of its own.
    int execDML(const std::wstring& sql, const SqlArgs& args = SqlArgs());
    // Whether the file could only be opened for reading (write-protected).
    bool isReadOnly() const;
    // The record id of the last row this connection inserted (0 before any).
    int64_t lastInsertRowId() const;
    // Whether the connection passed the caller's opening check at an earlier
    // open (a kept one); markChecked records that it passed now.
    bool wasChecked() const;
    void markChecked();
    // Gives back the page cache's pages no statement holds and the kept
    // statements not in use: a long write leaves a kept connection's cache
    // full, and its statements prepared, for as long as it is kept.
    void releaseMemory();
    // Closes, or hands a kept connection back to its pool; never throws.
    void close();
    bool isOpen() const { return m_connection != nullptr; }

private:
    sqlite3_stmt* Statement(const std::wstring& sql, bool& kept, bool& script);
    sqlite3_stmt* Prepare(const std::string& sql, size_t& used) const;
    // stepsAtOnce: the statement runs to its end and is reset before the next
    // Bind, so its texts may stay in the buffer instead of being copied.
    void Bind(sqlite3_stmt* statement, const SqlArgs& args, bool stepsAtOnce) const;
    void RunOne(sqlite3_stmt* statement, const SqlArgs& args) const;
    bool HoldsMore(const std::string& text, size_t used) const;
    void RunScript(const std::string& text, sqlite3_stmt* first, size_t used);
    void RunScriptStatement(sqlite3_stmt* statement) const;
    void Exec(const char* sql) const;
    void Raise(int code) const;

    sqlite3* Handle() const;

    std::shared_ptr<CppSQLite3Connection> m_connection;
    std::shared_ptr<CppSQLite3Pool> m_pool;  // set while m_connection is a kept one
    // SQLite copies each bound value, so one buffer serves every value of the
    // object's statements (a member: a thread_local string would register a
    // destructor at thread exit, which the Windows runtime mishandles and which
    // takes the loader's lock on Linux).
    mutable std::string m_bindText;
    mutable std::vector<size_t> m_bindEnds;  // where each value's bytes end in m_bindText
};

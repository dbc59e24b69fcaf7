// One connection to an existing SQLite file, closed by its destructor. Every
// statement takes its values as bound "?" parameters, one SqlArg each, and a
// statement whose number of parameters differs from the values given is refused.
// Errors are raised as CppSQLite3Exception with SQLite's own code and message.
// A connection belongs to one thread at a time; open one per operation.
#pragma once

#include <string>

#include "platform/CppSQLite3QueryU.h"
#include "platform/SqlArg.h"

struct sqlite3;

class CppSQLite3DBU {
public:
    // How long a statement waits for another connection's write lock (a running
    // ingestion holds it while it downloads forms) before it fails as busy.
    static const int kBusyTimeoutMs = 60000;

    CppSQLite3DBU() = default;
    CppSQLite3DBU(const CppSQLite3DBU&) = delete;
    CppSQLite3DBU& operator=(const CppSQLite3DBU&) = delete;
    ~CppSQLite3DBU();

    // Opens an existing database file for reading and writing; never creates one.
    void open(const std::wstring& path);
    // Runs one query; the cursor stands on its first row.
    CppSQLite3QueryU execQuery(const std::wstring& sql, const SqlArgs& args = SqlArgs());
    // Runs a changing statement and returns the rows it changed. Without values
    // the text may hold several statements (maintenance scripts), run in order
    // as one unit: all of them or, when one fails, none. A script may not
    // begin or end a transaction of its own.
    int execDML(const std::wstring& sql, const SqlArgs& args = SqlArgs());
    void close();
    bool isOpen() const { return m_db != nullptr; }

private:
    sqlite3_stmt* Prepare(const std::string& sql, size_t& used) const;
    void Bind(sqlite3_stmt* statement, const SqlArgs& args) const;
    void RunOne(sqlite3_stmt* statement, const SqlArgs& args) const;
    bool HoldsMore(const std::string& text, size_t used) const;
    void RunScript(const std::string& text, sqlite3_stmt* first, size_t used);
    void RunScriptStatement(sqlite3_stmt* statement) const;
    void Exec(const char* sql) const;
    void Raise(int code) const;

    sqlite3* m_db = nullptr;
};

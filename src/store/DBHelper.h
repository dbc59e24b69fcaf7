// The three steps every content-store operation takes on a database: open an
// existing file, run a query into the caller's cursor, run a changing
// statement. No state; errors of the SQLite wrapper end here as a false result
// and a log line (with SQLite's code and message). Any thread, each with its
// own connection (or its kept one of a pool).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/sqlite/CppSQLite3DBU.h"

class CppSQLite3Exception;

class CDBHelper {
public:
    // Opens an existing file; a missing one is never created here. With a
    // pool, db takes the calling thread's kept connection to the file. Once
    // stop is set, waiting for another connection's lock fails at once. An
    // older schema is upgraded first; a newer one is refused (SchemaUpgrade.h).
    static bool OpenDB(const std::wstring& fileName, CppSQLite3DBU& db,
                       const std::shared_ptr<CppSQLite3Pool>& pool = nullptr,
                       const std::shared_ptr<const std::atomic<bool>>& stop = nullptr);
    // Runs a query and hands its cursor to the caller's query.
    static bool ExecuteSQL(const std::wstring& sql, CppSQLite3DBU& db, CppSQLite3QueryU& query,
                           const SqlArgs& args = SqlArgs());
    static bool ExecuteDML(const std::wstring& sql, CppSQLite3DBU& db, const SqlArgs& args = SqlArgs());

    // A user database that is no database, or fails SQLite's quick check, is
    // moved aside as "<name>.corrupt-YYYYMMDD-HHMMSS" (with its -wal and -shm
    // files; never deleted) and a fresh copy of the template takes its place.
    // False only when it was damaged and could not be replaced; a missing file,
    // or one that cannot be checked now (locked), is left alone. The pool's
    // idle connections to a damaged file are closed first (Windows moves no
    // file that a handle holds open).
    static bool RecoverIfCorrupt(const std::wstring& dbPath,
                                 const std::shared_ptr<CppSQLite3Pool>& pool = nullptr);

    // The wrapper's own code and message, under the caller's name.
    static void LogError(const wchar_t* function, const CppSQLite3Exception& error);
};

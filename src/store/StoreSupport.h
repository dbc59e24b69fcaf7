// Stateless helpers shared by the content-store sources: the codec of the
// encoded columns, the re-rooting of stored paths under the current data
// path, and catching what the SQLite wrapper
// raises while rows are read.
#pragma once

#include <exception>
#include <string>

#include "platform/sqlite/CppSQLite3Exception.h"
#include "platform/base/Log.h"
#include "platform/base/Text.h"
#include "store/AccessDB.h"
#include "store/DBHelper.h"

namespace Store {

// A copy of the value through EncodeString, for an encoded column.
std::wstring Encoded(std::wstring text);
// The column text through DecodeString; text that is not an encoding is kept as stored.
std::wstring Decoded(std::wstring text);

// Replaces, everywhere in the path, its first n characters (n = the data
// path's length) by the data path. Unchanged when either is empty.
std::wstring Reroot(const std::wstring& path, const std::wstring& dataPath);
// Re-roots a stored path that no longer exists under the current data path;
// a path that exists is returned as it is.
std::wstring RerootMissing(const std::wstring& path);

// The catalog statement of the id; empty when the catalog has none.
std::wstring Sql(const wchar_t* id);

// Opens the session's database on the thread's kept connection; a failure is
// logged under the operation's name with the file name.
bool Open(const wchar_t* function, const UserSession& session, CppSQLite3DBU& db);

// CAccessDB::ExecuteQuery and CAccessDB::ExecuteDML on the session's database
// and kept connection, with the same log lines.
bool ExecuteQuery(const std::wstring& sql, const UserSession& session, CppSQLite3DBU& db,
                  CppSQLite3QueryU& query, const SqlArgs& args = SqlArgs());
bool ExecuteDML(const std::wstring& sql, const UserSession& session, const SqlArgs& args = SqlArgs());

// Runs body (which returns bool); an error raised while reading rows becomes
// false and a log line under the operation's name, followed by the
// operation's own failure line (a format taking the statement text, made by
// describe only then) when given.
template <typename Body, typename Describe>
bool GuardedAs(const wchar_t* function, Body&& body, const wchar_t* failFormat, Describe&& describe) {
    try {
        return body();
    } catch (const CppSQLite3Exception& error) {
        CDBHelper::LogError(function, error);
    } catch (const std::exception& error) {
        SKLOG(function, L"unexpected error: %s", Text::FromUtf8(error.what()).c_str());
    }
    if (failFormat) SKLOG(function, failFormat, describe().c_str());
    return false;
}

template <typename Body>
bool Guarded(const wchar_t* function, Body&& body, const wchar_t* failFormat = nullptr,
             const std::wstring& statement = std::wstring()) {
    return GuardedAs(function, body, failFormat, [&] { return statement; });
}

// The same, the failure line showing the statement with its values.
template <typename Body>
bool Guarded(const wchar_t* function, Body&& body, const wchar_t* failFormat, const std::wstring& sql,
             const SqlArgs& args) {
    return GuardedAs(function, body, failFormat, [&] { return DescribeSql(sql, args); });
}

// Opens the session's database, runs the query and reads its rows with read
// (taking the query). A failed query and rows that cannot be read are logged
// under the operation with failFormat (a format taking the statement text).
template <typename Read>
bool QueryFile(const wchar_t* function, const std::wstring& sql, const UserSession& session,
               const SqlArgs& args, const wchar_t* failFormat, Read&& read) {
    CppSQLite3DBU db;
    CppSQLite3QueryU query;
    if (!ExecuteQuery(sql, session, db, query, args)) {
        SKLOG(function, failFormat, DescribeSql(sql, args).c_str());
        return false;
    }
    return Guarded(
        function, [&] { return read(query); }, failFormat, sql, args);
}

}  // namespace Store

// The core operations of the content store: open, query, change, record ids
// and the maintenance statement.
#include "store/AccessDB.h"

#include "config/ConfigData.h"
#include "platform/base/Log.h"
#include "store/DBHelper.h"
#include "store/StoreSupport.h"

namespace {

// The session's pool and stop flag, when there is a session.
struct Link {
    // Both pointers are empty in a default Link, which is what the forms taking a file name pass.
    std::shared_ptr<CppSQLite3Pool> pool;
    std::shared_ptr<const std::atomic<bool>> stop;
};

// Opens the database first, then starts the statement on it. On success both stay with the caller,
// and the cursor still runs on db, so db must outlive query and stay open while rows are read.
bool Query(const std::wstring& sql, const std::wstring& fileName, const Link& link, CppSQLite3DBU& db,
           CppSQLite3QueryU& query, const SqlArgs& args) {
    if (sql.empty()) {
        SKLOG(L"CAccessDB::ExecuteQuery", L"%s", L"sql语句为空");
        return false;
    }
    if (!CDBHelper::OpenDB(fileName, db, link.pool, link.stop)) {
        SKLOG(L"CAccessDB::ExecuteQuery", L"数据库打开失败,数据库文件名=%s", fileName.c_str());
        return false;
    }
    if (!CDBHelper::ExecuteSQL(sql, db, query, args)) {
        SKLOG(L"CAccessDB::ExecuteQuery", L"执行sql语句失败,sql=%s", DescribeSql(sql, args).c_str());
        return false;
    }
    return true;
}

// Here the connection is a local, so it is given up on each return, failed or not. Nothing of it,
// such as the last insert id, can be asked for afterwards; callers that need that id must run the
// insert on a database they hold open.
bool Change(const std::wstring& sql, const std::wstring& fileName, const Link& link, const SqlArgs& args) {
    if (sql.empty()) {
        SKLOG(L"CAccessDB::ExecuteDML", L"%s", L"sql语句为空");
        return false;
    }
    CppSQLite3DBU db;
    if (!CDBHelper::OpenDB(fileName, db, link.pool, link.stop)) {
        SKLOG(L"CAccessDB::ExecuteDML", L"数据库打开失败,数据库文件名=%s", fileName.c_str());
        return false;
    }
    if (!CDBHelper::ExecuteDML(sql, db, args)) {
        SKLOG(L"CAccessDB::ExecuteDML", L"操作失败,sql=%s", DescribeSql(sql, args).c_str());
        return false;
    }
    return true;
}

}  // namespace

bool CAccessDB::ExecuteQuery(const std::wstring& sql, const std::wstring& fileName, CppSQLite3DBU& db,
                             CppSQLite3QueryU& query, const SqlArgs& args) {
    return Query(sql, fileName, Link(), db, query, args);
}

bool CAccessDB::ExecuteDML(const std::wstring& sql, const std::wstring& fileName, const SqlArgs& args) {
    return Change(sql, fileName, Link(), args);
}

// Differs from the file name form in handing on the session's pool and stop flag along with its
// path.
bool Store::ExecuteQuery(const std::wstring& sql, const UserSession& session, CppSQLite3DBU& db,
                         CppSQLite3QueryU& query, const SqlArgs& args) {
    return Query(sql, session.dbPath, {session.connections, session.stop}, db, query, args);
}

bool Store::ExecuteDML(const std::wstring& sql, const UserSession& session, const SqlArgs& args) {
    return Change(sql, session.dbPath, {session.connections, session.stop}, args);
}

// Runs on the caller's open database, so it sees that connection's own uncommitted rows.
bool CAccessDB::GetRecordID(const wchar_t* statementId, CppSQLite3DBU& db, int32_t& id) {
    std::wstring sql = Store::Sql(statementId);
    if (sql.empty()) {
        SKLOG(L"CAccessDB::GetRecordID", L"%s", L"未获得记录ID的sql语句");
        return false;
    }
    CppSQLite3QueryU query;
    if (!CDBHelper::ExecuteSQL(sql, db, query)) {
        SKLOG(L"CAccessDB::GetRecordID", L"未获得记录ID,sql=%s", sql.c_str());
        return false;
    }
    // Field reads can throw in CppSQLite3, so they run inside Guarded rather than bare.
    return Store::Guarded(
        L"CAccessDB::GetRecordID",
        [&] {
            // No row gives 1, and so does a row whose id is null, through the default 0; an id of
            // 41 gives 42.
            id = query.eof() ? 1 : query.getIntField(L"id", 0) + 1;
            return true;
        },
        L"未获得记录ID,sql=%s", sql);
}

// The text runs with no bound values, so it must be complete in itself. An empty one is refused
// before the database is opened.
bool CAccessDB::UpdateDB(const UserSession& session, const std::wstring& sql) {
    if (sql.empty()) return false;
    const std::wstring& fileName = session.dbPath;
    // A connection of its own: a maintenance script may change settings of the
    // connection (pragmas) that must not reach later operations.
    CppSQLite3DBU db;
    // The null pool keeps this connection out of the kept ones, while the stop flag still applies.
    if (!CDBHelper::OpenDB(fileName, db, nullptr, session.stop)) {
        SKLOG(L"CAccessDB::UpdateDB", L"数据库打开失败,数据库文件名=%s", fileName.c_str());
        return false;
    }
    if (!CDBHelper::ExecuteDML(sql, db)) {
        SKLOG(L"CAccessDB::UpdateDB", L"更新数据失败，sql=%s", sql.c_str());
        return false;
    }
    return true;
}

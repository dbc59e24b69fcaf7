#include "store/DBHelper.h"

#include "platform/CppSQLite3Exception.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Text.h"

void CDBHelper::LogError(const wchar_t* function, const CppSQLite3Exception& error) {
    SKLOG(function, L"SQLite error %d: %s", error.errorCode(), Text::FromUtf8(error.errorMessage()).c_str());
}

bool CDBHelper::OpenDB(const std::wstring& fileName, CppSQLite3DBU& db,
                       const std::shared_ptr<CppSQLite3Pool>& pool) {
    if (fileName.empty() || !FileSys::IsPathFind(fileName)) {
        SKLOG(L"CDBHelper::OpenDB", L"数据库文件不存在。dbname=%s", fileName.c_str());
        return false;
    }
    try {
        db.open(fileName, pool);
        return true;
    } catch (const CppSQLite3Exception& error) {
        SKLOG(L"CDBHelper::OpenDB", L"数据库打开失败。dbname=%s", fileName.c_str());
        LogError(L"CDBHelper::OpenDB", error);
        return false;
    }
}

bool CDBHelper::ExecuteSQL(const std::wstring& sql, CppSQLite3DBU& db, CppSQLite3QueryU& query,
                           const SqlArgs& args) {
    if (sql.empty()) {
        SKLOG(L"CDBHelper::ExecuteSQL", L"%s", L"sql语句为空");
        return false;
    }
    try {
        query = db.execQuery(sql, args);
        return true;
    } catch (const CppSQLite3Exception& error) {
        SKLOG(L"CDBHelper::ExecuteSQL", L"查询失败 sql=%s", DescribeSql(sql, args).c_str());
        LogError(L"CDBHelper::ExecuteSQL", error);
        return false;
    }
}

bool CDBHelper::ExecuteDML(const std::wstring& sql, CppSQLite3DBU& db, const SqlArgs& args) {
    if (sql.empty()) {
        SKLOG(L"CDBHelper::ExecuteDML", L"%s", L"sql语句为空");
        return false;
    }
    try {
        db.execDML(sql, args);
        return true;
    } catch (const CppSQLite3Exception& error) {
        SKLOG(L"CDBHelper::ExecuteDML", L"执行数据库更新失败,sql=%s", DescribeSql(sql, args).c_str());
        LogError(L"CDBHelper::ExecuteDML", error);
        return false;
    }
}

#include "store/DBHelper.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

#include "config/ConfigData.h"
#include "platform/os/Clock.h"
#include "platform/sqlite/CppSQLite3Exception.h"
#include "platform/sqlite/CppSQLite3Pool.h"
#include "platform/sqlite/SqliteOpen.h"
#include "platform/os/FileSystem.h"
#include "platform/base/Log.h"
#include "platform/base/Text.h"
#include "store/SchemaUpgrade.h"

namespace {

const wchar_t* const kRecover = L"CDBHelper::RecoverIfCorrupt";
const int kMoveAttempts = 40;  // 2 s in all

enum class Health { Sound, Damaged, Unknown };

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

// quick_check rather than integrity_check: it finds damaged pages and records
// in time linear in the file, while integrity_check also cross-checks every
// index, which takes minutes on a large database at the start of each cycle.
Health Check(const std::wstring& file, std::string& why) {
    // Only a file can be a damaged database: a folder at the name (size 0 on
    // Windows) is not ours to move aside.
    FileSys::FileStat stat;
    if (!FileSys::StatPath(file, stat) || !stat.regular) return Health::Unknown;
    int64_t size = stat.size;
    if (size == 0) {
        why = "empty file";
        return Health::Damaged;  // a copy that never got written; it has no tables
    }
    // Read only, with the usual locks: a database in use by another connection
    // is read as a consistent snapshot, and nothing of a damaged one changes.
    sqlite3* raw = nullptr;
    int rc = SqliteOpen(file, &raw, SQLITE_OPEN_READONLY);
    std::unique_ptr<sqlite3, CloseDb> db(raw);
    if (rc != SQLITE_OK) return Health::Unknown;
    sqlite3_busy_timeout(db.get(), 5000);
    sqlite3_stmt* statement = nullptr;
    rc = sqlite3_prepare_v2(db.get(), "PRAGMA quick_check(1);", -1, &statement, nullptr);
    std::string result;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(statement, 0);
            result = text ? reinterpret_cast<const char*>(text) : "";
        }
    }
    if (rc != SQLITE_ROW) why = sqlite3_errmsg(db.get());
    sqlite3_finalize(statement);
    int primary = rc & 0xFF;
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) return Health::Damaged;
    if (rc != SQLITE_ROW) return Health::Unknown;  // busy, locked, no memory: not a verdict
    if (result == "ok") return Health::Sound;
    why = result;
    return Health::Damaged;
}

// "<path>.corrupt-YYYYMMDD-HHMMSS", with a counter when that name is taken.
std::wstring AsideName(const std::wstring& path) {
    std::tm now{};
    char stamp[32] = "00000000-000000";
    if (Clock::LocalNow(now)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &now);
    std::wstring base = path + L".corrupt-" + Text::FromUtf8(stamp);
    std::wstring name = base;
    for (int n = 1; FileSys::IsPathFind(name); ++n) name = base + L"-" + std::to_wstring(n);
    return name;
}

bool MoveAside(const std::wstring& path, const std::wstring& aside) {
    if (!FileSys::MoveTo(path, aside)) return false;
    // The journal files belong to the damaged file; beside a fresh copy they would be replayed into it.
    for (const wchar_t* suffix : {L"-wal", L"-shm"})
        if (FileSys::IsPathFind(path + suffix)) FileSys::MoveTo(path + suffix, aside + suffix);
    return true;
}

}  // namespace

bool CDBHelper::RecoverIfCorrupt(const std::wstring& dbPath, const std::shared_ptr<CppSQLite3Pool>& pool) {
    if (dbPath.empty() || !FileSys::IsPathFind(dbPath)) return true;
    std::string why;
    if (Check(dbPath, why) != Health::Damaged) return true;
    std::wstring source = CConfigData::GetInstance()->GetTemplateDBPath();
    if (!FileSys::IsPathFind(source)) {
        SKLOG(kRecover, L"database is damaged (%s) and there is no template to replace it, dbname=%s",
              Text::FromUtf8(why).c_str(), dbPath.c_str());
        return false;
    }
    std::wstring aside = AsideName(dbPath);
    // Windows moves no open file: idle connections are closed, and one that
    // another thread is using for a moment is waited for, briefly.
    bool moved = false;
    for (int attempt = 0; !moved && attempt < kMoveAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (pool) pool->CloseIdle(dbPath);
        moved = MoveAside(dbPath, aside);
        if (!moved && errno != EBUSY) break;
    }
    if (!moved) {
        SKLOG(kRecover, L"database is damaged (%s) but cannot be moved aside (%s), dbname=%s",
              Text::FromUtf8(why).c_str(), FileSys::ErrorText(errno).c_str(), dbPath.c_str());
        return false;
    }
    if (!FileSys::CopyFileTo(source, dbPath)) {
        SKLOG(kRecover,
              L"database is damaged (%s), moved aside to %s, but the template could not be copied, dbname=%s",
              Text::FromUtf8(why).c_str(), aside.c_str(), dbPath.c_str());
        return false;
    }
    SKLOG(kRecover,
          L"database is damaged (%s), moved aside to %s and replaced by a fresh copy of the template",
          Text::FromUtf8(why).c_str(), aside.c_str());
    return true;
}

void CDBHelper::LogError(const wchar_t* function, const CppSQLite3Exception& error) {
    SKLOG(function, L"SQLite error %d: %s", error.errorCode(), Text::FromUtf8(error.errorMessage()).c_str());
}

bool CDBHelper::OpenDB(const std::wstring& fileName, CppSQLite3DBU& db,
                       const std::shared_ptr<CppSQLite3Pool>& pool,
                       const std::shared_ptr<const std::atomic<bool>>& stop) {
    if (fileName.empty() || !FileSys::IsPathFind(fileName)) {
        SKLOG(L"CDBHelper::OpenDB", L"数据库文件不存在。dbname=%s", fileName.c_str());
        return false;
    }
    try {
        db.open(fileName, pool, stop);
    } catch (const CppSQLite3Exception& error) {
        SKLOG(L"CDBHelper::OpenDB", L"数据库打开失败。dbname=%s", fileName.c_str());
        LogError(L"CDBHelper::OpenDB", error);
        return false;
    }
    // A kept connection's file is the one checked at its first use: a file
    // replaced since gets a new connection.
    if (db.wasChecked()) return true;
    if (UpgradeSchema(fileName, db)) {
        db.markChecked();
        return true;
    }
    db.close();
    return false;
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

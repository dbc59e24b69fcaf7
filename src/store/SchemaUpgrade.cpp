#include "store/SchemaUpgrade.h"

#include <mutex>
#include <set>

#include "platform/base/Log.h"
#include "platform/base/Text.h"
#include "platform/sqlite/CppSQLite3Exception.h"
#include "store/DBHelper.h"
#include "store/DBTransaction.h"
#include "store/ReceiptOutbox.h"
#include "store/SchemaSteps.h"

namespace {

const wchar_t* const kOpen = L"CDBHelper::OpenDB";

int32_t VersionOf(CppSQLite3DBU& db) {
    CppSQLite3QueryU query = db.execQuery(L"PRAGMA user_version");
    return query.eof() ? 0 : query.getIntField(L"user_version");
}

// The steps after from, and the new version, as one script.
std::wstring StepsAfter(int32_t from) {
    std::string script;
    for (const Schema::Step& step : Schema::Steps()) {
        if (step.version <= from) continue;
        script += step.sql;
        // The version lives in the database header and is written under the same transaction as
        // the tables, so the two cannot disagree after a rollback.
        script += "\nPRAGMA user_version = " + std::to_string(step.version) + ";\n";
    }
    return Text::FromUtf8(script);
}

bool Upgrade(const std::wstring& fileName, CppSQLite3DBU& db) {
    CDBTransaction transaction(db, kBeginImmediate, kCommit, kRollback);
    // Read again under the write lock: another connection may have done it meanwhile.
    int32_t version = VersionOf(db);
    if (version >= Schema::CurrentVersion() || version < Schema::kBaseVersion) return true;
    // An outbox table already there (of an earlier layout) gets what the step's indexes need.
    CReceiptOutbox::CompleteColumns(db);
    db.execDML(StepsAfter(version));
    transaction.Commit();
    SKLOG(kOpen, L"database schema upgraded from version %d to %d, dbname=%s", version,
          Schema::CurrentVersion(), fileName.c_str());
    return true;
}

// Said once per file and process: every open of the file comes here.
void LogReadOnlyOnce(const std::wstring& fileName, int32_t version) {
    static std::mutex mutex;
    static std::set<std::wstring> told;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (!told.insert(fileName).second) return;
    }
    SKLOG(kOpen,
          L"database schema version %d is older than this module's %d and the file is read-only: opened for "
          L"reading without the upgrade, writes will be refused, dbname=%s",
          version, Schema::CurrentVersion(), fileName.c_str());
}

}  // namespace

bool UpgradeSchema(const std::wstring& fileName, CppSQLite3DBU& db) {
    try {
        int32_t version = VersionOf(db);
        if (version == Schema::CurrentVersion() || version < Schema::kBaseVersion) return true;
        if (version < Schema::CurrentVersion() && db.isReadOnly()) {
            LogReadOnlyOnce(fileName, version);
            return true;
        }
        if (version > Schema::CurrentVersion()) {
            SKLOG(kOpen,
                  L"database schema version %d is newer than this module's %d; not opened and left as it is, "
                  L"dbname=%s",
                  version, Schema::CurrentVersion(), fileName.c_str());
            return false;
        }
        return Upgrade(fileName, db);
    } catch (const CppSQLite3Exception& error) {
        SKLOG(kOpen, L"database schema could not be upgraded, dbname=%s", fileName.c_str());
        CDBHelper::LogError(kOpen, error);
        return false;
    }
}

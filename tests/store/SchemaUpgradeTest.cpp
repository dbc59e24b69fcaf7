// A database of release 0.1.0 (schema version 1) is upgraded in place when the
// store opens it, keeping every row; a failed upgrade and a database newer than
// the module leave the file as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "StoreFixture.h"
#include "platform/base/Text.h"
#include "store/AccessDB.h"
#include "store/SchemaSteps.h"
#include "store/StoreSupport.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The schema release 0.1.0 made its databases with, kept as it shipped.
std::string ReleaseOneSchema() { return ReadFile(SKIFFLINE_SOURCE_DIR "/tests/store/data/schema-0.1.0.sql"); }

class Raw {
public:
    explicit Raw(const std::string& path) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
                  SQLITE_OK);
    }
    ~Raw() { sqlite3_close(m_db); }
    void Exec(const std::string& sql) {
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << (message ? message : "") << "\n"
            << sql.substr(0, 200);
        sqlite3_free(message);
    }
    // Every row, columns joined by "|".
    std::vector<std::string> Rows(const std::string& sql) {
        std::vector<std::string> rows;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
        while (statement && sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const unsigned char* text = sqlite3_column_text(statement, i);
                row += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "<null>");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(statement);
        return rows;
    }
    // Every object of the schema, as SQLite keeps it.
    std::set<std::string> Objects() {
        std::vector<std::string> rows = Rows("SELECT type, name, sql FROM sqlite_master");
        return std::set<std::string>(rows.begin(), rows.end());
    }
    // Every row of every table (sqlite_sequence included), for a before-and-after comparison.
    std::vector<std::string> Everything() {
        std::vector<std::string> all;
        for (const std::string& table :
             Rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"))
            for (const std::string& row : Rows("SELECT * FROM " + table + " ORDER BY 1"))
                all.push_back(table + ": " + row);
        return all;
    }

private:
    sqlite3* m_db = nullptr;
};

std::string Quoted(const std::wstring& text) {
    std::string out = "'";
    for (char c : Text::ToUtf8(text)) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

}  // namespace

class SchemaUpgradeTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        path = Text::ToUtf8(dbName);
        std::remove(path.c_str());
    }

    // The user's database as release 0.1.0 left it: three activities with
    // rules, files, a form, feedback, offsets and a main page; ids with gaps.
    void MakeReleaseOneDatabase() {
        Raw db(path);
        db.Exec(ReleaseOneSchema());
        for (int i = 1; i <= 3; ++i) {
            std::string n = std::to_string(i);
            db.Exec(
                "INSERT INTO CONTENT_MSG (ACTIVITY_ID, ACTIVITY_NAME, BIZ_TYPE, VALID_START_DATE, "
                "VALID_END_DATE, DESCRIPTION, READ_STATE, TAXPAYER_NO, ORIGIN) VALUES (" +
                n + "00, " + Quoted(Store::Encoded(L"季度申报 " + std::to_wstring(i))) + ", 'xxbs', " +
                "'2024-01-01 00:00:00', '2099-01-01 00:00:00', " + Quoted(Store::Encoded(L"说明")) + ", '" +
                (i == 2 ? "1" : "0") + "', '91330000TAX', " + (i == 3 ? "1" : "0") + ")");
            db.Exec("INSERT INTO CHNL_UPLOAD_RULE (MSG_ID, RULE_ID, RULE_CODE, RULE_VALUE) VALUES (" + n +
                    ", 7" + n + ", 1, 'rule')");
            db.Exec(
                "INSERT INTO CHNL_DOWNLOAD_FILE (MSG_ID, REMOTE_FILE_ID, FILE_URL_PATH, STORED_NAME) VALUES "
                "(" +
                n + ", 5" + n + ", 'files/a" + n + ".pdf', 'a" + n + ".pdf')");
            db.Exec("INSERT INTO CHNL_COLLECT_FILE_UPLOAD (MSG_ID, FORM_NAME, FILE_STATE) VALUES (" + n +
                    ", " + Quoted(Store::Encoded(L"A1")) + ", 2)");
        }
        db.Exec("DELETE FROM CONTENT_MSG WHERE ID = 2");  // an id never handed out again
        db.Exec(
            "INSERT INTO CHNL_FEEDBACK_INFO (ACTIVITY_ID, FEEDBACK_DESC, FEEDBACK_TYPE) VALUES (100, 'x', "
            "'2')");
        db.Exec("INSERT INTO CHNL_FEEDBACK_FILE (FEEDBACK_INFO_ID, STORED_NAME) VALUES (1, 'fb.xls')");
        db.Exec(
            "INSERT INTO CHNL_ACTIVITY_DOWNLOAD (TAXPAYER_NO, OFFSET, ORIGIN) VALUES ('91330000TAX', 42, 0)");
        db.Exec(
            "INSERT INTO CHNL_ACTIVITY_DOWNLOAD (TAXPAYER_NO, FAMILY_CODE, OFFSET, ORIGIN) "
            "VALUES ('91330000TAX', '05839461728306', 7, 1)");
        db.Exec(
            "INSERT INTO CHNL_FEEDBACK_DOWNLOAD (TAXPAYER_NO, OFFSET, ORIGIN) VALUES ('91330000TAX', 9, 0)");
        db.Exec(
            "INSERT INTO CHNL_MAIN_PAGE_FILE (MSG_ID, ACTIVITY_ID, FILE_URL_PATH) VALUES (1, 100, 'p.htm')");
        ASSERT_EQ(db.Rows("PRAGMA user_version"), std::vector<std::string>{"1"});
    }

    void ExpectTheStepKeeps(const std::string& table) {
        MakeReleaseOneDatabase();
        Raw(path).Exec("CREATE TABLE CHNL_RECEIPT_OUTBOX " + table +
                       "; INSERT INTO CHNL_RECEIPT_OUTBOX (ACTIVITY_ID) VALUES (77)");
        CActivity activity;
        ASSERT_TRUE(OpenThroughTheStore(activity));
        ASSERT_TRUE(OpenThroughTheStore(activity));  // and every open after it
        Raw after(path);
        EXPECT_EQ(after.Rows("PRAGMA user_version"),
                  std::vector<std::string>{std::to_string(Schema::CurrentVersion())});
        EXPECT_EQ(after.Rows("SELECT ACTIVITY_ID, NEXT_AT, CLAIMED_BY FROM CHNL_RECEIPT_OUTBOX"),
                  std::vector<std::string>{"77|0|"});
    }

    bool OpenThroughTheStore(CActivity& activity) {
        return CAccessDB::GetActivityDetails(testing_support::CurrentSession(), L"1", &activity);
    }

    std::string path;
};

TEST_F(SchemaUpgradeTest, AReleaseOneDatabaseIsUpgradedInPlaceAndKeepsEveryRow) {
    MakeReleaseOneDatabase();
    std::vector<std::string> before = Raw(path).Everything();
    testing_support::LogCapture log;
    CActivity activity;
    ASSERT_TRUE(OpenThroughTheStore(activity));
    EXPECT_EQ(activity.activityName.Str(), L"季度申报 1");
    EXPECT_EQ(activity.requirements.GetSize(), 1);
    EXPECT_EQ(log.Count(L"database schema upgraded from version 1 to " +
                        std::to_wstring(Schema::CurrentVersion()) + L", dbname=" + dbName),
              1);

    Raw after(path);
    EXPECT_EQ(after.Rows("PRAGMA user_version"),
              std::vector<std::string>{std::to_string(Schema::CurrentVersion())});
    // The upgraded schema is the template's, object for object.
    Raw fresh(fixture.module().File("data/content.db"));
    EXPECT_EQ(after.Objects(), fresh.Objects());
    // Every row is kept, the record-id counters too; only the new (empty) tables add nothing.
    EXPECT_EQ(after.Everything(), before);
    // Once is enough: the next open finds nothing to do.
    ASSERT_TRUE(OpenThroughTheStore(activity));
    EXPECT_EQ(log.Count(L"database schema upgraded from version 1 to " +
                        std::to_wstring(Schema::CurrentVersion()) + L", dbname=" + dbName),
              1);
    // And the store goes on writing: a new activity takes an id never used before.
    std::unique_ptr<CActivity> sample(SampleActivity(400));
    EXPECT_EQ(StoreActivity(*sample), 4);
}

TEST_F(SchemaUpgradeTest, AFailedUpgradeLeavesTheReleaseOneDatabaseAsItWas) {
    MakeReleaseOneDatabase();
    // A view of the step's table's name makes the step fail half-way.
    Raw(path).Exec("CREATE VIEW CHNL_RECEIPT_OUTBOX AS SELECT ID AS X FROM CONTENT_MSG");
    std::vector<std::string> before = Raw(path).Everything();
    std::set<std::string> objects = Raw(path).Objects();
    testing_support::LogCapture log;
    CActivity activity;
    EXPECT_FALSE(OpenThroughTheStore(activity));
    EXPECT_EQ(log.Count(L"database schema could not be upgraded, dbname=" + dbName), 1);
    Raw after(path);
    EXPECT_EQ(after.Rows("PRAGMA user_version"), std::vector<std::string>{"1"});
    EXPECT_EQ(after.Objects(), objects);
    EXPECT_EQ(after.Everything(), before);
}

// The outbox table already there, of the first layout or a bare one with rows:
// the step keeps it and its rows, and completes its columns.
TEST_F(SchemaUpgradeTest, AReleaseOneDatabaseThatHasTheOutboxTableAlreadyIsUpgraded) {
    ExpectTheStepKeeps(
        "(ID INTEGER PRIMARY KEY AUTOINCREMENT, ACTIVITY_ID INTEGER NOT NULL DEFAULT 0, RECEIVER_ID TEXT NOT NULL "
        "DEFAULT '', FILE_ID TEXT NOT NULL DEFAULT '', RECEIPT_TYPE INTEGER NOT NULL DEFAULT 0, ORIGIN INTEGER NOT "
        "NULL DEFAULT 0, QUEUED_AT INTEGER NOT NULL DEFAULT 0, NEXT_AT INTEGER NOT NULL DEFAULT 0, ATTEMPTS "
        "INTEGER NOT NULL DEFAULT 0, LAST_ERROR TEXT NOT NULL DEFAULT '')");
}

TEST_F(SchemaUpgradeTest, AReleaseOneDatabaseThatHasABareOutboxTableIsUpgraded) {
    ExpectTheStepKeeps("(ID INTEGER PRIMARY KEY, ACTIVITY_ID INTEGER)");
}

// A write-protected release-one database is read as it is; its writes fail.
TEST_F(SchemaUpgradeTest, AReadOnlyReleaseOneDatabaseIsReadWithoutTheUpgrade) {
    MakeReleaseOneDatabase();
    Raw(path).Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    testing_support::LogCapture log;
    CActivity activity;
    {
        testing_support::WriteProtected protect(path);
        if (protect.Writable()) GTEST_SKIP() << "this process can write a write-protected file";
        ASSERT_TRUE(OpenThroughTheStore(activity));
        EXPECT_EQ(activity.activityName.Str(), L"季度申报 1");
        ASSERT_TRUE(OpenThroughTheStore(activity));
        EXPECT_FALSE(CAccessDB::ExecuteDML(L"DELETE FROM CONTENT_MSG", dbName));
    }
    EXPECT_EQ(log.Count(L"database schema version 1 is older than this module's " +
                        std::to_wstring(Schema::CurrentVersion()) +
                        L" and the file is read-only: opened for reading without the upgrade, writes will be "
                        L"refused, dbname=" +
                        dbName),
              1);
    EXPECT_EQ(log.CountHolding(L"attempt to write a readonly database"), 1);
    EXPECT_EQ(Raw(path).Rows("PRAGMA user_version"), std::vector<std::string>{"1"});
}

TEST_F(SchemaUpgradeTest, ADatabaseNewerThanTheModuleIsRefusedAndLeftUntouched) {
    const std::string templatePath = fixture.module().File("data/content.db");
    {
        std::ofstream(path, std::ios::binary) << ReadFile(templatePath);
        Raw db(path);
        db.Exec("PRAGMA user_version = " + std::to_string(Schema::CurrentVersion() + 1));
        db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    const std::string bytes = ReadFile(path);
    testing_support::LogCapture log;
    CActivity activity;
    EXPECT_FALSE(OpenThroughTheStore(activity));
    EXPECT_FALSE(CAccessDB::ExecuteDML(L"DELETE FROM CONTENT_MSG", dbName));
    EXPECT_EQ(log.Count(L"database schema version " + std::to_wstring(Schema::CurrentVersion() + 1) +
                        L" is newer than this module's " + std::to_wstring(Schema::CurrentVersion()) +
                        L"; not opened and left as it is, dbname=" + dbName),
              2);
    EXPECT_EQ(ReadFile(path), bytes);
}

// The base script is the 0.1.0 schema: a change to it would reach new users
// only, and never the databases made by that release. Changes are steps.
TEST_F(SchemaUpgradeTest, TheBaseScriptStillMakesTheReleaseOneSchema) {
    testing_support::TempDir dir;
    Raw shipped(dir.File("shipped.db")), base(dir.File("base.db"));
    shipped.Exec(ReleaseOneSchema());
    base.Exec(ReadFile(SKIFFLINE_SOURCE_DIR "/deploy/data/schema.sql"));
    EXPECT_EQ(base.Objects(), shipped.Objects());
    EXPECT_EQ(base.Rows("PRAGMA user_version"),
              std::vector<std::string>{std::to_string(Schema::kBaseVersion)});
}

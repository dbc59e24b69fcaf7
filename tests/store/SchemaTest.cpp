// The template database: its version and journal mode, the tables and
// columns the store reads and writes, integer record ids, and an index behind
// every lookup of the catalog.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <vector>

#include "StoreFixture.h"
#include "platform/base/Text.h"
#include "store/SchemaSteps.h"

namespace {

// Compares the database set up by the store fixture with what the store's SQL relies on. One test
// walks kTables and checks each table's record id and columns; the other asks SQLite for the query
// plan of each catalog statement and refuses table scans. Both read through Rows, which flattens a
// result into strings over a raw read-only connection opened after the fixture's own set-up.
struct TableCase {
    const char* table;
    const char* recordId;  // the INTEGER PRIMARY KEY the record-id statements report
    std::vector<const char*> columns;
};

// The check runs one way: a listed column that is absent fails, while an extra column in the
// database goes unnoticed. A column the store newly depends on is covered only once it is added
// here.
const std::vector<TableCase> kTables = {
    {"CONTENT_MSG",
     "ID",
     {"ACTIVITY_ID", "ACTIVITY_NAME", "APP_ID", "BIZ_TYPE", "PUBLISH_DEPT_ID", "PUBLISH_TIME",
      "VALID_START_DATE", "VALID_END_DATE", "APPOINTMENT", "RECEIVER_ID", "MAIN_PAGE_TYPE",
      "DEFICIT_ACTIVITY_ID", "DESCRIPTION", "ORIGIN", "READ_STATE", "VALID_STATE", "HANDLE_STATE",
      "TAXPAYER_NO"}},
    {"CHNL_UPLOAD_RULE", "ID", {"MSG_ID", "RULE_ID", "RULE_CODE", "RULE_VALUE"}},
    {"CHNL_DOWNLOAD_FILE",
     "FILE_ID",
     {"MSG_ID", "REMOTE_FILE_ID", "FILE_URL_PATH", "FILE_PATH", "STORED_NAME", "FILE_TYPE", "FILE_EXT_TYPE",
      "FILE_STATE", "DOWNLOAD_TIME", "FILE_SHOW_NAME"}},
    {"CHNL_COMMON_FILE_UPLOAD",
     "FILE_ID",
     {"MSG_ID", "FILE_SHOW_NAME", "STORED_NAME", "FILE_TYPE", "FILE_PATH", "RULE_ID", "FILE_STATE",
      "UPLOAD_TIME", "FILE_SHOW_TYPE", "REMOTE_FILE_ID", "FILE_URL_PATH", "IS_REPEAT_UPLOAD"}},
    {"CHNL_COLLECT_FILE_UPLOAD",
     "FILE_ID",
     {"MSG_ID", "FORM_NAME", "REMOTE_FILE_ID", "TEMPLATE_FILE_PATH", "FILE_PATH", "STORED_NAME", "FILE_TYPE",
      "RULE_ID", "FILE_STATE", "UPLOAD_TIME", "FILE_URL_PATH", "TEMPLATE_URL_PATH", "IS_REPEAT_UPLOAD"}},
    {"CHNL_FEEDBACK_INFO",
     "ID",
     {"ACTIVITY_ID", "ORIGIN", "FEEDBACK_DESC", "RECEIVER_ID", "FEEDBACK_TIME", "FEEDBACK_TYPE"}},
    {"CHNL_FEEDBACK_FILE",
     "FILE_ID",
     {"FEEDBACK_INFO_ID", "REMOTE_FILE_ID", "FILE_URL_PATH", "FILE_PATH", "STORED_NAME", "FILE_SHOW_NAME",
      "FILE_TYPE", "FILE_EXT_TYPE", "FILE_STATE", "DOWNLOAD_TIME"}},
    {"CHNL_ACTIVITY_DOWNLOAD",
     "ID",
     {"TAXPAYER_NO", "PERSON_ID", "POSITION", "FAMILY_CODE", "OFFSET", "ORIGIN"}},
    {"CHNL_FEEDBACK_DOWNLOAD", "ID", {"TAXPAYER_NO", "PERSON_ID", "POSITION", "OFFSET", "ORIGIN"}},
    {"CHNL_APPLYTO_PRODUCT", "ID", {"MSG_ID", "PRODUCT_ID", "SOFT_ID"}},
    {"CHNL_MAIN_PAGE_FILE", "ID", {"MSG_ID", "ACTIVITY_ID", "FILE_URL_PATH"}},
    {"CHNL_RECEIPT_OUTBOX",
     "ID",
     {"ACTIVITY_ID", "RECEIVER_ID", "FILE_ID", "RECEIPT_TYPE", "ORIGIN", "QUEUED_AT", "NEXT_AT", "ATTEMPTS",
      "LAST_ERROR"}},
};

class SchemaTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // Without the create flag a missing database is an error here, instead of a new empty file
        // that would fail later in a less obvious way.
        ASSERT_EQ(sqlite3_open_v2(Text::ToUtf8(dbName).c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
    }
    void TearDown() override {
        // This holds after a failed open too: SQLite usually hands out a handle even then, and
        // closing a null one does nothing.
        sqlite3_close(db);
        StoreTest::TearDown();
    }

    // Every row of a statement, its columns joined by "|".
    std::vector<std::string> Rows(const std::string& sql) {
        std::vector<std::string> rows;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
        // A statement that fails to prepare stays null; the failure is already recorded, the loop
        // is skipped and the result is empty.
        while (statement && sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const unsigned char* text = sqlite3_column_text(statement, i);
                // A NULL becomes an empty string but keeps its separator, so the number of fields
                // stays the same for every row.
                row += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(statement);
        return rows;
    }

    sqlite3* db = nullptr;
};

}  // namespace

TEST_F(SchemaTest, VersionJournalTablesAndRecordIds) {
    EXPECT_EQ(Rows("PRAGMA user_version"), std::vector<std::string>{std::to_string(Schema::CurrentVersion())});
    EXPECT_EQ(Rows("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    for (const TableCase& t : kTables) {
        SCOPED_TRACE(t.table);
        std::map<std::string, std::string> columns;  // name -> "type|pk"
        for (const std::string& row : Rows(std::string("PRAGMA table_info(") + t.table + ")")) {
            // cid|name|type|notnull|default|pk
            std::vector<std::string> f;
            // Empty fields are kept. For example \"0|ID|INTEGER|0||1\" splits into six parts, the
            // fifth being the absent default, and gives columns[\"ID\"] = \"INTEGER|1\".
            for (size_t from = 0, bar;; from = bar + 1) {
                bar = row.find('|', from);
                f.push_back(row.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
                if (bar == std::string::npos) break;
            }
            // The key position is taken from the end because a default value containing a bar
            // would shift the parts after it.
            columns[f[1]] = f[2] + "|" + f.back();
        }
        // The type must be exactly INTEGER: only then does a single-column primary key stand for
        // SQLite's rowid. If the column is missing, the lookup yields an empty string and fails
        // here.
        EXPECT_EQ(columns[t.recordId], "INTEGER|1");
        for (const char* column : t.columns) EXPECT_TRUE(columns.count(column)) << column;
    }
}

// A lookup reaches its rows through an index (or the record id), never by
// reading a whole table; the taxpayer list is a summary of the whole table.
TEST_F(SchemaTest, EveryLookupOfTheCatalogUsesAnIndex) {
    // These statements are checked in addition to those read from the catalog file. Their
    // placeholders can stay unbound, since only the plan is requested and the query itself does
    // not run.
    std::vector<std::string> statements = {
        "SELECT count(1) num FROM CONTENT_MSG where ORIGIN=1 and ACTIVITY_ID=? and RECEIVER_ID=?",
        "select count(1) as num from content_msg where ACTIVITY_ID=? and READ_STATE='1'",
        "select ID from CONTENT_MSG where TAXPAYER_NO=? and BIZ_TYPE='xxbs'",
        "select * from CHNL_COLLECT_FILE_UPLOAD where FORM_NAME=? and FILE_STATE=2 and MSG_ID in (?,?) "
        "order by UPLOAD_TIME desc limit 1"};
    // Exempt by catalog id; any other statement that needs a full scan has to be named here or the
    // test fails.
    std::set<std::wstring> wholeTable = {L"GET_TAXPAYERLIST"};
    pugi::xml_document catalog;
    ASSERT_TRUE(catalog.load_file(Text::FromUtf8(fixture.module().File("channel/ChannelSQL.xml")).c_str()));
    // The path matches row elements at any depth, so a statement added to the catalog is checked
    // without a change here.
    for (pugi::xpath_node node : catalog.select_nodes("//row")) {
        if (!wholeTable.count(Text::FromUtf8(node.node().attribute("id").value())))
            statements.push_back(node.node().attribute("value").value());
    }
    statements.push_back("DELETE FROM CONTENT_MSG WHERE ID = 1");  // and its trigger
    for (const std::string& sql : statements) {
        // Preparing the plan also resolves names, so a statement that uses an unknown table or
        // column fails inside Rows.
        for (const std::string& step : Rows("EXPLAIN QUERY PLAN " + sql)) {
            // Each row is the plan's ids followed by its text, hence the search within the string.
            // A full walk over an index is reported as a SCAN too and is refused; a constant row
            // reads no table, and sqlite_sequence is SQLite's own small table of AUTOINCREMENT
            // counters.
            bool scan = step.find("SCAN ") != std::string::npos &&
                        step.find("SCAN CONSTANT ROW") == std::string::npos &&
                        step.find("SCAN sqlite_sequence") == std::string::npos;
            EXPECT_FALSE(scan) << sql << "\n  " << step;
        }
    }
}

// Every statement of the deployed catalog, prepared against the template
// database: it takes exactly as many values as its operation binds and yields
// every column its reader reads.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cwctype>
#include <set>
#include <string>
#include <vector>

#include "StoreFixture.h"
#include "platform/base/Text.h"

namespace {

// One row of the expectations that the test below checks against the SQL stored under the same id.
// Nothing is executed: each text is only compiled by SQLite, and the compiled form is asked for
// its parameter count, its column names and whether it writes. A row therefore has to change
// together with the stored SQL and with the code that binds and reads it.
struct StatementCase {
    const wchar_t* id;
    // The highest parameter number SQLite reports, which for plain ? marks is how many there are;
    // a number used twice, such as ?1, counts once.
    int values;
    // Columns that must be present, in any order and any letter case. An empty list also says that
    // the statement writes, so a query needs at least one name here.
    std::vector<const wchar_t*> columns;
};

// Shared by GET_ACTIVITY and GET_ACTIVITY_BASE, which differ in the values they take (1 and 2) but
// must both yield all of these.
const std::vector<const wchar_t*> kActivityColumns = {L"ID",
                                                      L"ACTIVITY_ID",
                                                      L"ACTIVITY_NAME",
                                                      L"APP_ID",
                                                      L"BIZ_TYPE",
                                                      L"PUBLISH_DEPT_ID",
                                                      L"PUBLISH_TIME",
                                                      L"VALID_START_DATE",
                                                      L"VALID_END_DATE",
                                                      L"APPOINTMENT",
                                                      L"RECEIVER_ID",
                                                      L"MAIN_PAGE_TYPE",
                                                      L"DEFICIT_ACTIVITY_ID",
                                                      L"DESCRIPTION",
                                                      L"ORIGIN",
                                                      L"READ_STATE",
                                                      L"VALID_STATE",
                                                      L"HANDLE_STATE"};
const std::vector<const wchar_t*> kFormColumns = {
    L"FILE_ID",     L"MSG_ID",        L"FORM_NAME",        L"REMOTE_FILE_ID", L"TEMPLATE_FILE_PATH",
    L"FILE_PATH",   L"STORED_NAME",   L"FILE_TYPE",        L"RULE_ID",        L"FILE_STATE",
    L"UPLOAD_TIME", L"FILE_URL_PATH", L"TEMPLATE_URL_PATH"};

// A new statement needs a row here and a higher count in the test's first check. For example,
// GET_CONTENT_IDEX takes 4 values, must yield ID and BIZ_TYPE, and must be read-only because its
// list is not empty.
const std::vector<StatementCase> kStatements = {
    {L"ADD_ACTIVITY", 19, {}},
    {L"GET_ACTIVITY_RECORD_ID", 0, {L"id"}},
    {L"UPDATE_ACTIVITY_VALID", 3, {}},
    {L"ADD_UPLOAD_RULE", 4, {}},
    {L"ADD_APPLYTO_PRODUCT", 3, {}},
    {L"ADD_DOWNLOAD_FILE", 10, {}},
    {L"GET_DOWNLOAD_FILE_ID", 0, {L"id"}},
    {L"ADD_ACTIVITY_DOWNLOAD", 5, {}},
    {L"UPDATE_ACTIVITY_OFFSET", 4, {}},
    {L"ADD_COMMON_FILE", 12, {}},
    {L"GET_UPLOAD_FILE_ID", 0, {L"id"}},
    {L"UPDATE_COMMON_FILE", 5, {}},
    {L"DELETE_COMMON_FILE", 1, {}},
    {L"ADD_COLLECT_FILE", 13, {}},
    {L"GET_FORM_FILE_ID", 0, {L"id"}},
    {L"UPDATE_COLLECT_FILE", 5, {}},
    {L"UPDATE_COLLECT_FILEEX", 6, {}},
    {L"ADD_MAIN_PAGE_FILE", 5, {}},
    {L"UPDATE_DOWNLOAD_FILE", 6, {}},
    {L"UPDATE_COMMON_FILE_STATE", 3, {}},
    {L"UPDATE_COLLECT_FILE_STATE", 3, {}},
    {L"UPDATE_DOWNLOAD_FILE_STATE", 3, {}},
    {L"UPDATE_COMMON_FILE_STATEEX", 5, {}},
    {L"UPDATE_COLLECT_FILE_STATEEX", 5, {}},
    {L"ADD_FEEDBACK_INFO", 8, {}},
    {L"GET_FEEDBACK_INFO_ID", 0, {L"id"}},
    {L"ADD_FEEDBACK_FILE", 10, {}},
    {L"GET_FEEDBACK_FILE_ID", 0, {L"id"}},
    {L"ADD_FEEDBACK_DOWNLOAD", 5, {}},
    {L"UPDATE_FEEDBACK_OFFSET", 3, {}},
    {L"UPDATE_FEEDBACK_FILE_STATE", 6, {}},
    {L"GET_ACTIVITY", 1, kActivityColumns},
    {L"GET_ACTIVITY_BASE", 2, kActivityColumns},
    {L"GET_UPLOAD_RULE", 1, {L"RULE_ID", L"RULE_CODE", L"RULE_VALUE"}},
    {L"GET_DOWNLOAD_FILE",
     2,
     {L"FILE_ID", L"MSG_ID", L"REMOTE_FILE_ID", L"FILE_URL_PATH", L"FILE_PATH", L"STORED_NAME", L"FILE_TYPE",
      L"FILE_STATE", L"DOWNLOAD_TIME", L"FILE_SHOW_NAME"}},
    {L"GET_COMMON_FILE",
     1,
     {L"FILE_ID", L"MSG_ID", L"FILE_SHOW_NAME", L"STORED_NAME", L"FILE_TYPE", L"FILE_PATH", L"RULE_ID",
      L"FILE_STATE", L"UPLOAD_TIME", L"FILE_SHOW_TYPE", L"REMOTE_FILE_ID", L"FILE_URL_PATH",
      L"IS_REPEAT_UPLOAD"}},
    {L"GET_COLLECT_FILE", 1, kFormColumns},
    {L"GET_FEEDBACK_INFO",
     2,
     {L"FEEDBACK_DESC", L"ID", L"RECEIVER_ID", L"FEEDBACK_TIME", L"FEEDBACK_TYPE", L"ORIGIN"}},
    {L"GET_FEEDBACK_FILE",
     1,
     {L"FILE_ID", L"FILE_URL_PATH", L"FILE_PATH", L"STORED_NAME", L"FILE_SHOW_NAME", L"FILE_TYPE",
      L"FILE_EXT_TYPE", L"FILE_STATE", L"DOWNLOAD_TIME", L"FEEDBACK_INFO_ID", L"REMOTE_FILE_ID"}},
    {L"GET_TEMPLATE_FILE_PATH", 1, {L"TEMPLATE_FILE_PATH"}},
    {L"GET_MAIN_PAGE_FILE_BYID", 1, {L"ACTIVITY_ID", L"FILE_URL_PATH"}},
    {L"GET_ACTIVITYID", 1, {L"ACTIVITY_ID"}},
    {L"GET_TAXPAYERLIST", 2, {L"TAXPAYER_NO"}},
    {L"GET_CONTENT_ID", 3, {L"ID", L"BIZ_TYPE"}},
    {L"GET_CONTENT_IDEX", 4, {L"ID", L"BIZ_TYPE"}},
    {L"GET_BIZ_TYPE", 1, {L"BIZ_TYPE"}},
    {L"GET_ACTIVITY_OFFSET", 2, {L"OFFSET"}},
    {L"GET_ACTIVITY_OFFSETEX", 3, {L"OFFSET"}},
    {L"GET_FEEDBACK_OFFSET", 2, {L"OFFSET"}},
    {L"UPDATE_READSTATE_EX", 3, {}},
    {L"UPDATE_LOCALMSG_READSTATE", 3, {}},
    {L"GET_ACTIVITYID_ORIGIN", 1, {L"ACTIVITY_ID", L"ORIGIN", L"BIZ_TYPE"}},
    {L"UPDATE_CONTENT_STATE", 2, {}},
    {L"DELETE_ACTIVITY", 2, {}},
};

// Applied to both sides of the column comparison, so a result column called id satisfies an
// expected ID.
std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

class CatalogStatementsTest : public StoreTest {};

}  // namespace

TEST_F(CatalogStatementsTest, EveryStatementFitsItsOperation) {
    ASSERT_EQ(kStatements.size(), 54u);
    sqlite3* db = nullptr;
    // Read-only is enough even for the INSERT and UPDATE texts, since they are prepared but never
    // stepped. It also makes a missing file an error instead of creating an empty database.
    ASSERT_EQ(sqlite3_open_v2(Text::ToUtf8(dbName).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::set<std::wstring> seen;
    for (const StatementCase& c : kStatements) {
        SCOPED_TRACE(Text::ToUtf8(c.id));
        // The size check alone would miss an id listed twice in place of another; insert reports
        // false for the second one.
        EXPECT_TRUE(seen.insert(c.id).second);
        std::wstring sql = CConfigData::GetInstance()->GetSQL(c.id);
        // SQLite prepares an empty text successfully but gives a null statement, so this has to
        // stop the test before the prepare.
        ASSERT_FALSE(sql.empty());
        EXPECT_EQ(sql.find(L"%"), std::wstring::npos);  // no formatted values
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        // Kept in a variable because tail points into this buffer after the prepare.
        std::string text = Text::ToUtf8(sql);
        ASSERT_EQ(sqlite3_prepare_v2(db, text.c_str(), -1, &statement, &tail), SQLITE_OK)
            << sqlite3_errmsg(db);
        // SQLite compiles only the first statement of a text; anything after it, even a space
        // behind the semicolon, would show up here.
        EXPECT_STREQ(tail, "");
        EXPECT_EQ(sqlite3_bind_parameter_count(statement), c.values);
        // Parameters are numbered from 1, unlike the result columns below, which start at 0.
        for (int i = 1; i <= sqlite3_bind_parameter_count(statement); ++i) {
            const char* name = sqlite3_bind_parameter_name(statement, i);
            // A plain ? has no name and ?2 is named "?2"; both pass, while :id or @id fails. The
            // message is built only on failure, when name is not null.
            EXPECT_TRUE(name == nullptr || name[0] == '?') << "parameter " << i << " is named " << name;
        }
        std::set<std::wstring> columns;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            columns.insert(Upper(Text::FromUtf8(sqlite3_column_name(statement, i))));
        }
        // Checks one way only: extra columns in the result are accepted, a missing one is reported
        // by name.
        for (const wchar_t* column : c.columns)
            EXPECT_TRUE(columns.count(Upper(column))) << Text::ToUtf8(column);
        bool reads = !c.columns.empty();
        // Catches a query stored under a writing id and the reverse: a SELECT is read-only and
        // must have columns listed, an INSERT is not and must have none.
        EXPECT_EQ(sqlite3_stmt_readonly(statement) != 0, reads);
        // Needed in each round, as sqlite3_close refuses to close a connection that still has
        // unfinalized statements.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
}

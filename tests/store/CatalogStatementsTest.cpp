// Every statement of the deployed catalog, prepared against the template
// database: it takes exactly as many values as its operation binds and yields
// every column its reader reads.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cwctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "StoreFixture.h"
#include "platform/base/Text.h"
#include "store/AccessDB.h"

namespace {

// Checks the SQL catalog from two sides. The first test walks a table of expectations, fetches
// each statement's text by id and only prepares it, so SQLite's own compiler reports parameters,
// columns and whether it writes. The second test swaps three statements for printf-style formats
// and sends awkward values through CAccessDB into the database and back. The table has to change
// together with the catalog and with the code that binds and reads each statement.
struct StatementCase {
    const wchar_t* id;
    // The number of parameters SQLite must report for the statement.
    int values;
    // Columns the result must at least contain, in any order. An empty list also has a meaning:
    // the statement is expected to write.
    std::vector<const wchar_t*> columns;
};

// Shared by GET_ACTIVITY and GET_ACTIVITY_BASE, which differ in their number of values (1 and 2),
// so a name added here is demanded of both.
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

// The shared column lists are copied in while this table is initialized, so they must stay defined
// above it. Adding or removing a row also means changing the expected count in the test below.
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

// Lets column names match whatever their case: SQLite may report "id" where the table asks for
// "ID", and both become "ID". The parameter is a copy, so the caller's text stays as it was.
std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

class CatalogStatementsTest : public StoreTest {};

}  // namespace

TEST_F(CatalogStatementsTest, EveryStatementFitsItsOperation) {
    // Together with the duplicate check in the loop, this demands 54 different ids, so a row
    // cannot drop out of the table unnoticed.
    ASSERT_EQ(kStatements.size(), 54u);
    sqlite3* db = nullptr;
    // Opened read-only: a writing statement can still be prepared on such a connection, it would
    // only fail when run, and none is run here.
    ASSERT_EQ(sqlite3_open_v2(Text::ToUtf8(dbName).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::set<std::wstring> seen;
    for (const StatementCase& c : kStatements) {
        SCOPED_TRACE(Text::ToUtf8(c.id));
        // The second member is false when the id was already in the set, that is, listed twice.
        EXPECT_TRUE(seen.insert(c.id).second);
        std::wstring sql = CConfigData::GetInstance()->GetSQL(c.id);
        // Stops the test here because SQLite accepts an empty text and hands back a null
        // statement, which the checks below could not use.
        ASSERT_FALSE(sql.empty());
        EXPECT_EQ(sql.find(L"%"), std::wstring::npos);  // no formatted values
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        std::string text = Text::ToUtf8(sql);
        // Preparing resolves table and column names against the schema, so a misspelt or missing
        // one already fails at this point, without any row being read or written.
        ASSERT_EQ(sqlite3_prepare_v2(db, text.c_str(), -1, &statement, &tail), SQLITE_OK)
            << sqlite3_errmsg(db);
        // Only the first statement of a text is compiled and the tail points behind it, so a
        // second statement after a semicolon would show up here.
        EXPECT_STREQ(tail, "");
        // SQLite returns the highest parameter index, not the number of marks: "?1" used twice
        // counts as one value.
        EXPECT_EQ(sqlite3_bind_parameter_count(statement), c.values);
        // Parameters count from 1. A plain "?" has no name and "?2" is named "?2", both allowed;
        // ":id" or "@id" fails, since such a name says nothing about the position of its value.
        for (int i = 1; i <= sqlite3_bind_parameter_count(statement); ++i) {
            const char* name = sqlite3_bind_parameter_name(statement, i);
            EXPECT_TRUE(name == nullptr || name[0] == '?') << "parameter " << i << " is named " << name;
        }
        std::set<std::wstring> columns;
        // Columns count from 0, unlike parameters, and their names are known without a row being
        // fetched.
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            columns.insert(Upper(Text::FromUtf8(sqlite3_column_name(statement, i))));
        }
        for (const wchar_t* column : c.columns)
            EXPECT_TRUE(columns.count(Upper(column))) << Text::ToUtf8(column);
        bool reads = !c.columns.empty();
        // Compared in both directions: a statement with expected columns must not write, and one
        // without them must.
        EXPECT_EQ(sqlite3_stmt_readonly(statement) != 0, reads);
        // Has to happen before the connection is closed: sqlite3_close refuses with SQLITE_BUSY
        // while a statement is still open.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
}

// A catalog written as formats still stores and reads through bound values:
// a value with quotes, a conversion or SQL of its own is kept as it is and
// changes nothing else.
TEST_F(CatalogStatementsTest, FormatStatementsBindTheirValuesInOrder) {
    // Twelve conversions for the twelve values of this operation, some bare and some inside
    // quotes. STORED_NAME stands before FILE_SHOW_NAME, so values bound in the wrong order come
    // back swapped in the checks below.
    ReplaceStatement(L"ADD_COMMON_FILE",
                     L"INSERT INTO CHNL_COMMON_FILE_UPLOAD (MSG_ID, STORED_NAME, FILE_SHOW_NAME, FILE_TYPE, "
                     L"FILE_SHOW_TYPE, RULE_ID, FILE_STATE, UPLOAD_TIME, CREATE_TIME, REMOTE_FILE_ID, "
                     L"FILE_URL_PATH, LAST_UPLOAD_TIME) VALUES (%ld, '%s', '%s', '%s', '%s', %d, %d, '%s', "
                     L"'%s', %d, '%s', '%s')");
    // The file id is an early argument of UpdateFileState but the last conversion here, so the
    // binding must follow the statement and not the call.
    ReplaceStatement(L"UPDATE_COMMON_FILE_STATEEX",
                     L"UPDATE CHNL_COMMON_FILE_UPLOAD SET FILE_STATE=%d, UPLOAD_TIME='%s', IS_REPEAT_UPLOAD=%d, "
                     L"REMOTE_FILE_ID=%d WHERE FILE_ID=%ld");
    // "%%" takes no value and must become a single percent sign: length('%') is 1 and the row is
    // found. Left as two characters the length would be 2, no row would match, and the size check
    // below would fail.
    ReplaceStatement(L"GET_COMMON_FILE",
                     L"SELECT FILE_ID, MSG_ID, FILE_SHOW_NAME, STORED_NAME, FILE_TYPE, FILE_PATH, RULE_ID, "
                     L"FILE_STATE, UPLOAD_TIME, FILE_SHOW_TYPE, REMOTE_FILE_ID, FILE_URL_PATH, IS_REPEAT_UPLOAD "
                     L"FROM CHNL_COMMON_FILE_UPLOAD WHERE MSG_ID = %ld AND length('%%') = 1 "
                     L"ORDER BY FILE_ID");
    std::unique_ptr<CActivity> sample(SampleActivity(9001));
    // The activity comes first because its record id is the MSG_ID under which the file is stored
    // and later found.
    const int32_t msgId = StoreActivity(*sample);
    const UserSession session = testing_support::SessionOf(kAccount);
    // Pasted into the INSERT, the quote and bracket would end the value list and the DELETE would
    // follow as a statement of its own. The conversions at the end would go wrong if the value
    // were ever used as a format.
    const std::wstring hostile = L"r'); DELETE FROM CONTENT_MSG; -- %s %d '%s'";
    CUploadFileInfo file;
    file.fileShowName = hostile;
    file.storedName = L"it's.xls";
    file.fileShowType = L"xls";
    file.ruleId = 100;
    file.fileUrlPath = L"group1/'%ld'";
    ASSERT_TRUE(CAccessDB::AddUploadFileInfo(&file, session, msgId));
    // Relies on the file id set by the insert above; with a wrong id no row would change and the
    // state, time and remote id checks would fail. The time ends in a stray quote to test this
    // statement's binding too.
    ASSERT_TRUE(CAccessDB::UpdateFileState(session, file.fileId, 1, L"2024-05-02 10:00:00'", 0, 55,
                                           L"UPDATE_COMMON_FILE_STATEEX"));

    // The one activity stored above is still there, so the DELETE inside the name was kept as
    // text.
    EXPECT_EQ(Count(L"CONTENT_MSG"), 1);
    auto activity = std::make_unique<CActivity>();
    ASSERT_TRUE(CAccessDB::GetActivityDetails(session, std::to_wstring(msgId), activity.get()));
    // Must hold before the first element is read.
    ASSERT_EQ(activity->uploadFiles.GetSize(), 1);
    const CUploadFileInfo* read = activity->uploadFiles.GetAt(0);
    EXPECT_EQ(read->fileId, file.fileId);
    EXPECT_EQ(read->msgId, msgId);
    EXPECT_EQ(read->fileShowName.Str(), hostile);
    EXPECT_EQ(read->storedName.Str(), L"it's.xls");
    EXPECT_EQ(read->fileUrlPath.Str(), L"group1/'%ld'");
    EXPECT_EQ(read->ruleId, 100);
    // State, upload time and remote id come from the update, the values checked before them from
    // the insert, so both statements are covered by one read.
    EXPECT_EQ(read->fileState, 1);
    EXPECT_EQ(read->uploadTime.Str(), L"2024-05-02 10:00:00'");
    EXPECT_EQ(read->remoteFileId, 55);
}

// What the store does with a missing statement, a missing or broken database
// and rows it cannot read: a false result with the operation's log line, the
// database unchanged, never an exception.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "StoreFixture.h"
#include "platform/os/FileSystem.h"
#include "platform/base/Text.h"
#include "store/AccessDB.h"

using testing_support::LogCapture;

namespace {

// One store call together with what it logs when its statement is missing. The missing-statement
// test uses the four fields; the broken-database test needs just run, and takes statement as a
// label for its trace.
struct Operation {
    const wchar_t* statement;  // the catalog row it needs
    // The name the log line is filed under. It can differ from the method that run calls:
    // GetActivityDetails reports its missing statement as CAccessDB::GetActivity.
    const wchar_t* function;
    const wchar_t* missingMessage;
    // Returns the operation's own result, which both tests expect to be false.
    std::function<bool()> run;
};

// Builds the table of operations that both tests walk through. The file objects are static because
// the functions run after this one has returned; that also lets the lambdas use them without a
// capture. Their default values are enough, since the calls are meant to fail before anything is
// stored.
std::vector<Operation> Operations() {
    static CUploadFileInfo upload;
    static CFormFileInfo form;
    static CDownLoadFileInfo download;
    static CFeedBackFileInfo feedbackFile;
    return {
        {L"ADD_COMMON_FILE", L"CAccessDB::AddUploadFileInfo", L"没有获取sql语句",
         [] { return CAccessDB::AddUploadFileInfo(&upload, testing_support::SessionOf(L"acct1"), 1); }},
        {L"UPDATE_COMMON_FILE", L"CAccessDB::UpdateUploadFileInfo", L"没有获取到配置的sql语句",
         [] { return CAccessDB::UpdateUploadFileInfo(testing_support::CurrentSession(), &upload); }},
        {L"DELETE_COMMON_FILE", L"CAccessDB::DeleteUploadFileInfo", L"没有获取到配置的sql语句",
         [] { return CAccessDB::DeleteUploadFileInfo(testing_support::CurrentSession(), 1); }},
        {L"ADD_COLLECT_FILE", L"CAccessDB::AddFormFileInfo", L"参数不正确",
         [] { return CAccessDB::AddFormFileInfo(1, &form, testing_support::SessionOf(L"acct1")); }},
        {L"UPDATE_COLLECT_FILE", L"CAccessDB::UpdateFormFileInfo", L"没有获取到配置的sql语句",
         [] { return CAccessDB::UpdateFormFileInfo(testing_support::CurrentSession(), &form); }},
        {L"UPDATE_COLLECT_FILEEX", L"CAccessDB::UpdateFormFileInfo", L"没有获取到配置的sql语句",
         [] { return CAccessDB::UpdateFormFileInfo(&form, testing_support::SessionOf(L"acct1")); }},
        {L"UPDATE_DOWNLOAD_FILE", L"CAccessDB::UpdateDownloadFile", L"没有获取sql语句",
         [] { return CAccessDB::UpdateDownloadFile(testing_support::CurrentSession(), &download); }},
        {L"ADD_MAIN_PAGE_FILE", L"CAccessDB::AddMainPageFile", L"没有获取sql语句",
         [] {
             return CAccessDB::AddMainPageFile(testing_support::CurrentSession(), L"1", L"/p/", L"i.htm");
         }},
        {L"UPDATE_DOWNLOAD_FILE_STATE", L"CAccessDB::UpdateFileState", L"没有获取sql语句",
         [] {
             // UpdateFileState gets the name of its catalog row as an argument. It must be the
             // same name as in the statement field, or the test would remove one row while the
             // call used another.
             return CAccessDB::UpdateFileState(testing_support::CurrentSession(), 1, 2, 3,
                                               L"UPDATE_DOWNLOAD_FILE_STATE");
         }},
        {L"UPDATE_COMMON_FILE_STATEEX", L"CAccessDB::UpdateFileState", L"没有获取sql语句",
         [] {
             // The other overload, with a text and a further number among its arguments; it is
             // paired with its own catalog row.
             return CAccessDB::UpdateFileState(testing_support::CurrentSession(), 1, 1, L"t", 0, 2,
                                               L"UPDATE_COMMON_FILE_STATEEX");
         }},
        {L"ADD_FEEDBACK_DOWNLOAD", L"CAccessDB::AddFeedbackDownload", L"没有获取sql语句",
         [] { return CAccessDB::AddFeedbackDownload(testing_support::SessionOf(L"acct1"), L"T", 0, 1); }},
        {L"UPDATE_FEEDBACK_OFFSET", L"CAccessDB::UpdateFeedbackOffset", L"没有获取到配置的sql语句",
         [] { return CAccessDB::UpdateFeedbackOffset(testing_support::SessionOf(L"acct1"), L"T", 0, 1); }},
        {L"UPDATE_FEEDBACK_FILE_STATE", L"CAccessDB::UpdateFeedBackFileState", L"没有获取sql语句",
         [] { return CAccessDB::UpdateFeedBackFileState(testing_support::CurrentSession(), &feedbackFile); }},
        {L"GET_ACTIVITY", L"CAccessDB::GetActivity", L"没有获得活动sql语句",
         [] {
             // Results go into local objects that are dropped, as the tests look at the returned
             // flag and the log.
             CActivity a;
             return CAccessDB::GetActivityDetails(testing_support::CurrentSession(), L"1", &a);
         }},
        {L"GET_DOWNLOAD_FILE", L"CAccessDB::GetDownloadFileList", L"没有获得sql语句",
         [] {
             BaseLib::CList<CDownLoadFileInfo> files;
             return CAccessDB::GetDownloadFileList(testing_support::CurrentSession(), 1, &files);
         }},
        {L"GET_MAIN_PAGE_FILE_BYID", L"CAccessDB::GetMainPage", L"没有获得活动sql语句",
         [] {
             int32_t id = 0;
             std::wstring path;
             return CAccessDB::GetMainPage(testing_support::CurrentSession(), L"1", id, path);
         }},
        {L"GET_TAXPAYERLIST", L"CAccessDB::GetTaxpayerList", L"没有获得活动sql语句",
         [] {
             std::wstring text;
             return CAccessDB::GetTaxpayerList(testing_support::CurrentSession(), 0, 0, text);
         }},
        {L"GET_CONTENT_ID", L"CAccessDB::GetContentID", L"没有获得活动sql语句",
         [] {
             std::wstring type;
             int32_t id = 0;
             return CAccessDB::GetContentID(testing_support::CurrentSession(), 0, 1, L"T", type, id);
         }},
        {L"GET_BIZ_TYPE", L"CAccessDB::GetBizCode", L"没有获得业务类型sql语句",
         [] {
             std::wstring type;
             return CAccessDB::GetBizCode(testing_support::CurrentSession(), L"1", type);
         }},
        {L"GET_FEEDBACK_OFFSET", L"CAccessDB::GetFeedbackOffset", L"没有获取sql语句",
         [] {
             int32_t offset = 0;
             return CAccessDB::GetFeedbackOffset(testing_support::SessionOf(L"acct1"), L"T", 0, offset);
         }},
        {L"GET_ACTIVITYID_ORIGIN", L"CAccessDB::UpdateReadState", L"没有获得sql语句",
         [] { return CAccessDB::UpdateReadState(testing_support::CurrentSession(), L"1", 1); }},
        {L"UPDATE_CONTENT_STATE", L"CAccessDB::UpdateContentState", L"没有获取sql语句",
         [] { return CAccessDB::UpdateContentState(testing_support::CurrentSession(), L"1", 1); }},
        {L"DELETE_ACTIVITY", L"CAccessDB::DeleteActivity", L"没有获取sql语句",
         [] { return CAccessDB::DeleteActivity(testing_support::SessionOf(L"acct1"), 1, 0); }},
    };
}

class BadInputTest : public StoreTest {};

}  // namespace

TEST_F(BadInputTest, EachOperationReportsItsMissingStatement) {
    // One stored activity gives the operations something they could damage; the row count after
    // the loop shows that it is still there.
    StoreActivity(*std::unique_ptr<CActivity>(SampleActivity(1)));
    for (const Operation& op : Operations()) {
        SCOPED_TRACE(Text::ToUtf8(op.statement));
        // Read before the row is removed, so that the restored catalog can be compared with it.
        std::wstring saved = CConfigData::GetInstance()->GetSQL(op.statement);
        RemoveStatement(op.statement);
        LogCapture log;
        EXPECT_FALSE(op.run());
        auto lines = log.MessagesOf(op.function);
        // The message must match a whole line, but other lines under the same function are
        // allowed.
        EXPECT_NE(std::find(lines.begin(), lines.end(), op.missingMessage), lines.end());
        // Put the row back for the next case.
        fixture.module().Write("channel/ChannelSQL.xml", testing_support::ReadAll(SKIFFLINE_BUILT_MODULE_DIR
                                                                                  "/channel/ChannelSQL.xml"));
        // Checks that the configuration has taken up the rewritten file. It is an ASSERT because a
        // row still missing would spoil the cases that follow.
        ASSERT_EQ(CConfigData::GetInstance()->GetSQL(op.statement), saved);
    }
    EXPECT_EQ(Count(L"CONTENT_MSG"), 1);
    // The table starts with an upload insert, whose statement is removed for that case; no row may
    // have come from it.
    EXPECT_EQ(Count(L"CHNL_COMMON_FILE_UPLOAD"), 0);
}

TEST_F(BadInputTest, ABrokenDatabaseFailsEveryOperationWithTheOpenMessage) {
    // Write takes a path relative to the fixture's root, while dbName is a full path, so the
    // root's length is cut off the front. The 8192 bytes replace the whole database and do not
    // begin with SQLite's header, so opening fails although the file exists.
    fixture.root().Write(Text::ToUtf8(dbName.substr(fixture.root().wpath().size())),
                         std::string(8192, '\x7f'));
    for (const Operation& op : Operations()) {
        SCOPED_TRACE(Text::ToUtf8(op.statement));
        LogCapture log;
        EXPECT_FALSE(op.run());
        EXPECT_TRUE(log.Contains(L"数据库打开失败。dbname=" + dbName));
    }
    std::string bytes;
    ASSERT_TRUE(FileSys::ReadFile(dbName, bytes));
    // Comparing the bytes shows that a failed open neither repairs nor recreates the file.
    EXPECT_EQ(bytes, std::string(8192, '\x7f'));  // untouched
}

TEST_F(BadInputTest, RowsWithOddValuesReadAsDefaultsAndUnreadableTextFailsTheRead) {
    int32_t msgId = StoreActivity(*std::unique_ptr<CActivity>(SampleActivity(1)));
    std::wstring id = std::to_wstring(msgId);
    // Values a host or a repair statement may leave behind.
    Scalar(
        L"UPDATE CONTENT_MSG SET ACTIVITY_ID = 'abc', HANDLE_STATE = 99999999999, ACTIVITY_NAME = 'not "
        L"base64!', "
        L"VALID_STATE = X'00' RETURNING 1 AS v");
    // RETURNING makes the UPDATE yield a row with a column v, which lets Scalar, a reader of one
    // value, run it. SQLite accepts the text 'done' even in a column declared as a number.
    Scalar(L"UPDATE CHNL_DOWNLOAD_FILE SET FILE_STATE = 'done' RETURNING 1 AS v");
    CActivity odd;
    ASSERT_TRUE(CAccessDB::GetActivityDetails(testing_support::CurrentSession(), id, &odd));
    // 'abc' has no number in it and reads as 0.
    EXPECT_EQ(odd.activityId, 0);
    // 99999999999 does not fit in 32 bits. It reads as 0, not as its low 32 bits, which would be
    // 1215752191.
    EXPECT_EQ(odd.handleState, 0);
    EXPECT_EQ(odd.activityName, BaseLib::CTString(L"not base64!"));  // kept as stored
    // The value is a blob of one zero byte, which counts as false.
    EXPECT_FALSE(odd.validState);
    EXPECT_EQ(odd.downloadFiles.GetAt(0)->fileState, 0);

    // C3 opens a two-byte UTF-8 character, but 28 is not a valid second byte (those run from 80 to
    // BF). CAST stores the bytes as text without checking them, so the fault is first met when the
    // row is read.
    Scalar(L"UPDATE CHNL_UPLOAD_RULE SET RULE_VALUE = CAST(X'C328' AS TEXT) RETURNING 1 AS v");
    LogCapture log;
    CActivity broken;
    EXPECT_FALSE(CAccessDB::GetActivityDetails(testing_support::CurrentSession(), id, &broken));
    auto lines = log.MessagesOf(L"CAccessDB::GetRequirement");
    // Exactly two lines, in this order: SQLite's reason, then the operation's failure line with
    // its statement.
    ASSERT_EQ(lines.size(), 2u);
    // 20 is SQLite's code for a data type mismatch.
    EXPECT_NE(lines[0].find(L"SQLite error 20"), std::wstring::npos);
    // rfind with position 0 tests for a prefix; the statement's text after it is left open.
    EXPECT_EQ(lines[1].rfind(L"获取活动规则失败,sql=", 0), 0u);
    // The sample has a download file, as the read above showed. An empty list here means that the
    // rules are read first and their failure ends the whole read.
    EXPECT_EQ(broken.downloadFiles.GetSize(), 0);  // stopped at the rules
}

// A row a reader cannot read fails the reader with SQLite's reason and the
// operation's own failure line, and changes nothing.
TEST_F(BadInputTest, AnUnreadableRowFailsEachReaderWithItsFailureLine) {
    // The setup puts a row in each table that the cases damage. An UPDATE on an empty table would
    // change nothing, and its reader would have no bad value to meet.
    int32_t msgId = StoreActivity(*std::unique_ptr<CActivity>(SampleActivity(1)));
    std::wstring id = std::to_wstring(msgId);
    CUploadFileInfo upload;
    ASSERT_TRUE(CAccessDB::AddUploadFileInfo(&upload, testing_support::SessionOf(kAccount), msgId));
    CFormFileInfo form;
    ASSERT_TRUE(CAccessDB::AddFormFileInfo(msgId, &form, testing_support::SessionOf(kAccount)));
    ASSERT_TRUE(CAccessDB::AddMainPageFile(testing_support::CurrentSession(), id, L"/p/", L"i.htm"));
    BaseLib::CList<CFeedBackInfo> feedbacks;
    feedbacks.Add(new CFeedBackInfo());
    // Ties the feedback to the stored activity, so that reading the activity's details also reads
    // this row.
    feedbacks.GetAt(0)->activityId = 1;
    ASSERT_TRUE(CAccessDB::AddFeedbackInfoList(&feedbacks, testing_support::SessionOf(kAccount), kTaxpayer));

    struct Case {
        // Table and column share one string, which the loop splits at the dot.
        const wchar_t* column;  // "TABLE.COLUMN" given text that is not UTF-8
        const wchar_t* function;
        const wchar_t* failure;  // the start of the operation's failure line
        std::function<bool()> read;
    };
    // Reading the details goes through several tables, each with its own reader. The cases that
    // share this call differ in the damaged column, and that decides which reader fails and logs.
    auto details = [id] {
        CActivity a;
        return CAccessDB::GetActivityDetails(testing_support::CurrentSession(), id, &a);
    };
    const Case cases[] = {
        {L"CONTENT_MSG.ACTIVITY_NAME", L"CAccessDB::GetActivityBySql", L"获取活动信息失败,sql=", details},
        {L"CHNL_DOWNLOAD_FILE.FILE_SHOW_NAME", L"CAccessDB::GetDownloadFileInfo",
         L"获取下载文件信息失败,sql=", details},
        {L"CHNL_DOWNLOAD_FILE.STORED_NAME", L"CAccessDB::GetDownloadFileList", L"获取下载文件信息失败,sql=",
         [msgId] {
             // This reads the download files directly instead of through the details, so the
             // failure is logged under the list's own function.
             BaseLib::CList<CDownLoadFileInfo> files;
             return CAccessDB::GetDownloadFileList(testing_support::CurrentSession(), msgId, &files);
         }},
        {L"CHNL_COMMON_FILE_UPLOAD.STORED_NAME", L"CAccessDB::GetUploadFileInfo",
         L"获取上传普通文件信息失败,sql=", details},
        {L"CHNL_COLLECT_FILE_UPLOAD.STORED_NAME", L"CAccessDB::GetFormFileInfo", L"获取表单文件信息失败,sql=",
         details},
        {L"CHNL_FEEDBACK_INFO.FEEDBACK_TYPE", L"CAccessDB::GetFeedBackInfo", L"获取下载文件信息失败,sql=",
         details},
        {L"CHNL_MAIN_PAGE_FILE.FILE_URL_PATH", L"CAccessDB::GetMainPage", L"获取主页文件信息失败,sql=",
         [id] {
             int32_t activityId = 0;
             std::wstring path;
             return CAccessDB::GetMainPage(testing_support::CurrentSession(), id, activityId, path);
         }},
        {L"CONTENT_MSG.BIZ_TYPE", L"CAccessDB::GetBizCode", L"查询失败 sql=",
         [id] {
             std::wstring type;
             return CAccessDB::GetBizCode(testing_support::CurrentSession(), id, type);
         }},
        {L"CONTENT_MSG.BIZ_TYPE", L"CAccessDB::GetContentID", L"查询失败 sql=",
         [] {
             std::wstring type;
             int32_t record = 0;
             return CAccessDB::GetContentID(testing_support::CurrentSession(), 0, 1, kTaxpayer, type, record);
         }},
        {L"CONTENT_MSG.BIZ_TYPE", L"CAccessDB::UpdateReadState", L"查询失败 sql=",
         [id, this] {
             // The change is made inside the case and is not undone, so the case after it runs
             // with ORIGIN 3 as well.
             Scalar(L"UPDATE CONTENT_MSG SET ORIGIN = 3 RETURNING 1 AS v");  // the type of a local message is
                                                                             // read
             return CAccessDB::UpdateReadState(testing_support::CurrentSession(), id, 1);
         }},
        // Last: the others look the activity up by this taxpayer.
        {L"CONTENT_MSG.TAXPAYER_NO", L"CAccessDB::GetTaxpayerList", L"查询失败 sql=",
         [] {
             std::wstring text;
             return CAccessDB::GetTaxpayerList(testing_support::CurrentSession(), 0, 2, text);
         }},
    };
    for (const Case& c : cases) {
        std::wstring column = c.column;
        SCOPED_TRACE(Text::ToUtf8(column + L" " + c.function));
        // "CONTENT_MSG.BIZ_TYPE" gives the table CONTENT_MSG here and the column BIZ_TYPE below.
        std::wstring table = column.substr(0, column.find(L'.'));
        std::wstring name = column.substr(column.find(L'.') + 1);
        // Without a WHERE the bad text goes into every row of the table, so the reader meets it
        // whichever row it picks.
        Scalar(L"UPDATE " + table + L" SET " + name + L" = CAST(X'C328' AS TEXT) RETURNING 1 AS v");
        // Started after the damage is done, so the captured lines come from the read alone.
        LogCapture log;
        EXPECT_FALSE(c.read());
        auto lines = log.MessagesOf(c.function);
        // The next check indexes the line before the last, so fewer than two lines must stop the
        // test here. More are allowed, as just the last two are compared.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_NE(lines[lines.size() - 2].find(L"SQLite error 20"), std::wstring::npos);
        EXPECT_EQ(lines.back().rfind(c.failure, 0), 0u) << Text::ToUtf8(lines.back());
        // The column gets readable text again, not its old value, so that the next case fails at
        // its own column alone. A later case therefore cannot rely on what a damaged column held
        // before.
        Scalar(L"UPDATE " + table + L" SET " + name + L" = 'x' RETURNING 1 AS v");
    }
    EXPECT_EQ(Scalar(L"SELECT READ_STATE AS v FROM CONTENT_MSG"),
              L"0");  // the failed read state changed nothing
}

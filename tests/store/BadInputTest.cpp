// What the store does with a missing statement, a missing or broken database
// and rows it cannot read: a false result with the operation's log line, the
// database unchanged, never an exception.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "StoreFixture.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "store/AccessDB.h"

using testing_support::LogCapture;

namespace {

struct Operation {
    const wchar_t* statement;  // the catalog row it needs
    const wchar_t* function;
    const wchar_t* missingMessage;
    std::function<bool()> run;
};

std::vector<Operation> Operations() {
    static CUploadFileInfo upload;
    static CFormFileInfo form;
    static CDownLoadFileInfo download;
    static CFeedBackFileInfo feedbackFile;
    return {
        {L"ADD_COMMON_FILE", L"CAccessDB::AddUploadFileInfo", L"没有获取sql语句",
         [] { return CAccessDB::AddUploadFileInfo(&upload, L"acct1", 1); }},
        {L"UPDATE_COMMON_FILE", L"CAccessDB::UpdateUploadFileInfo", L"没有获取到配置的sql语句",
         [] { return CAccessDB::UpdateUploadFileInfo(&upload); }},
        {L"DELETE_COMMON_FILE", L"CAccessDB::DeleteUploadFileInfo", L"没有获取到配置的sql语句",
         [] { return CAccessDB::DeleteUploadFileInfo(1); }},
        {L"ADD_COLLECT_FILE", L"CAccessDB::AddFormFileInfo", L"参数不正确",
         [] { return CAccessDB::AddFormFileInfo(1, &form, L"acct1"); }},
        {L"UPDATE_COLLECT_FILE", L"CAccessDB::UpdateFormFileInfo", L"没有获取到配置的sql语句",
         [] { return CAccessDB::UpdateFormFileInfo(&form); }},
        {L"UPDATE_COLLECT_FILEEX", L"CAccessDB::UpdateFormFileInfo", L"没有获取到配置的sql语句",
         [] { return CAccessDB::UpdateFormFileInfo(&form, L"acct1"); }},
        {L"UPDATE_DOWNLOAD_FILE", L"CAccessDB::UpdateDownloadFile", L"没有获取sql语句",
         [] { return CAccessDB::UpdateDownloadFile(&download); }},
        {L"ADD_MAIN_PAGE_FILE", L"CAccessDB::AddMainPageFile", L"没有获取sql语句",
         [] { return CAccessDB::AddMainPageFile(L"1", L"/p/", L"i.htm"); }},
        {L"UPDATE_DOWNLOAD_FILE_STATE", L"CAccessDB::UpdateFileState", L"没有获取sql语句",
         [] { return CAccessDB::UpdateFileState(1, 2, 3, L"UPDATE_DOWNLOAD_FILE_STATE"); }},
        {L"UPDATE_COMMON_FILE_STATEEX", L"CAccessDB::UpdateFileState", L"没有获取sql语句",
         [] { return CAccessDB::UpdateFileState(1, 1, L"t", 0, 2, L"UPDATE_COMMON_FILE_STATEEX"); }},
        {L"ADD_FEEDBACK_DOWNLOAD", L"CAccessDB::AddFeedbackDownload", L"没有获取sql语句",
         [] { return CAccessDB::AddFeedbackDownload(L"acct1", L"T", 0, 1); }},
        {L"UPDATE_FEEDBACK_OFFSET", L"CAccessDB::UpdateFeedbackOffset", L"没有获取到配置的sql语句",
         [] { return CAccessDB::UpdateFeedbackOffset(L"acct1", L"T", 0, 1); }},
        {L"UPDATE_FEEDBACK_FILE_STATE", L"CAccessDB::UpdateFeedBackFileState", L"没有获取sql语句",
         [] { return CAccessDB::UpdateFeedBackFileState(&feedbackFile); }},
        {L"GET_ACTIVITY", L"CAccessDB::GetActivity", L"没有获得活动sql语句",
         [] {
             CActivity a;
             return CAccessDB::GetActivityDetails(L"1", &a);
         }},
        {L"GET_DOWNLOAD_FILE", L"CAccessDB::GetDownloadFileList", L"没有获得sql语句",
         [] {
             BaseLib::CList<CDownLoadFileInfo> files;
             return CAccessDB::GetDownloadFileList(1, &files);
         }},
        {L"GET_MAIN_PAGE_FILE_BYID", L"CAccessDB::GetMainPage", L"没有获得活动sql语句",
         [] {
             int32_t id = 0;
             std::wstring path;
             return CAccessDB::GetMainPage(L"1", id, path);
         }},
        {L"GET_TAXPAYERLIST", L"CAccessDB::GetTaxpayerList", L"没有获得活动sql语句",
         [] {
             std::wstring text;
             return CAccessDB::GetTaxpayerList(0, 0, text);
         }},
        {L"GET_CONTENT_ID", L"CAccessDB::GetContentID", L"没有获得活动sql语句",
         [] {
             std::wstring type;
             int32_t id = 0;
             return CAccessDB::GetContentID(0, 1, L"T", type, id);
         }},
        {L"GET_BIZ_TYPE", L"CAccessDB::GetBizCode", L"没有获得业务类型sql语句",
         [] {
             std::wstring type;
             return CAccessDB::GetBizCode(L"1", type);
         }},
        {L"GET_FEEDBACK_OFFSET", L"CAccessDB::GetFeedbackOffset", L"没有获取sql语句",
         [] {
             int32_t offset = 0;
             return CAccessDB::GetFeedbackOffset(L"acct1", L"T", 0, offset);
         }},
        {L"GET_ACTIVITYID_ORIGIN", L"CAccessDB::UpdateReadState", L"没有获得sql语句",
         [] { return CAccessDB::UpdateReadState(L"1", 1); }},
        {L"UPDATE_CONTENT_STATE", L"CAccessDB::UpdateContentState", L"没有获取sql语句",
         [] { return CAccessDB::UpdateContentState(L"1", 1); }},
        {L"DELETE_ACTIVITY", L"CAccessDB::DeleteActivity", L"没有获取sql语句",
         [] { return CAccessDB::DeleteActivity(L"acct1", 1, 0); }},
    };
}

class BadInputTest : public StoreTest {};

}  // namespace

TEST_F(BadInputTest, EachOperationReportsItsMissingStatement) {
    StoreActivity(*std::unique_ptr<CActivity>(SampleActivity(1)));
    for (const Operation& op : Operations()) {
        SCOPED_TRACE(Text::ToUtf8(op.statement));
        std::wstring saved = CConfigData::GetInstance()->GetSQL(op.statement);
        RemoveStatement(op.statement);
        LogCapture log;
        EXPECT_FALSE(op.run());
        auto lines = log.MessagesOf(op.function);
        EXPECT_NE(std::find(lines.begin(), lines.end(), op.missingMessage), lines.end());
        // Put the row back for the next case.
        fixture.module().Write("channel/ChannelSQL.xml", testing_support::ReadAll(SKIFFLINE_BUILT_MODULE_DIR
                                                                                  "/channel/ChannelSQL.xml"));
        ASSERT_EQ(CConfigData::GetInstance()->GetSQL(op.statement), saved);
    }
    EXPECT_EQ(Count(L"CONTENT_MSG"), 1);
    EXPECT_EQ(Count(L"CHNL_COMMON_FILE_UPLOAD"), 0);
}

TEST_F(BadInputTest, ABrokenDatabaseFailsEveryOperationWithTheOpenMessage) {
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
    Scalar(L"UPDATE CHNL_DOWNLOAD_FILE SET FILE_STATE = 'done' RETURNING 1 AS v");
    CActivity odd;
    ASSERT_TRUE(CAccessDB::GetActivityDetails(id, &odd));
    EXPECT_EQ(odd.activityId, 0);
    EXPECT_EQ(odd.handleState, 0);
    EXPECT_EQ(odd.activityName, BaseLib::CTString(L"not base64!"));  // kept as stored
    EXPECT_FALSE(odd.validState);
    EXPECT_EQ(odd.downloadFiles.GetAt(0)->fileState, 0);

    Scalar(L"UPDATE CHNL_UPLOAD_RULE SET RULE_VALUE = CAST(X'C328' AS TEXT) RETURNING 1 AS v");
    LogCapture log;
    CActivity broken;
    EXPECT_FALSE(CAccessDB::GetActivityDetails(id, &broken));
    auto lines = log.MessagesOf(L"CAccessDB::GetRequirement");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(L"SQLite error 20"), std::wstring::npos);
    EXPECT_EQ(broken.downloadFiles.GetSize(), 0);  // stopped at the rules
}

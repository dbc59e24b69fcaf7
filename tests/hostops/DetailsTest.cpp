// Activity details and lists (slots 17, 19), history (slot 20), read and
// content states with their notifications (slots 22, 23), taxpayers (slot 32).
#include <filesystem>
#include <fstream>
#include <vector>

#include "HostOpsFixture.h"
#include "platform/base/Text.h"
#include "platform/os/FileSystem.h"
#include "shared/ShareInfo.h"
#include "store/AccessDB.h"
#include "store/DBHelper.h"

using testing_support::LogCapture;

namespace {

// Stores one activity in the user's database and drives it through the proxy, checking what comes
// back from the database, from a local HTTP server and from state callbacks. The fixture registers
// itself as the state handler, and each callback reads the row at that moment and appends a record
// to calls, so a test can tell whether a state was stored before it was told. History tests set
// the server's answer first, then compare the recorded request and the parsed reply. Log captures
// show which failure was taken where the return value is just false.
struct StateCall {
    int32_t contentId;
    std::wstring bizCode;
    int32_t state;
    int32_t changeKind;
    std::wstring storedRead;  // the row as the handler sees it during the call
    std::wstring storedHandle;
};

// The fixture is its own handler, so a callback can query the database with the same helpers the
// tests use. The callbacks for other events do nothing here but must exist for the class to be
// instantiable.
class Details : public HostOpsTest, public IChannelNotifyHandler {
protected:
    void SetUp() override {
        // Two ids are in play: 7004 is the activity's server id, msgId the local row's id that
        // StoreActivity returns. The 3 is the number of download files that later tests count.
        msgId = StoreActivity(SampleActivity(7004, 3));
        id = std::to_wstring(msgId);
        ASSERT_TRUE(proxy->RegisterStateNotifyHandler(this));
    }
    bool OnNotify(const wchar_t*, const wchar_t*, int32_t, BaseLib::CList<CActivity>*) override {
        return true;
    }
    bool OnStateNotify(int32_t contentId, const wchar_t* bizCode, int32_t state,
                       int32_t changeKind) override {
        // Both Row queries run while the proxy is still inside the update, so a state written
        // after the callback would show up here as the old value. The wide pointer is copied into
        // a string, which keeps the record valid after the call returns.
        calls.push_back({contentId, bizCode, state, changeKind, Row(L"READ_STATE"), Row(L"HANDLE_STATE")});
        return true;
    }
    void OnSyncFinished(const wchar_t*) override {}
    std::wstring Row(const std::wstring& column) {
        // A column name can't be a bound parameter, so it is joined into the text; the id is
        // bound. Callers pass column names as literals.
        return Scalar(L"SELECT " + column + L" AS v FROM CONTENT_MSG WHERE ID = ?", {msgId});
    }
    int32_t msgId = 0;
    // Text form of msgId, which the proxy's calls take. A test that stores the activity again must
    // renew both, or it asks for the old row.
    std::wstring id;
    std::vector<StateCall> calls;
};

// One upload and one download inside the reply's body. The status is the text "4" here and comes
// out as the integer 4.
const char kHistory[] =
    "{\"status\":\"4\",\"upStream\":[{\"fileId\":11,\"ruleId\":100,\"filePath\":\"g/"
    "u.pdf\",\"fileName\":\"u.pdf\","
    "\"uploadTime\":\"2024-05-02 09:00:00\"}],"
    "\"downStream\":[{\"fileId\":21,\"filePath\":\"g/d.pdf\",\"fileName\":\"d.pdf\",\"receiptType\":\"2\"}]}";

}  // namespace

TEST_F(Details, ActivityIsReadWithItsRulesFilesAndFeedback) {
    CUploadFileInfo upload;
    upload.msgId = msgId;
    upload.ruleId = 100;
    upload.storedName = L"u.pdf";
    ASSERT_TRUE(proxy->AddFileInfo(&upload));
    CFormFileInfo form;
    form.msgId = msgId;
    form.formName = L"A1";
    ASSERT_TRUE(proxy->AddFileInfo(&form));
    BaseLib::CList<CFeedBackInfo> feedback;
    auto* item = new CFeedBackInfo();
    // Feedback is tied to the activity by the server id 7004, while the two files above are tied
    // by the local msgId. Mixing them up would leave the detail without that part.
    item->activityId = 7004;
    item->feedbackType = L"1";
    item->feedbackDesc = L"已受理";
    feedback.Add(item);
    ASSERT_TRUE(CAccessDB::AddFeedbackInfoList(&feedback, Session(), kTaxpayer));

    CActivity activity;
    ASSERT_TRUE(proxy->GetActivityDetail(id.c_str(), &activity));
    EXPECT_EQ(activity.id, msgId);
    EXPECT_EQ(activity.activityId, 7004);
    EXPECT_EQ(activity.activityName.Str(), L"季度申报通知");
    EXPECT_EQ(activity.description.Str(), L"请于月底前上传报表");
    EXPECT_EQ(activity.requirements.GetSize(), 1);
    EXPECT_EQ(activity.downloadFiles.GetSize(), 3);
    EXPECT_EQ(activity.uploadFiles.GetSize(), 1);
    ASSERT_EQ(activity.formFiles.GetSize(), 1);
    EXPECT_EQ(activity.formFiles.GetAt(0)->formName.Str(), L"A1");
    ASSERT_EQ(activity.feedbacks.GetSize(), 1);
    EXPECT_EQ(activity.feedbacks.GetAt(0)->feedbackDesc.Str(), L"已受理");

    LogCapture log;
    CActivity none;
    EXPECT_FALSE(proxy->GetActivityDetail(L"999999", &none));
    EXPECT_FALSE(proxy->GetActivityDetail((id + L" OR 1=1").c_str(), &none));  // a value, not SQL text
    // Both misses log the line: the unknown id and the id with SQL text behind it. The null call
    // further down comes after this count and is not part of it.
    EXPECT_EQ(log.Count(L"获取活动信息失败"), 2);
    EXPECT_EQ(none.downloadFiles.GetSize(), 0);
    EXPECT_FALSE(proxy->GetActivityDetail(id.c_str(), nullptr));
}

// A read on the host's kept connection follows the current user and the file
// that stands at the user's path: another user's database, a database set
// aside as damaged and made anew from the template, one deleted and made anew.
TEST_F(Details, ReadsFollowTheCurrentUserAndTheFileAtTheUsersPath) {
    // Captures by reference, so it uses whatever id holds at the time of the call. Checking the
    // activity id as well rules out success with an unfilled record.
    auto read = [&] {
        CActivity activity;
        return proxy->GetActivityDetail(id.c_str(), &activity) && activity.activityId == 7004;
    };
    // Changes the account alone and keeps the taxpayer and token, so a changed result comes from
    // the account's own database.
    auto become = [&](const wchar_t* account) {
        return proxy->SetUserInfo(account, kTaxpayer, L"grp", L"person", L"post", kToken, L"appkey");
    };
    ASSERT_TRUE(read());
    ASSERT_TRUE(become(L"acct-other"));
    EXPECT_FALSE(read());
    ASSERT_TRUE(become(kAccount));
    EXPECT_TRUE(read());

    // Taken once, as the user's path stays the same while the file at it is replaced below. The
    // next line cuts that file to zero bytes.
    const std::wstring dbPath = Session().dbPath;
    { std::ofstream(std::filesystem::u8path(Text::ToUtf8(dbPath)), std::ios::binary | std::ios::trunc); }
    ASSERT_TRUE(CDBHelper::RecoverIfCorrupt(dbPath, Session().connections));
    EXPECT_FALSE(read()) << "the fresh copy holds nothing";
    // The fresh database gives out its own row ids, so msgId and id are renewed together before
    // the read.
    msgId = StoreActivity(SampleActivity(7004, 3));
    id = std::to_wstring(msgId);
    EXPECT_TRUE(read());

    // On POSIX systems an open file can be deleted, and a connection kept on it would go on
    // reading the old data. Where deletion is refused, the rest can't be tested, and the test
    // accepts that on Windows alone.
    if (!FileSys::DeleteFileAt(dbPath)) {
        EXPECT_TRUE(testing_support::OnWindows()) << "Windows deletes no file a connection holds open";
        return;
    }
    // This read does two jobs: it must miss the activity, and it is what brings the file back. The
    // existence check therefore has to follow it.
    EXPECT_FALSE(read());
    EXPECT_TRUE(FileSys::IsPathFind(dbPath)) << "made anew from the template";
    msgId = StoreActivity(SampleActivity(7004, 3));
    id = std::to_wstring(msgId);
    EXPECT_TRUE(read());
}

TEST_F(Details, DownloadListReadsTheMessageIdAsADecimalInteger) {
    // Leading blanks and a plus sign are skipped and reading stops at the first non-digit. With id
    // 1, "  +1abc" and "1 OR 1=1" both mean message 1 and give its 3 files, not every row. "abc"
    // and "" give no number, and "-1" matches no message.
    struct Case {
        std::wstring text;
        int files;
    } cases[] = {{id, 3},       {L"  +" + id + L"abc", 3}, {id + L" OR 1=1", 3}, {L"abc", 0}, {L"", 0},
                 {L"-" + id, 0}};
    for (const Case& c : cases) {
        BaseLib::CList<CDownLoadFileInfo> files;
        // No match is still success with an empty list. False is what a null list gets, at the end
        // of the test.
        EXPECT_TRUE(proxy->GetDownloadFileList(c.text.c_str(), &files)) << Text::ToUtf8(c.text);
        EXPECT_EQ(files.GetSize(), c.files) << Text::ToUtf8(c.text);
    }
    BaseLib::CList<CDownLoadFileInfo> files;
    ASSERT_TRUE(proxy->GetDownloadFileList(id.c_str(), &files));
    EXPECT_EQ(files.GetAt(2)->fileUrlPath.Str(), L"group1/M00/f2.pdf");
    EXPECT_EQ(files.GetAt(2)->fileShowName.Str(), L"f2.pdf");
    EXPECT_EQ(files.GetAt(2)->serverFileId, 602);
    EXPECT_EQ(files.GetAt(2)->msgId, msgId);
    EXPECT_FALSE(proxy->GetDownloadFileList(id.c_str(), nullptr));
}

TEST_F(Details, HistoryIsAskedOfTheOriginsServerAndRead) {
    server.AnswerAll(Envelope(kOk, kHistory));
    CShareInfo::GetInstance()->SetRequestToken(L"req-tok-5");
    // Origin 1 differs in three ways: it uses the V2 interface, sends the receiver empty and
    // authenticates with the request token set above. Origins 4 and 0 send the receiver as given
    // and carry the other token.
    struct Case {
        int origin;
        const wchar_t* api;
        const char* receiver;  // as sent
        const char* auth;      // the token user_auth carries
    } cases[] = {{1, L"GET_HISTORY_V2", "", "req-tok-5"},
                 {4, L"GET_HISTORY", "recv-9", "tok-9c1e"},
                 {0, L"GET_HISTORY", "recv-9", "tok-9c1e"}};
    for (const Case& c : cases) {
        // Starts at a value the reply doesn't hold, so the 4 expected below must have been written
        // by the call.
        int32_t eventType = -1;
        BaseLib::CList<UploadHistoryInfo> uploads;
        BaseLib::CList<CDownLoadFileInfo> downloads;
        ASSERT_TRUE(proxy->GetActivityHistory(7004, L"recv-9", c.origin, &eventType, &uploads, &downloads));
        // Requests() returns a copy of the list, so the last entry is copied out before that
        // temporary goes away. The list grows with each pass, which makes the last entry this
        // pass's request.
        const ChannelServer::Request sent = server.Requests().back();
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(sent.path, ChannelPath(c.origin, c.api));
        EXPECT_EQ(sent.Field("activityId"), "7004");
        // Field() gives "" for an absent field too, so the count is what tells an empty receiverId
        // that was sent from one left out, as origin 1 needs.
        EXPECT_EQ(sent.fields.count("receiverId"), 1u);
        EXPECT_EQ(sent.Field("receiverId"), c.receiver) << c.origin;
        EXPECT_NE(sent.Header("user_auth").find(c.auth), std::string::npos) << c.origin;
        EXPECT_EQ(eventType, 4);
        ASSERT_EQ(uploads.GetSize(), 1);
        EXPECT_EQ(uploads.GetAt(0)->fileId, 11);
        EXPECT_EQ(uploads.GetAt(0)->fileName.Str(), L"u.pdf");
        EXPECT_EQ(uploads.GetAt(0)->uploadTime.Str(), L"2024-05-02 09:00:00");
        ASSERT_EQ(downloads.GetSize(), 1);
        EXPECT_EQ(downloads.GetAt(0)->storedName.Str(), L"d.pdf");
        EXPECT_EQ(downloads.GetAt(0)->receiptType.Str(), L"2");
    }
}

TEST_F(Details, HistoryFailures) {
    // Each case fails one layer further in: the HTTP status, the JSON, the result code, then a
    // reply with no result head. The first and third carry a good history, which must still not be
    // read. In the last, code and description are logged as empty.
    struct Case {
        int status;
        std::string body;
        const wchar_t* line;
    } cases[] = {
        {500, Envelope(kOk, kHistory), L"获取上传历史信息失败"},
        {200, "{broken", L"读取内容失败"},
        {200, Envelope("80000002", kHistory), L"解析错误或服务端返回错误,错误代码=80000002,描述=m-80000002"},
        {200, "{\"body\":{}}", L"解析错误或服务端返回错误,错误代码=,描述="}};
    for (const Case& c : cases) {
        server.Answer([&c](const ChannelServer::Request&) { return ChannelServer::Reply{c.status, c.body}; });
        LogCapture log;
        int32_t eventType = 0;
        BaseLib::CList<UploadHistoryInfo> uploads;
        BaseLib::CList<CDownLoadFileInfo> downloads;
        EXPECT_FALSE(proxy->GetActivityHistory(7004, L"r", 0, &eventType, &uploads, &downloads));
        EXPECT_TRUE(log.Contains(c.line)) << Text::ToUtf8(c.line);
        EXPECT_EQ(uploads.GetSize(), 0);
    }
    // A reply without "downStream" fails after reading the uploads.
    server.AnswerAll(Envelope(kOk, "{\"upStream\":[{\"fileId\":1}]}"));
    int32_t eventType = 0;
    BaseLib::CList<UploadHistoryInfo> uploads;
    BaseLib::CList<CDownLoadFileInfo> downloads;
    EXPECT_FALSE(proxy->GetActivityHistory(7004, L"r", 0, &eventType, &uploads, &downloads));
    // The upload read before the failure stays in the list, so a caller must go by the return
    // value and not by whether the lists are filled.
    EXPECT_EQ(uploads.GetSize(), 1);
    // Remembers the number of requests, so that the three null outputs below can be shown to be
    // refused before anything is sent.
    const size_t sent = server.Requests().size();
    EXPECT_FALSE(proxy->GetActivityHistory(7004, L"r", 0, nullptr, &uploads, &downloads));
    EXPECT_FALSE(proxy->GetActivityHistory(7004, L"r", 0, &eventType, nullptr, &downloads));
    EXPECT_FALSE(proxy->GetActivityHistory(7004, L"r", 0, &eventType, &uploads, nullptr));
    EXPECT_EQ(server.Requests().size(), sent);
}

TEST_F(Details, StatesAreStoredThenToldToTheStateHandlers) {
    ASSERT_TRUE(proxy->UpdateReadState(id.c_str(), 1));
    ASSERT_TRUE(proxy->UpdateContentState(id.c_str(), 5));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].contentId, msgId);
    EXPECT_EQ(calls[0].bizCode, L"xxbs");
    EXPECT_EQ(calls[0].state, 1);
    // The kind tells the two updates apart: 0 for the read state, 1 for the content state. The
    // state value alone could not, as both are plain numbers.
    EXPECT_EQ(calls[0].changeKind, 0);
    EXPECT_EQ(calls[0].storedRead, L"1");  // stored before the handler ran
    EXPECT_EQ(calls[1].state, 5);
    EXPECT_EQ(calls[1].changeKind, 1);
    EXPECT_EQ(calls[1].storedHandle, L"5");

    LogCapture log;
    EXPECT_FALSE(proxy->UpdateReadState(L"999999", 1));
    EXPECT_FALSE(proxy->UpdateContentState(L"999999", 1));
    EXPECT_FALSE(proxy->UpdateContentState(nullptr, 1));
    // Still the two calls from above: an update that fails, for an unknown or null id, tells no
    // handler.
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_TRUE(log.Contains(L"更新阅读状态 消息ID=999999"));
}

TEST_F(Details, TaxpayersWithContentInTheGivenStates) {
    StoreActivity(SampleActivity(7005, 0), L"91330100OTHER002");
    StoreActivity(SampleActivity(7006, 0), L"91330100OTHER003");
    // Starts with old text to show that the result replaces what the string held. The second query
    // likewise has to clear the first one's list, and finding no taxpayer counts as success.
    BaseLib::CTString list(L"stale");
    ASSERT_TRUE(proxy->GetTaxpayerList(0, 0, &list));  // unread, unhandled
    EXPECT_EQ(list.Str(), std::wstring(kTaxpayer) + L",91330100OTHER002,91330100OTHER003");
    ASSERT_TRUE(proxy->GetTaxpayerList(1, 0, &list));
    EXPECT_EQ(list.Str(), L"");
    EXPECT_FALSE(proxy->GetTaxpayerList(0, 0, nullptr));
}

// Every request of the synchronization side and of the host operations,
// asserted field by field as the recording server received it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WebFixture.h"
#include "parser/WebJsonParser.h"
#include "platform/base/Text.h"
#include "shared/ShareInfo.h"
#include "web/WebService.h"

using namespace webtest;

namespace {

// Expects the token already escaped for JSON and inserts it as it is, so a caller has to write out
// the escaped form it wants to see in the header.
std::string Auth(const std::string& tokenJson) {
    return "{\"authType\": \"2\", \"token\": \"" + tokenJson + "\"}";
}

// The tagList values by pull mode: 0 sends the national one and 1 the local one, while modes 2 and
// 3 send no tagList at all.
const char kNational[] = "[{\"tagCode\": \"taxType\", \"tagValue\": [\"national\"]}]";
const char kLocal[] = "[{\"tagCode\": \"taxType\", \"tagValue\": [\"local\"]}]";

// A user who differs from the fixture's current user in token and has no group or person, so a
// request shows whose data it was built from. The token holds quotes to exercise escaping, and the
// app key holds the bar at which it is split.
UserInfo PullUser() {
    UserInfo user;
    user.account = L"acct-01";
    user.SetTaxpayerNo(kTaxpayer);
    user.token = L"pull-token-\"x\"";
    user.appKey = L"ak-771|1712345678";
    user.areaCode = L"33";
    user.pullMode = 0;
    return user;
}

class WebRequestTest : public WebTest {
protected:
    // Switches the area check on, with the company service on the recording server.
    void EnableAreaCheck(const std::string& division) {
        // The check needs two files: this one switches it on, the next one says where the company
        // service is.
        WriteModuleFile("channel/Larkspur.ini", "[Other]\nCheckArea=1\n");
        WriteModuleFile("config/Ledgerhall.ini", "[KestrelServer]\nBaseUrl=" + server().Base() +
                                                     "\nGetCompanyDetail=/company/detail\n");
        Reply reply;
        // The raw string ends inside an open JSON quote and the division is put in there: "3300"
        // gives "belongsDivisionCode":"3300". The division must therefore need no escaping.
        reply.body = R"({"head":{"code":"00000000","msg":"","time":""},"body":{"belongsDivisionCode":")" +
                     division + "\"}}";
        server().Answer("/company/detail", reply);
    }
    // The area check adds requests of its own to the record, so tests that use it count by path
    // and not by the total.
    std::vector<RecordedRequest> RequestsTo(const std::string& path) const {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& request : m_server->Requests())
            if (request.path == path) found.push_back(request);
        return found;
    }

    CWebService m_web;
    std::wstring m_reply;
    std::string m_list;  // an activity list stays UTF-8 bytes
};

}  // namespace

TEST_F(WebRequestTest, TaxBureauActivityListCarriesTheUsersTokenAndEmptyFields) {
    // Origins 0 and 4 share the first generation of the list API and must send the same fields.
    for (int origin : {0, 4}) {
        ASSERT_TRUE(m_web.GetFilePackage(m_list, origin, testing_support::SessionOf(PullUser()), L"1024"))
            << origin;
        RecordedRequest last = server().Last();
        EXPECT_EQ("GET", last.method);
        EXPECT_EQ(ChannelPath(origin, L"GET_ACTIVITYLIST_V1"), last.path);
        // Fields are compared in order as well as by value. The empty ones matter: the fixture's
        // current user has a group, a person and a position, and none of these may slip into a
        // request for another user.
        EXPECT_EQ((Fields{{"offset", "1024"},
                          {"terminal", "0"},
                          {"nsrsbh", Text::ToUtf8(kTaxpayer)},
                          {"groupId", ""},
                          {"personId", ""},
                          {"position", ""}}),
                  last.query);
        EXPECT_EQ(Auth("pull-token-\\\"x\\\""), last.Header("user_auth"));
    }
    EXPECT_NE(std::string::npos, m_list.find("00000000"));
}

TEST_F(WebRequestTest, KestrelActivityListCarriesAppCredentialsAndNoToken) {
    ASSERT_TRUE(m_web.GetFilePackage(m_list, 1, testing_support::SessionOf(PullUser()), L"0"));
    RecordedRequest last = server().Last();
    EXPECT_EQ(ChannelPath(1, L"GET_ACTIVITYLIST_V2"), last.path);
    // The app key of the user is split at the bar: the part before it is sent as appKey and the
    // part after it as timestamp. The two-digit area 33 is filled up with zeros to 330000.
    EXPECT_EQ((Fields{{"offset", "0"},
                      {"terminal", "0"},
                      {"nsrsbh", Text::ToUtf8(kTaxpayer)},
                      {"locationCode", "330000"},
                      {"groupId", ""},
                      {"personId", ""},
                      {"appKey", "ak-771"},
                      {"appId", "06183925740361"},
                      {"timestamp", "1712345678"},
                      {"tagList", kNational}}),
              last.query);
    EXPECT_FALSE(last.HasHeader("user_auth"));
    // The pull's token is the caller's to record: the web layer keeps no current user.
    EXPECT_EQ(L"", CShareInfo::GetInstance()->GetRequestToken());
}

TEST_F(WebRequestTest, KestrelLocationCodeAndTagByAreaAndPullMode) {
    struct Case {
        std::wstring area;
        int pullMode;
        std::string location;
        const char* tag;  // null: no tagList parameter
    };
    // Area codes of two to six digits are filled up with zeros to six: 331 becomes 331000 and
    // 33010 becomes 330100. A single digit and a code of seven digits are sent unchanged.
    for (const Case& c : {Case{L"33", 1, "330000", kLocal}, Case{L"331", 0, "331000", kNational},
                          Case{L"3301", 2, "330100", nullptr}, Case{L"33010", 0, "330100", kNational},
                          Case{L"330106", 0, "330106", kNational}, Case{L"3", 0, "3", kNational},
                          Case{L"3301061", 3, "3301061", nullptr}}) {
        UserInfo user = PullUser();
        user.areaCode = c.area;
        user.pullMode = c.pullMode;
        ASSERT_TRUE(m_web.GetFilePackage(m_list, 1, testing_support::SessionOf(user), L"5"));
        Fields query = server().Last().query;
        std::string location, tag;
        // Tells a tagList that is absent from one that is present but empty, which the string
        // alone could not.
        bool hasTag = false;
        for (const auto& field : query) {
            if (field.first == "locationCode") location = field.second;
            if (field.first == "tagList") {
                hasTag = true;
                tag = field.second;
            }
        }
        EXPECT_EQ(c.location, location) << Text::ToUtf8(c.area);
        EXPECT_EQ(c.tag != nullptr, hasTag) << c.pullMode;
        if (c.tag) {
            EXPECT_EQ(c.tag, tag);
        }
    }
}

TEST_F(WebRequestTest, KestrelAppKeyWithoutBarFailsBeforeSendingButTaxBureauIsUnaffected) {
    UserInfo user = PullUser();
    // Without a bar there is no timestamp to send, so the request cannot be built.
    user.appKey = L"no-bar-key";
    testing_support::LogCapture log;
    EXPECT_FALSE(m_web.GetFilePackage(m_list, 1, testing_support::SessionOf(user), L"0"));
    EXPECT_EQ(0u, server().Count());
    EXPECT_EQ((std::vector<std::wstring>{L"初始化请求失败"}), log.MessagesOf(L"CWebService::GetFilePackage"));
    // The same user succeeds at origin 0, whose list request carries no app key; the count of 1
    // below is this request alone.
    EXPECT_TRUE(m_web.GetFilePackage(m_list, 0, testing_support::SessionOf(user), L"0"));
    EXPECT_EQ(1u, server().Count());
}

TEST_F(WebRequestTest, AreaCheckAsksTheCompanyServiceAndStopsAForeignArea) {
    // Area 33 agrees with division 3300 in its leading digits, so the first list request passes.
    EnableAreaCheck("3300");
    UserInfo user = PullUser();
    ASSERT_TRUE(m_web.GetFilePackage(m_list, 1, testing_support::SessionOf(user), L"0"));
    std::vector<RecordedRequest> company = RequestsTo("/company/detail");
    ASSERT_EQ(1u, company.size());
    EXPECT_EQ((Fields{{"groupId", ""}, {"nsrsbh", Text::ToUtf8(kTaxpayer)}}), company[0].query);
    EXPECT_EQ(Auth("pull-token-\\\"x\\\""), company[0].Header("user_auth"));  // the pulling user's token
    // The company service was asked in addition to the list request, not instead of it.
    EXPECT_EQ(1u, RequestsTo(ChannelPath(1, L"GET_ACTIVITYLIST_V2")).size());

    // 44 does not match 3300. The list count below stays at the 1 of the first call, so the
    // refusal came before the list request was sent.
    user.areaCode = L"44";
    // Starts after the successful call, so the lines compared below come from the refused one
    // alone.
    testing_support::LogCapture log;
    EXPECT_FALSE(m_web.GetFilePackage(m_list, 1, testing_support::SessionOf(user), L"0"));
    EXPECT_EQ(1u, RequestsTo(ChannelPath(1, L"GET_ACTIVITYLIST_V2")).size());
    EXPECT_EQ((std::vector<std::wstring>{L"地区校验不通过！"}),
              log.MessagesOf(L"CWebService::InitActivityListRequest"));
    EXPECT_EQ((std::vector<std::wstring>{L"areaCode=44,division=3300"}),
              log.MessagesOf(L"CWebService::CheckArea"));
}

TEST_F(WebRequestTest, AreaCheckCases) {
    std::wstring taxpayer = kTaxpayer;
    EXPECT_TRUE(m_web.CheckArea(testing_support::CurrentSession(), taxpayer,
                                L"44"));  // switched off in the deployed file
    EnableAreaCheck("3300");
    EXPECT_TRUE(m_web.CheckArea(testing_support::CurrentSession(), taxpayer, L"4"));  // too short to compare
    // Passes although 330106 and 3300 differ in the fourth digit: only the leading digits have to
    // agree.
    EXPECT_TRUE(m_web.CheckArea(testing_support::CurrentSession(), taxpayer, L"330106"));
    EXPECT_FALSE(m_web.CheckArea(testing_support::CurrentSession(), taxpayer, L"34"));
    // A division too short to compare refuses the user, whereas an area code that is too short was
    // let through above.
    EnableAreaCheck("3");
    EXPECT_FALSE(m_web.CheckArea(testing_support::CurrentSession(), taxpayer, L"33"));
    // When the company service fails, the division is empty and the check refuses: an unknown
    // division counts as a mismatch, not as permission.
    Reply failing;
    failing.status = 500;
    server().Answer("/company/detail", failing);
    EXPECT_EQ(std::wstring(), m_web.GetDivisionCode(testing_support::CurrentSession(), taxpayer));
    EXPECT_FALSE(m_web.CheckArea(testing_support::CurrentSession(), taxpayer, L"33"));
}

TEST_F(WebRequestTest, UserWithoutTaxpayerNumberSendsItEmptyWithoutAreaCheck) {
    // This division would refuse area 33, so the request below can succeed only if the check was
    // skipped.
    EnableAreaCheck("4400");
    UserInfo user = PullUser();
    user.SetTaxpayerNo(L"");
    // Clearing the taxpayer number changes the user type to 2; the rest of the test depends on it.
    ASSERT_EQ(2, user.userType);
    ASSERT_TRUE(m_web.GetFilePackage(m_list, 1, testing_support::SessionOf(user), L"0"));
    EXPECT_TRUE(RequestsTo("/company/detail").empty());
    // The field is still sent, in its usual third place; at() throws if the query is too short
    // instead of reading past its end.
    EXPECT_EQ("nsrsbh", server().Last().query.at(2).first);
    EXPECT_EQ("", server().Last().query.at(2).second);
}

TEST_F(WebRequestTest, FeedbackListSendsTheTokenAsAParameterOnTheOriginsServer) {
    for (int origin : {0, 1}) {
        ASSERT_TRUE(m_web.GetFeedbackInfo(m_reply, testing_support::SessionOf(PullUser()), L"77", origin));
        RecordedRequest last = server().Last();
        EXPECT_EQ(ChannelPath(origin, L"GET_FEEDBACK_INFO"), last.path);
        // As a parameter the token is sent raw, with its plain quotes; JSON escaping belongs to
        // the user_auth header, which is absent here.
        EXPECT_EQ((Fields{{"nsrsbh", Text::ToUtf8(kTaxpayer)},
                          {"groupId", ""},
                          {"personId", ""},
                          {"position", ""},
                          {"offset", "77"},
                          {"token", "pull-token-\"x\""}}),
                  last.query);
        EXPECT_FALSE(last.HasHeader("user_auth"));
    }
}

TEST_F(WebRequestTest, ReceiptsPostByApiGeneration) {
    using Fate = ReceiptReply::Fate;
    // The receiver is sent twice, as receiverId and as nsrsbh.
    Fields expected = {{"fileId", "f-9"}, {"activityId", "123"}, {"receiverId", "R1"},
                       {"nsrsbh", "R1"},  {"receiptType", "2"},  {"terminal", "0"}};
    // Origin 4 uses the first generation of the API and authenticates with the current user's own
    // token.
    EXPECT_EQ(m_web.SendReceipt(testing_support::CurrentSession(), L"f-9", 123, L"R1", 2, 4).fate,
              Fate::Accepted);
    RecordedRequest last = server().Last();
    EXPECT_EQ("POST", last.method);
    EXPECT_EQ(ChannelPath(4, L"RECEIPT"), last.path);
    EXPECT_EQ(expected, last.form);
    EXPECT_EQ(Auth(kTokenJson), last.Header("user_auth"));

    // No kestrel list requested yet: the request token is empty, and so is the header's token.
    EXPECT_EQ(m_web.SendReceipt(testing_support::CurrentSession(), L"f-9", 123, L"R1", 2, 1).fate,
              Fate::Accepted);
    EXPECT_EQ(ChannelPath(1, L"RECEIPT_V2"), server().Last().path);
    EXPECT_EQ(Auth(""), server().Last().Header("user_auth"));
    // Origin 1 takes the request token instead, so setting it changes the header while the user's
    // token stays the same.
    CShareInfo::GetInstance()->SetRequestToken(L"req-tok");
    EXPECT_EQ(m_web.SendReceipt(testing_support::CurrentSession(), L"f-9", 123, L"R1", 2, 1).fate,
              Fate::Accepted);
    EXPECT_EQ(Auth("req-tok"), server().Last().Header("user_auth"));
}

// Only what the server took is accepted (a portal's page is not a reply of it);
// only a refusal no repetition changes is final.
TEST_F(WebRequestTest, AReceiptReplyIsAcceptedRetriedOrRefused) {
    using Fate = ReceiptReply::Fate;
    struct Case {
        int status;
        std::string body;
        std::string retryAfter;
        int64_t cutAfter;
        Fate fate;
        int64_t retryAfterSeconds;
    };
    const std::string ok = Reply().body;
    const std::string refusedHead = R"({"head":{"code":"E0001","msg":"no"},"body":{}})";
    const std::vector<Case> cases = {
        {200, ok, "", -1, Fate::Accepted, -1},
        {200, "received", "", -1, Fate::Accepted, -1},  // no head: the status says it
        {204, "", "", -1, Fate::Accepted, -1},
        {200, refusedHead, "", -1, Fate::Rejected, -1},
        {200, R"({"result":"ok"})", "", -1, Fate::Accepted, -1},  // JSON without a head
        {200, "\n <!DOCTYPE html><html><body>Sign in to the network</body></html>", "", -1, Fate::Retry, -1},
        {302, "<html>moved</html>", "", -1, Fate::Retry, -1},
        {200, ok, "", 10, Fate::Retry, -1},  // cut off
        {500, ok, "", -1, Fate::Retry, -1},
        {503, "", "7", -1, Fate::Retry, 7},
        {429, "", "120", -1, Fate::Retry, 120},
        {408, "", "", -1, Fate::Retry, -1},
        {400, ok, "", -1, Fate::Refused, -1},
        {404, "", "", -1, Fate::Refused, -1},
        {403, "", "", -1, Fate::Unauthorized, -1},
        {401, "", "", -1, Fate::Unauthorized, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        Reply reply;
        reply.status = c.status;
        reply.body = c.body;
        reply.retryAfter = c.retryAfter;
        reply.cutAfter = c.cutAfter;
        server().Answer(ChannelPath(0, L"RECEIPT"), reply);
        ReceiptReply got = m_web.SendReceipt(testing_support::CurrentSession(), L"f", 1, L"R", 1, 0);
        EXPECT_EQ(got.fate, c.fate);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.retryAfterSeconds, c.retryAfterSeconds);
        if (c.body == refusedHead) {
            EXPECT_EQ(got.code + L":" + got.message, L"E0001:no");
        }
    }
    // A date, in the past: no wait beyond the receipt's own.
    Reply dated;
    dated.status = 503;
    dated.retryAfter = "Wed, 21 Oct 2015 07:28:00 GMT";
    server().Answer(ChannelPath(0, L"RECEIPT"), dated);
    EXPECT_EQ(m_web.SendReceipt(testing_support::CurrentSession(), L"f", 1, L"R", 1, 0).retryAfterSeconds, 0);
    // Nobody listening: kept for later.
    ReceiptReply none = m_web.SendReceipt(testing_support::CurrentSession(), L"f", 1, L"R", 1, 2);
    EXPECT_EQ(none.fate, Fate::Retry);
    EXPECT_EQ(none.status, 0);
}

TEST_F(WebRequestTest, FileDownloadsGoToTheFileServerOfTheOrigin) {
    Reply file;
    file.body = "file bytes";
    // The three servers give the same bytes, so only the recorded path can show which one was
    // asked.
    for (int origin : {0, 1, 4}) server().Answer(FilePath(origin, L"DOWNLOAD_FILE"), file);
    std::wstring local = TempPath("a.bin");
    ASSERT_TRUE(
        m_web.DownloadFileByToken(testing_support::SessionOf(PullUser()), L"/srv/2024/a.bin", 1, local));
    RecordedRequest last = server().Last();
    EXPECT_EQ(FilePath(1, L"DOWNLOAD_FILE"), last.path);
    // This variant passes the token as a plain parameter and sends no user_auth header, while
    // DownloadFile below does the reverse.
    EXPECT_EQ((Fields{{"fileName", "/srv/2024/a.bin"}, {"token", "pull-token-\"x\""}}), last.query);
    EXPECT_FALSE(last.HasHeader("user_auth"));
    EXPECT_EQ("file bytes", testing_support::ReadAll(Text::ToUtf8(local)));

    std::wstring second = TempPath("b.bin");
    ASSERT_TRUE(m_web.DownloadFile(testing_support::CurrentSession(), L"b.bin", 2,
                                   second));  // no server of its own: the local bureau's
    last = server().Last();
    // Origin 2 is served by origin 4's file server. Text requests have no such fallback: for
    // origin 2 they fail for lack of a channel server.
    EXPECT_EQ(FilePath(4, L"DOWNLOAD_FILE"), last.path);
    EXPECT_EQ((Fields{{"fileName", "b.bin"}}), last.query);
    EXPECT_EQ(Auth(kTokenJson), last.Header("user_auth"));
    EXPECT_EQ("Channel Agent v1.0", last.Header("User-Agent"));
    EXPECT_EQ("chan-7", last.Header("ChannelId"));
}

// A file fetched into a folder of its own may be handed over in memory as
// well, up to a limit, so it need not be read back; the file is whole either way.
TEST_F(WebRequestTest, ADownloadHandsOverTheBytesOfAFileUpToTheLimit) {
    struct Case {
        const char* name;
        std::string body;
        int dripEveryMs;
        size_t limit;
        bool kept;
    } cases[] = {
        {"at the limit", "file bytes", 0, 10, true},
        {"over it", "file bytes", 0, 9, false},
        {"in pieces", "piece by piece", 1, 100, true},
        {"in pieces, over it", "piece by piece", 1, 5, false},
    };
    for (const Case& c : cases) {
        Reply file;
        file.body = c.body;
        file.dripEveryMs = c.dripEveryMs;
        server().Answer(FilePath(1, L"DOWNLOAD_FILE"), file);
        std::wstring local = TempPath(std::string(c.name) + ".bin");
        std::string kept = "left from before";
        ASSERT_TRUE(m_web.DownloadFileByToken(testing_support::SessionOf(PullUser()), L"a.bin", 1, local, true,
                                              &kept, c.limit))
            << c.name;
        EXPECT_EQ(testing_support::ReadAll(Text::ToUtf8(local)), c.body) << c.name;
        EXPECT_EQ(kept, c.kept ? c.body : std::string()) << c.name;
    }
    // A body that breaks off is no file, and nothing is handed over.
    Reply cut;
    cut.body = "0123456789";
    cut.cutAfter = 4;
    server().Answer(FilePath(1, L"DOWNLOAD_FILE"), cut);
    std::string kept;
    std::wstring local = TempPath("cut.bin");
    EXPECT_FALSE(
        m_web.DownloadFileByToken(testing_support::SessionOf(PullUser()), L"a.bin", 1, local, true, &kept, 100));
    EXPECT_FALSE(testing_support::Exists(Text::ToUtf8(local)));
    EXPECT_EQ(kept, "");
}

TEST_F(WebRequestTest, MainPageComesFromTheChannelServer) {
    Reply page;
    page.body = "PK zip";
    // The answer is set under the channel prefix although the result is saved as a file, so a
    // request to the file server would not receive these bytes.
    server().Answer(ChannelPath(0, L"GET_MAIN_PAGE"), page);
    std::wstring local = TempPath("page.zip");
    ASSERT_TRUE(m_web.GetMainPage(testing_support::CurrentSession(), local, 31, 0));
    EXPECT_EQ((Fields{{"activityId", "31"}}), server().Last().query);
    EXPECT_EQ(Auth(kTokenJson), server().Last().Header("user_auth"));
    EXPECT_EQ("PK zip", testing_support::ReadAll(Text::ToUtf8(local)));

    testing_support::LogCapture log;
    EXPECT_FALSE(m_web.GetMainPage(testing_support::CurrentSession(), L"", 31, 0));
    // Still the one request from above: an empty target is refused before anything is sent.
    EXPECT_EQ(1u, server().Count());
    EXPECT_EQ((std::vector<std::wstring>{L"文件名为空"}), log.MessagesOf(L"CWebService::GetMainPage"));
}

TEST_F(WebRequestTest, UploadSendsFieldsThenOnlyTheFilesThatExist) {
    // The stored name has to be joined to this folder with a separator, or b.pdf would not be
    // found.
    std::string folder = m_module.root().File("up");  // no final separator
    // Of the three files listed below, this is the only one on disk.
    m_module.root().Write("up/b.pdf", std::string(5000, 'b'));
    BaseLib::CList<CFileInfo> files;
    for (const wchar_t* name : {L"a.pdf", L"b.pdf", L"c.pdf"}) {
        auto* file = new CFileInfo;
        file->storedName = name;
        file->filePath = Text::FromUtf8(folder).c_str();
        file->fileType = L"1";
        file->ruleId = 5;
        files.Add(file);
    }
    std::wstring payload;
    // The expected description comes from the parser itself, so the test checks that it is sent
    // unchanged and leaves its format to other tests.
    ASSERT_TRUE(CWebJsonParser::GetFileDesc(files, payload));
    Reply reply;
    reply.body = R"({"head":{"code":"00000000","msg":"","time":""},"body":[{"ruleId":5,"fileId":88}]})";
    server().Answer(ChannelPath(1, L"UPLOAD_FILE_PACKAGE"), reply);
    ASSERT_TRUE(m_web.UploadFilePackage(testing_support::CurrentSession(), files, 9001, L"R-7", 1, m_reply));
    EXPECT_EQ(Text::FromUtf8(reply.body), m_reply);
    RecordedRequest last = server().Last();
    EXPECT_EQ("POST", last.method);
    EXPECT_EQ(ChannelPath(1, L"UPLOAD_FILE_PACKAGE"), last.path);
    EXPECT_EQ(Auth(kTokenJson), last.Header("user_auth"));
    EXPECT_EQ("chan-7", last.Header("ChannelId"));
    // Four fields and one file. The missing a.pdf and c.pdf are left out without failing the
    // upload; the assertion also guards the indexing below.
    ASSERT_EQ(5u, last.parts.size());
    std::vector<std::pair<std::string, std::string>> fields;
    for (size_t i = 0; i < 4; ++i) fields.emplace_back(last.parts[i].name, last.parts[i].content);
    EXPECT_EQ((Fields{{"activityId", "9001"},
                      {"receiverId", "R-7"},
                      {"payloadFile", Text::ToUtf8(payload)},
                      {"terminal", "0"}}),
              fields);
    EXPECT_EQ("file", last.parts[4].name);
    EXPECT_EQ("b.pdf", last.parts[4].filename);
    EXPECT_EQ(std::string(5000, 'b'), last.parts[4].content);
}

TEST_F(WebRequestTest, UploadWithNothingToSendFailsBeforeConnecting) {
    testing_support::LogCapture log;
    // An empty list and a list of vanished files fail at different steps: the first has no file
    // description, the second has one but finds nothing on disk to send. The two log lines at the
    // end keep them apart.
    BaseLib::CList<CFileInfo> empty;
    EXPECT_FALSE(m_web.UploadFilePackage(testing_support::CurrentSession(), empty, 12, L"R", 1, m_reply));
    BaseLib::CList<CFileInfo> vanished;
    auto* file = new CFileInfo;
    file->storedName = L"gone.pdf";
    file->filePath = TempPath("nowhere/").c_str();
    vanished.Add(file);
    EXPECT_FALSE(m_web.UploadFilePackage(testing_support::CurrentSession(), vanished, 12, L"R", 1, m_reply));
    // Neither attempt reached the server, so an upload without files never leaves a request that
    // holds fields alone.
    EXPECT_EQ(0u, server().Count());
    EXPECT_EQ((std::vector<std::wstring>{L"没有获得文件描述信息 活动ID=12", L"不存在需要发送的文件"}),
              log.MessagesOf(L"CWebService::UploadFilePackage"));
}

TEST_F(WebRequestTest, HistoryByApiGeneration) {
    CShareInfo::GetInstance()->SetRequestToken(L"req-tok");
    // As with receipts, origin 4 uses the older API with the user's token, and origin 1 the second
    // version with the request token.
    ASSERT_TRUE(m_web.GetActivityHistory(testing_support::CurrentSession(), m_reply, 55, L"R-1", 4));
    EXPECT_EQ(ChannelPath(4, L"GET_HISTORY"), server().Last().path);
    EXPECT_EQ((Fields{{"activityId", "55"}, {"receiverId", "R-1"}}), server().Last().query);
    EXPECT_EQ(Auth(kTokenJson), server().Last().Header("user_auth"));
    ASSERT_TRUE(m_web.GetActivityHistory(testing_support::CurrentSession(), m_reply, 55, L"", 1));
    EXPECT_EQ(ChannelPath(1, L"GET_HISTORY_V2"), server().Last().path);
    // An empty receiver is sent as an empty parameter and not dropped.
    EXPECT_EQ((Fields{{"activityId", "55"}, {"receiverId", ""}}), server().Last().query);
    EXPECT_EQ(Auth("req-tok"), server().Last().Header("user_auth"));
}

TEST_F(WebRequestTest, ShortMessageAlwaysGoesToTheKestrelServer) {
    EXPECT_EQ(
        0, m_web.SendShortMsg(testing_support::CurrentSession(), m_reply, L"13800000000", L"您好，请查收"));
    RecordedRequest last = server().Last();
    EXPECT_EQ("POST", last.method);
    // SendShortMsg takes no origin, so the kestrel prefix is its own fixed choice and not
    // something the caller passed.
    EXPECT_EQ(ChannelPath(1, L"SEND_SHORT_MSG"), last.path);
    EXPECT_EQ((Fields{{"phone", "13800000000"}, {"message", "您好，请查收"}}), last.form);
    EXPECT_EQ(Auth(kTokenJson), last.Header("user_auth"));
}

TEST_F(WebRequestTest, CollectionPeriodSendsTheDateAndLogsIt) {
    testing_support::LogCapture log;
    ASSERT_TRUE(
        m_web.GetCollectionPeriod(testing_support::CurrentSession(), m_reply, L"2024-03-15 10:00:00", 0));
    EXPECT_EQ(ChannelPath(0, L"GET_COLLECTION_PERIOD"), server().Last().path);
    // The date holds a space and colons, so it comes back intact only if it was encoded properly
    // in the address.
    EXPECT_EQ((Fields{{"validStart", "2024-03-15 10:00:00"}}), server().Last().query);
    EXPECT_EQ(Auth(kTokenJson), server().Last().Header("user_auth"));
    EXPECT_EQ((std::vector<std::wstring>{L"validStart=2024-03-15 10:00:00"}),
              log.MessagesOf(L"CWebService::GetCollectionPeriod"));
}

TEST_F(WebRequestTest, NoLogLineCarriesATokenOrAnAppKey) {
    testing_support::LogCapture log;
    // A request token of its own, so that the receipt and the history request, which send it, can
    // be told from those that use other tokens.
    CShareInfo::GetInstance()->SetRequestToken(L"req-secret-tok");
    UserInfo user = PullUser();
    // The results are ignored from here on, because only the log matters. The calls cover the ways
    // a token travels: in the header, as a parameter, and as the parts of the app key.
    m_web.GetFilePackage(m_list, 0, testing_support::SessionOf(user), L"1");
    m_web.GetFilePackage(m_list, 1, testing_support::SessionOf(user), L"1");
    m_web.GetFeedbackInfo(m_reply, testing_support::SessionOf(user), L"1", 1);
    m_web.SendReceipt(testing_support::CurrentSession(), L"f", 1, L"R", 1, 1);
    m_web.DownloadFileByToken(testing_support::SessionOf(user), L"x", 0, TempPath("x.bin"));
    m_web.GetActivityHistory(testing_support::CurrentSession(), m_reply, 1, L"R", 1);
    // Repeats the list request with the area check on, so the lines of the company request are
    // searched too.
    EnableAreaCheck("3300");
    m_web.GetFilePackage(m_list, 1, testing_support::SessionOf(user), L"1");
    // With no lines at all the loop below would pass without having checked anything.
    ASSERT_FALSE(log.Messages().empty());
    for (const std::wstring& line : log.Messages()) {
        // The fragments are taken from parts of the tokens without quotes or backslashes, so they
        // match whether a token was logged raw or escaped. The two halves of the app key are
        // searched for separately because they are sent separately.
        for (const wchar_t* secret :
             {L"pull-token", L"7f3a-secret", L"req-secret-tok", L"ak-771", L"1712345678"})
            EXPECT_EQ(std::wstring::npos, line.find(secret)) << Text::ToUtf8(line);
    }
}

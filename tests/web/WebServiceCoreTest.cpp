// The request core of CWebService against a recording server: text replies,
// POST codes, identity headers, downloads to files, and every way a server
// can fail or misbehave.
#include <filesystem>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WebFixture.h"
#include "platform/base/Text.h"
#include "web/WebService.h"

using namespace webtest;

namespace {

// Gives bare file names in UTF-8 in whatever order the directory yields them, so a caller
// comparing against a fixed list must sort first. Errors go into ec instead of being thrown: a
// folder that cannot be opened gives an empty list, and a failing step ends the loop with the
// names found so far.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(std::filesystem::u8path(folder), ec), end; !ec && it != end;
         it.increment(ec))
        names.push_back(it->path().filename().u8string());
    return names;
}

// The result is exactly the asked number of bytes and stays valid UTF-8, because a three-byte
// character is added only while it still fits whole.
std::string Utf8Body(size_t bytes) {
    std::string body;
    while (body.size() + 3 <= bytes) body += "税";  // three bytes each, across the chunk borders
    // Fills the remaining 0 to 2 bytes: for 25000 the loop stops at 8333 characters, 24999 bytes,
    // and one 'a' is added.
    body += std::string(bytes - body.size(), 'a');
    return body;
}

// GoogleTest builds a new fixture object for each test, so the service and the client start unused
// every time.
class WebCoreTest : public WebTest {
protected:
    // The address ends at the origin's prefix, with no API path, since HttpDownLoadFile takes the
    // API id as a separate argument. Answers are registered under FilePath, which is this prefix
    // plus the API path.
    std::wstring FileServer(int origin) { return Text::FromUtf8(server().Base() + FilePrefix(origin)); }

    CWebService m_web;
    CWebService::CHttpClient m_client;
};

}  // namespace

// A text request succeeds only with a good status and a non-empty body that decodes as UTF-8. A
// NUL inside the body is no failure, but the text ends there.
TEST_F(WebCoreTest, TextRepliesByStatusAndBody) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool ok;
        std::wstring text;
    };
    std::string big = Utf8Body(25000);
    // The NUL case passes its length of 7 explicitly, as a string built from the bare literal
    // would already stop after "abc". The bytes 0xff and 0xfe cannot occur in UTF-8, so that body
    // fails in decoding although its status is 200.
    const std::vector<Case> cases = {
        {"ok", 200, R"({"a":"值"})", true, L"{\"a\":\"值\"}"},
        {"not found", 404, "missing", false, L""},
        {"server error", 500, "{\"head\":{}}", false, L""},
        {"empty", 200, "", false, L""},
        {"not utf-8", 200, "\xff\xfe\x41", false, L""},
        {"nul inside", 200, std::string("abc\0def", 7), true, L"abc"},
        {"25000 bytes", 200, big, true, Text::FromUtf8(big)},
    };
    std::string path = ChannelPath(1, L"GET_COLLECTION_PERIOD");
    for (const Case& c : cases) {
        Reply reply;
        reply.status = c.status;
        reply.body = c.body;
        server().Answer(path, reply);
        testing_support::LogCapture log;
        CWebService::CHttpClient client;
        // Starting from a non-empty text proves that a failed request clears the caller's string
        // and does not leave an earlier reply in it.
        std::wstring text = L"stale";
        EXPECT_EQ(c.ok, m_web.HttpRequest(L"GET_COLLECTION_PERIOD", client, 1, text)) << c.name;
        EXPECT_EQ(c.text, text) << c.name;
        // The status is logged in the failing cases too, including those where a 200 reply is
        // rejected for its body.
        EXPECT_TRUE(log.Contains(Text::Format(L"返回的代码=%d", c.status))) << c.name;
        EXPECT_EQ(path, server().Last().path);
    }
}

// The return codes seen here are 0 for success, 2 for a request that was sent but answered with an
// error status, and 3 when the API id or the origin's server cannot be found.
TEST_F(WebCoreTest, PostCodesAndTheirLogLines) {
    std::string path = ChannelPath(1, L"SEND_SHORT_MSG");
    std::wstring text;
    {
        CWebService::CHttpClient client;
        client.AddParam(L"k", L"v", 0);
        EXPECT_EQ(0, m_web.HttpPost(L"SEND_SHORT_MSG", client, 1, text));
        // No answer has been set for the path yet, so this text is the recording server's default
        // success envelope.
        EXPECT_NE(std::wstring(), text);
        EXPECT_EQ("POST", server().Last().method);
        EXPECT_EQ((Fields{{"k", "v"}}), server().Last().form);
    }
    Reply failing;
    failing.status = 500;
    server().Answer(path, failing);
    {
        CWebService::CHttpClient client;
        EXPECT_EQ(2, m_web.HttpPost(L"SEND_SHORT_MSG", client, 1, text));
        EXPECT_EQ(std::wstring(), text);
    }
    // Taken after the two posts that do reach the server, so that an unchanged count below proves
    // the posts returning 3 sent nothing.
    size_t before = server().Count();
    // Capturing starts only now, which lets the log be compared as a complete list of two lines.
    testing_support::LogCapture log;
    {
        CWebService::CHttpClient client;
        EXPECT_EQ(3, m_web.HttpPost(L"NO_SUCH_API", client, 1, text));
        // The id is the one that worked above with origin 1, so it is origin 2 that makes this
        // fail, with the log line about the server and not the one about the API.
        EXPECT_EQ(3, m_web.HttpPost(L"SEND_SHORT_MSG", client, 2, text));
    }
    EXPECT_EQ(before, server().Count());
    std::vector<std::wstring> lines = log.MessagesOf(L"CWebService::HttpPost");
    EXPECT_EQ((std::vector<std::wstring>{L"没有获得web api接口 api=NO_SUCH_API", L"没有获取到渠道服务器"}),
              lines);
}

TEST_F(WebCoreTest, MissingApiOrServerFailsBeforeAnyConnection) {
    testing_support::LogCapture log;
    std::wstring text;
    EXPECT_FALSE(m_web.HttpRequest(L"NO_SUCH_API", m_client, 0, text));
    EXPECT_FALSE(m_web.HttpRequest(L"get_history", m_client, 0, text));  // ids are case-sensitive
    // Here the id is known and origin 2 has no channel server, so the lookup gets past the API and
    // stops at the server.
    EXPECT_FALSE(m_web.HttpRequest(L"GET_HISTORY", m_client, 2, text));
    EXPECT_EQ(0u, server().Count());
    EXPECT_EQ((std::vector<std::wstring>{L"没有获得web api接口 api=NO_SUCH_API",
                                         L"没有获得web api接口 api=get_history", L"没有获取到渠道服务器"}),
              log.MessagesOf(L"CWebService::HttpRequest"));
}

TEST_F(WebCoreTest, EveryChannelRequestCarriesAgentIdentityAndTradeId) {
    std::wstring text;
    ASSERT_TRUE(m_web.HttpRequest(L"GET_HISTORY", m_client, 4, text));
    RecordedRequest last = server().Last();
    EXPECT_EQ("Channel Agent v1.0", last.Header("User-Agent"));
    EXPECT_EQ("acc-3", last.Header("AccessType"));
    EXPECT_EQ("chan-7", last.Header("ChannelId"));
    // TradeId holds the full address the request was sent to: base, origin prefix and API path.
    EXPECT_EQ(server().Base() + ChannelPath(4, L"GET_HISTORY"), last.Header("TradeId"));
}

TEST_F(WebCoreTest, UnreachableOrSilentServerFailsWithTheClientsMessage) {
    Reply slow;
    // Four seconds of silence against a time-out of one second, so the client gives up before the
    // first byte of the reply.
    slow.delayMs = 4000;
    server().Answer(ChannelPath(0, L"GET_HISTORY"), slow);
    SetTimeoutMs(1000);
    testing_support::LogCapture log;
    std::wstring text = L"stale";
    EXPECT_FALSE(m_web.HttpRequest(L"GET_HISTORY", m_client, 0, text));
    EXPECT_EQ(std::wstring(), text);
    std::vector<std::wstring> lines = log.MessagesOf(L"CWebService::HttpRequest");
    // The exact count guards the indexing below: the second line carries libcurl's message and the
    // third is the closing line.
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(0u, lines[1].find(L"http请求失败,msg="));
    // libcurl uses code 28 for several kinds of time-out; these words belong to its low-speed
    // limit, so the request was ended for its silence and not by a bound on its total time.
    EXPECT_NE(std::wstring::npos, lines[1].find(L"too slow"));  // libcurl's own words
    EXPECT_NE(std::wstring::npos, lines[1].find(L"(libcurl 28)"));
    EXPECT_EQ(L"http请求失败", lines[2]);
}

TEST_F(WebCoreTest, TheSessionsStopFlagAbortsARequestInProgress) {
    Reply stalled;
    stalled.delayMs = 10000;
    server().Answer(ChannelPath(0, L"GET_HISTORY"), stalled);
    // Both the 20 s time-out and the 10 s stall lie well beyond the 5 s checked below, so neither
    // can be what ends the request in time.
    SetTimeoutMs(20000);
    // The flag is shared between the session and the stopping thread, and atomic because one
    // thread sets it while the request reads it in another.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    UserSession session = testing_support::CurrentSession();
    session.stop = stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop->store(true);
    });
    testing_support::LogCapture log;
    std::wstring reply;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_web.GetActivityHistory(session, reply, 7, L"r", 0));
    auto waited = std::chrono::steady_clock::now() - start;
    // The thread must be joined before its object is destroyed, or the program terminates. The
    // check on the request is therefore an EXPECT, which carries on to this line when it fails.
    stopper.join();
    // Far below the server's stall: the request ended because it was told to.
    EXPECT_LT(waited, std::chrono::seconds(5));
    std::vector<std::wstring> lines = log.MessagesOf(L"CWebService::HttpRequest");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::wstring& l) {
        return l.find(L"transfer stopped") != std::wstring::npos;
    }));
}

TEST_F(WebCoreTest, GetResponseOfNoReply) {
    testing_support::LogCapture log;
    std::wstring text;
    // A null reply is reported as a failure with a log line and is not dereferenced.
    EXPECT_FALSE(m_web.GetResponse(nullptr, text));
    EXPECT_TRUE(log.Contains(L"HttpResponse为空对象"));
}

TEST_F(WebCoreTest, DownloadWritesOnlyAWhole2xxBody) {
    std::string path = FilePath(0, L"DOWNLOAD_FILE");
    std::string folder = m_module.root().File("dl/");
    // A file that was there before, to show that cleaning up after failed downloads leaves its
    // neighbours alone.
    m_module.root().Write("dl/keep.txt", "earlier");
    std::string bytes(300000, '\0');
    // The factor 31 is odd, so each run of 256 bytes takes every byte value once, NUL included: 7,
    // 38, 69 and so on. Text handling anywhere on the way would damage it.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
    struct Case {
        const char* name;
        int status;
        int64_t cutAfter;
        bool ok;
    };
    // Written beside the target first, or at its name in a folder that is the caller's own.
    for (bool ownFolder : {false, true}) {
        for (const Case& c : {Case{"ok", 200, -1, true}, Case{"not found", 404, -1, false},
                              Case{"server error", 500, -1, false}, Case{"broken off", 200, 100000, false}}) {
            Reply reply;
            reply.status = c.status;
            reply.body = bytes;
            // In the "broken off" case the server announces 300000 bytes and closes after 100000,
            // so the good status has already arrived when the transfer fails.
            reply.cutAfter = c.cutAfter;
            server().Answer(path, reply);
            // The two modes use different names, so a file finished in the first round cannot hide
            // a failure in the second.
            std::string target = folder + c.name + (ownFolder ? ".own.bin" : ".bin");
            CWebService::CHttpClient client;
            EXPECT_EQ(c.ok, m_web.HttpDownLoadFile(FileServer(0), L"DOWNLOAD_FILE", client,
                                                   Text::FromUtf8(target), ownFolder))
                << c.name << ownFolder;
            EXPECT_EQ(c.ok, testing_support::Exists(target)) << c.name << ownFolder;
            if (c.ok) {
                EXPECT_EQ(bytes, testing_support::ReadAll(target));
            }
        }
    }
    // Nothing half-written anywhere: only the finished files and what was there before.
    std::vector<std::string> names = FilesIn(folder);
    // Directory order is unspecified. The expected list then shows that the six failed downloads,
    // three in each mode, left neither a target nor a temporary file.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"keep.txt", "ok.bin", "ok.own.bin"}), names);
}

TEST_F(WebCoreTest, DownloadFailuresAndTheirLogLines) {
    Reply missing;
    missing.status = 404;
    server().Answer(FilePath(0, L"DOWNLOAD_FILE"), missing);
    std::wstring target = TempPath("f.bin");
    // Held until the test ends, so the port stays bound without listening and the connection is
    // refused however late that case runs.
    const webtest::ClosedPort closedPort;
    std::wstring closed = Text::FromUtf8(closedPort.Url());
    testing_support::LogCapture log;
    struct Case {
        std::wstring server;
        std::wstring api;
        std::wstring path;
        std::wstring line;  // what the log says (its start)
    };
    // The order of the checks shows in the lines: an empty server or path is refused first, then
    // an unknown API id. The last case uses origin 4, whose path has no 404 set, so its failure
    // comes from the folder that does not exist.
    for (const Case& c :
         {Case{L"", L"DOWNLOAD_FILE", target, L"渠道服务器地址不存在或本地文件路径为空"},
          Case{FileServer(0), L"DOWNLOAD_FILE", L"", L"渠道服务器地址不存在或本地文件路径为空"},
          Case{FileServer(0), L"NO_API", target, L"没有获取到web api接口 api=NO_API"},
          Case{FileServer(0), L"DOWNLOAD_FILE", target, L"下载文件失败,返回的代码=404"},
          Case{closed, L"DOWNLOAD_FILE", target, L"下载文件失败,msg="},
          Case{FileServer(4), L"DOWNLOAD_FILE", L"/nonexistent/dir/f.bin", L"下载文件失败,msg="}}) {
        CWebService::CHttpClient client;
        EXPECT_FALSE(m_web.HttpDownLoadFile(c.server, c.api, client, c.path)) << Text::ToUtf8(c.line);
        std::vector<std::wstring> lines = log.MessagesOf(L"CWebService::HttpDownLoadFile");
        ASSERT_FALSE(lines.empty());
        // The log keeps growing over the cases, so the newest line is the one belonging to this
        // case. Only its start is compared, because libcurl's message and code follow "msg=".
        EXPECT_EQ(0u, lines.back().find(c.line)) << Text::ToUtf8(lines.back());
    }
    EXPECT_FALSE(testing_support::Exists(Text::ToUtf8(target)));
    // libcurl's code for a refused connection goes with its message.
    bool sawCode = false;
    // The refused connection was not the last case, so the whole log is searched for its code.
    for (const std::wstring& line : log.MessagesOf(L"CWebService::HttpDownLoadFile"))
        if (line.find(L",error=7") != std::wstring::npos) sawCode = true;
    EXPECT_TRUE(sawCode);
}

TEST_F(WebCoreTest, DownloadReplacesAnEarlierFileAtTheTarget) {
    // The old contents are longer than the new, 12 bytes against 3, so writing over the file
    // without truncating it would leave a visible tail.
    std::string target = m_module.root().Write("again.bin", "old contents");
    Reply reply;
    reply.body = "new";
    server().Answer(FilePath(4, L"DOWNLOAD_FILE"), reply);
    EXPECT_TRUE(m_web.HttpDownLoadFile(FileServer(4), L"DOWNLOAD_FILE", m_client, Text::FromUtf8(target)));
    EXPECT_EQ("new", testing_support::ReadAll(target));
}

// The temporary file beside the target must fit where the target fits.
TEST_F(WebCoreTest, DownloadToTheLongestFileNames) {
    Reply reply;
    reply.body = "long";
    server().Answer(FilePath(0, L"DOWNLOAD_FILE"), reply);
    std::string chinese;
    for (int i = 0; i < 85; ++i) chinese += "税";  // 255 bytes
    // Both names are 255 bytes, the usual limit for one name on Linux, but the second has just 85
    // characters. A temporary name made by appending to the target's would be too long, and one
    // shortened by characters could still be.
    for (const std::string& name : {std::string(255, 'n'), chinese}) {
        std::string target = m_module.root().File(name);
        CWebService::CHttpClient client;
        EXPECT_TRUE(m_web.HttpDownLoadFile(FileServer(0), L"DOWNLOAD_FILE", client, Text::FromUtf8(target)));
        EXPECT_EQ("long", testing_support::ReadAll(target));
    }
}

TEST_F(WebCoreTest, ConsecutiveRequestsReuseOneConnection) {
    std::wstring text;
    for (int i = 0; i < 3; ++i) {
        // Each request gets a client of its own, so the connection has to outlive the client that
        // opened it.
        CWebService::CHttpClient client;
        ASSERT_TRUE(m_web.HttpRequest(L"GET_HISTORY", client, 0, text));
    }
    std::vector<RecordedRequest> requests = server().Requests();
    ASSERT_EQ(3u, requests.size());
    // The recorded port is the client's end of the connection; a new connection would normally
    // come from another port, so equal ports on the first and third request mean one was kept
    // open.
    EXPECT_EQ(requests[0].remotePort, requests[2].remotePort);
}

TEST_F(WebCoreTest, UploadPausesOnlyAfterStepsThatMovedNothing) {
    std::string file = m_module.root().Write("big.bin", std::string(16 * 1024 * 1024, 'p'));
    CWebService::CHttpClient client;
    client.AddParam(L"activityId", L"1", 0);
    client.AddParam(L"file", Text::FromUtf8(file), 1);
    int pauses = 0;
    std::wstring reply;
    // The callback stands where a caller would wait between steps; here it only counts, so the
    // test measures how often a pause is asked for and not how long it lasts.
    ASSERT_TRUE(m_web.UploadSteps(client, Text::FromUtf8(server().Base() + "/up"), reply, [&] { ++pauses; }));
    ASSERT_EQ(2u, server().Last().parts.size());
    EXPECT_EQ(16u * 1024 * 1024, server().Last().parts[1].content.size());
    // At least 64 steps of 256 KiB; a pause after each would cap every upload.
    EXPECT_LT(pauses, 16);
}

TEST_F(WebCoreTest, TokenIsEscapedAsAJsonStringValue) {
    m_web.AddUserAuth(m_client, std::wstring(L"a\"b\\c\nd\te\x01") + L"税");
    // The caller owns the returned reply. It is deleted at once because the test looks only at the
    // header the server recorded.
    delete m_client.RequestGet(Text::FromUtf8(server().Base() + "/auth"), 0);
    EXPECT_EQ("{\"authType\": \"2\", \"token\": \"a\\\"b\\\\c\\nd\\te\\u0001税\"}",
              server().Last().Header("user_auth"));
}

TEST_F(WebCoreTest, ClosedPortFailsEveryKindOfRequest) {
    const webtest::ClosedPort closed;
    // Must come before the first request, since the server addresses are read then and a later
    // change would have no effect.
    PointServersAt(closed.Url());
    testing_support::LogCapture log;
    std::wstring text;
    {
        CWebService::CHttpClient client;
        EXPECT_FALSE(m_web.HttpRequest(L"GET_HISTORY", client, 0, text));
    }
    {
        CWebService::CHttpClient client;
        EXPECT_EQ(2, m_web.HttpPost(L"RECEIPT", client, 0, text));
    }
    EXPECT_FALSE(m_web.DownloadFile(testing_support::CurrentSession(), L"f", 0, TempPath("closed.bin")));
    EXPECT_FALSE(testing_support::Exists(Text::ToUtf8(TempPath("closed.bin"))));
    // Downloads log under another function with other wording, so just these two are checked. The
    // message and libcurl's code 7, could not connect, must stand in the same line.
    for (const wchar_t* function : {L"CWebService::HttpRequest", L"CWebService::HttpPost"}) {
        std::vector<std::wstring> lines = log.MessagesOf(function);
        bool failed = false;
        for (const std::wstring& line : lines)
            if (line.find(L"http请求失败,msg=") == 0 && line.find(L"(libcurl 7)") != std::wstring::npos)
                failed = true;
        EXPECT_TRUE(failed) << Text::ToUtf8(function);
    }
}

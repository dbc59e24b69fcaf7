// The HTTP client layer against a real server on loopback: wire encoding,
// body reading in pieces, redirects, connection reuse, time-outs and threads.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "RecordingServer.h"
#include "TestSupport.h"
#include "platform/http/HttpClient.h"
#include "platform/base/Text.h"

using HttpLib::CHttpClientW;
using HttpLib::CHttpResponseW;
using webtest::Fields;
using webtest::RecordingServer;
using webtest::Reply;

namespace {

// Turns each byte into one character, which is right for ASCII only. It serves for the URLs here;
// paths with Chinese characters go through Text::FromUtf8.
std::wstring W(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Reads until ReadContent returns 0, the end of the body; an exception on the way passes to the
// caller. The reuse tests depend on reading to the end, since an HTTP/1.1 connection with unread
// body cannot carry the next request.
std::string ReadAllOf(CHttpResponseW& response) {
    std::string body;
    char buffer[4096];
    while (size_t got = response.ReadContent(buffer, sizeof(buffer))) body.append(buffer, got);
    return body;
}

}  // namespace

TEST(HttpClient, GetAndPostSendUtf8ParametersInOrderWithEmptyValues) {
    RecordingServer server;
    for (bool post : {false, true}) {
        CHttpClientW client;
        client.SetInternet(L"Agent X", 0, nullptr, nullptr, 0);
        client.SetUseUtf8(1);
        // The value holds the characters that carry meaning in a query or form. Left unencoded, &
        // would split it in two and + would come back as a space. The names are not in
        // alphabetical order, so a sorted container would fail the comparison below.
        client.AddParam(L"zeta", L"税务 a&b=c d+e/?", 0);
        client.AddParam(L"empty", L"", 0);
        client.AddParam(L"alpha", L"[{\"k\": \"v\"}]", 0);
        std::unique_ptr<CHttpResponseW> reply(post ? client.RequestPost(W(server.Base() + "/p"), 0)
                                                   : client.RequestGet(W(server.Base() + "/p"), 0));
        ASSERT_TRUE(reply);
        EXPECT_EQ(200, reply->GetStatus());
        webtest::RecordedRequest last = server.Last();
        Fields expected = {{"zeta", "税务 a&b=c d+e/?"}, {"empty", ""}, {"alpha", "[{\"k\": \"v\"}]"}};
        EXPECT_EQ(post ? "POST" : "GET", last.method);
        EXPECT_EQ(expected, post ? last.form : last.query);
        // The parameters must travel in one place only: the body for POST, the query for GET.
        EXPECT_TRUE(post ? last.query.empty() : last.form.empty());
        EXPECT_EQ("Agent X", last.Header("User-Agent"));
    }
}

TEST(HttpClient, HeadersAreSentAndEmptyValuesKept) {
    RecordingServer server;
    CHttpClientW client;
    client.AddHeader(L"ChannelId", L"c-1");
    // libcurl drops a header given as "Name:" with nothing after it, so an empty value needs a
    // form of its own to be sent. Presence and value are therefore checked separately.
    client.AddHeader(L"AccessType", L"");
    // The line break must not start a second header. Only the absence of Evil is checked, not what
    // becomes of Injected itself.
    client.AddHeader(L"Injected", L"a\r\nEvil: yes");
    std::unique_ptr<CHttpResponseW> reply(client.RequestGet(W(server.Base() + "/h"), 0));
    ASSERT_TRUE(reply);
    webtest::RecordedRequest last = server.Last();
    EXPECT_EQ("c-1", last.Header("ChannelId"));
    EXPECT_TRUE(last.HasHeader("AccessType"));
    EXPECT_EQ("", last.Header("AccessType"));
    EXPECT_FALSE(last.HasHeader("Evil"));
}

// However the network cuts the data, every piece but the last must be as large as asked: 25000 =
// 10239 + 10239 + 4522. Reading again after the end must keep returning 0.
TEST(HttpClient, BodyIsReadInPiecesOfTheAskedSize) {
    RecordingServer server;
    Reply big;
    big.body = std::string(25000, 'x');
    server.Answer("/big", big);
    CHttpClientW client;
    std::unique_ptr<CHttpResponseW> reply(client.RequestGet(W(server.Base() + "/big"), 0));
    ASSERT_TRUE(reply);
    char buffer[10240];
    std::vector<size_t> pieces;
    while (size_t got = reply->ReadContent(buffer, 10239)) pieces.push_back(got);
    EXPECT_EQ((std::vector<size_t>{10239, 10239, 4522}), pieces);
    EXPECT_EQ(0u, reply->ReadContent(buffer, 10239));
}

TEST(HttpClient, MultipartUploadCarriesTextPartsThenFilesWithTheirNames) {
    RecordingServer server;
    testing_support::TempDir dir;
    std::string bytes;
    // Since 7 is odd, i * 7 runs through all 256 byte values every 256 steps, zero, CR and LF
    // included. Handling the file as text at any point would change the content compared below.
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7);
    // Windows file names hold no quote.
    const bool quotes = !testing_support::OnWindows();
    std::string first = dir.Write(quotes ? "sub/報告 \"1\".bin" : "sub/報告 1.bin", bytes);
    std::string second = dir.Write("b.txt", "second");
    CHttpClientW client;
    client.SetUseUtf8(1);
    // Files and texts are added alternately on purpose. The parts must arrive as activityId, note,
    // then the two files in the order they were added, with the shared name "file" kept for both.
    client.AddParam(L"file", Text::FromUtf8(first), 1);
    client.AddParam(L"activityId", L"42", 0);
    client.AddParam(L"file", Text::FromUtf8(second), 1);
    client.AddParam(L"note", L"说明", 0);
    client.BeginUpload(W(server.Base() + "/up"), 0);
    HttpLib::CHttpPostStatW progress;
    std::unique_ptr<CHttpResponseW> reply;
    int steps = 0;
    // Proceed returns null while the upload is still going on and the reply once it is there. The
    // bound on steps turns an upload that never ends into a failed assertion instead of a hang.
    while (!reply && steps < 100000) {
        reply.reset(client.Proceed(1024));
        ++steps;
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ(200, reply->GetStatus());
    webtest::RecordedRequest last = server.Last();
    ASSERT_EQ(4u, last.parts.size());
    EXPECT_EQ("activityId", last.parts[0].name);
    EXPECT_EQ("42", last.parts[0].content);
    EXPECT_EQ("note", last.parts[1].name);
    EXPECT_EQ("说明", last.parts[1].content);
    EXPECT_EQ("file", last.parts[2].name);
    // A raw quote would end the quoted file name in the part's header, so it is sent as %22. The
    // folder "sub/" is not sent.
    EXPECT_EQ(quotes ? "報告 %221%22.bin" : "報告 1.bin", last.parts[2].filename);
    EXPECT_EQ(bytes, last.parts[2].content);
    EXPECT_EQ("file", last.parts[3].name);
    EXPECT_EQ("b.txt", last.parts[3].filename);
    EXPECT_EQ("second", last.parts[3].content);
    EXPECT_GT(steps, 5);  // the body went in steps, not at once
}

// The file is checked in BeginUpload, not at the first Proceed, and the server must have seen no
// request at all.
TEST(HttpClient, UploadOfAMissingFileThrowsBeforeConnecting) {
    RecordingServer server;
    CHttpClientW client;
    client.AddParam(L"file", L"/nonexistent/dir/a.pdf", 1);
    EXPECT_THROW(client.BeginUpload(W(server.Base() + "/up"), 0), HttpLib::httpclientexceptionW);
    EXPECT_EQ(0u, server.Count());
}

TEST(HttpClient, RedirectsKeepTheTokenOnlyOnTheSameHost) {
    RecordingServer server;
    std::string port = std::to_string(server.port());
    Reply same;
    same.status = 302;
    same.location = "/target";
    server.Answer("/same", same);
    Reply other = same;
    // localhost and the same port lead to the same server, but the host name differs from the one
    // in Base(), so this counts as another host and its request can still be inspected.
    other.location = "http://localhost:" + port + "/target";
    server.Answer("/other", other);
    for (const char* start : {"/same", "/other"}) {
        CHttpClientW client;
        client.AddHeader(L"user_auth", L"{\"token\": \"t\"}");
        client.AddHeader(L"ChannelId", L"c");
        std::unique_ptr<CHttpResponseW> reply(client.RequestGet(W(server.Base() + start), 0));
        ASSERT_TRUE(reply);
        EXPECT_EQ(200, reply->GetStatus());
        webtest::RecordedRequest last = server.Last();
        EXPECT_EQ("/target", last.path);
        // user_auth must be present after /same and absent after /other, while ChannelId is kept
        // in both cases.
        EXPECT_EQ(std::string(start) == "/same", last.HasHeader("user_auth")) << start;
        EXPECT_EQ("c", last.Header("ChannelId"));
    }
}

TEST(HttpClient, RedirectLoopsAndOtherProtocolsAreRefused) {
    RecordingServer server;
    Reply loop;
    loop.status = 301;
    loop.location = "/loop";
    server.Answer("/loop", loop);
    Reply file;
    file.status = 302;
    file.location = "file:///etc/passwd";
    server.Answer("/file", file);
    Reply ftp = file;
    ftp.location = "ftp://127.0.0.1/x";
    server.Answer("/ftp", ftp);
    for (const char* path : {"/loop", "/file", "/ftp"}) {
        CHttpClientW client;
        // If no exception comes, delete frees the returned reply, so a failing run does not leak.
        EXPECT_THROW(delete client.RequestGet(W(server.Base() + path), 0), HttpLib::httpclientexceptionW)
            << path;
    }
    // /loop may cost its first request and five redirects, /file and /ftp one request each: 6 + 1
    // + 1 = 8 at most. The targets of the last two must not be fetched.
    EXPECT_LE(server.Count(), 1u + 5u + 2u);  // at most five redirects followed
}

TEST(HttpClient, OtherSchemesAreNotSpokenAtAll) {
    CHttpClientW client;
    try {
        // Here the scheme comes from the caller, not from a redirect, and has to be refused as
        // well.
        delete client.RequestGet(L"file:///etc/passwd", 0);
        FAIL() << "no exception";
    } catch (const HttpLib::httpclientexceptionW& e) {
        EXPECT_NE(0, e.GetErrorCode());
    }
}

TEST(HttpClient, ConnectionsAreReusedBetweenClientObjects) {
    RecordingServer server;
    for (int i = 0; i < 3; ++i) {
        // Client and reply are destroyed in each round, so an open connection can only survive
        // outside them. The client's port identifies it: the same remotePort in successive
        // requests means the same TCP connection.
        CHttpClientW client;
        std::unique_ptr<CHttpResponseW> reply(client.RequestGet(W(server.Base() + "/r"), 0));
        ASSERT_TRUE(reply);
        ReadAllOf(*reply);
    }
    std::vector<webtest::RecordedRequest> requests = server.Requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ(requests[0].remotePort, requests[1].remotePort);
    EXPECT_EQ(requests[1].remotePort, requests[2].remotePort);
}

// Each thread keeps the handles of finished transfers; the next request must
// carry nothing of the last one (method, body, headers, agent, proxy).
TEST(HttpClient, AKeptHandleCarriesNothingOfTheLastRequest) {
    RecordingServer server;
    {
        CHttpClientW client;
        // Sets everything that could stick to a handle: agent, extra header, POST method and body.
        // The scope ends before the second client exists, so that client can pick up the kept
        // handle.
        client.SetInternet(L"Agent P", 0, nullptr, nullptr, 0);
        client.AddHeader(L"X-Only-Once", L"1");
        client.AddParam(L"field", L"value", 0);
        std::unique_ptr<CHttpResponseW> reply(client.RequestPost(W(server.Base() + "/post"), 0));
        ASSERT_TRUE(reply);
        ReadAllOf(*reply);
    }
    {
        CHttpClientW client;
        std::unique_ptr<CHttpResponseW> reply(client.RequestGet(W(server.Base() + "/get"), 0));
        ASSERT_TRUE(reply);
        ReadAllOf(*reply);
    }
    webtest::RecordedRequest last = server.Last();
    EXPECT_EQ("GET", last.method);
    EXPECT_EQ("/get", last.path);
    EXPECT_TRUE(last.body.empty());
    EXPECT_FALSE(last.HasHeader("X-Only-Once"));
    EXPECT_NE("Agent P", last.Header("User-Agent"));
    EXPECT_EQ("127.0.0.1", last.remoteAddr);
}

TEST(HttpClient, RepliesOfOneThreadCanBeReadInterleaved) {
    RecordingServer server;
    Reply a, b;
    // Both replies are open at once and the later one is read first. The first must wait unread
    // without blocking the second, and the different fill letters show any mixing of the two
    // bodies.
    a.body = std::string(300000, 'a');
    b.body = std::string(300000, 'b');
    server.Answer("/a", a);
    server.Answer("/b", b);
    CHttpClientW first, second;
    std::unique_ptr<CHttpResponseW> one(first.RequestGet(W(server.Base() + "/a"), 0));
    std::unique_ptr<CHttpResponseW> two(second.RequestGet(W(server.Base() + "/b"), 0));
    ASSERT_TRUE(one && two);
    EXPECT_EQ(b.body, ReadAllOf(*two));
    EXPECT_EQ(a.body, ReadAllOf(*one));
}

// libcurl does not support one connection cache used by concurrent threads,
// so a connection kept by one thread is never handed to another.
TEST(HttpClient, AKeptConnectionStaysWithItsThread) {
    RecordingServer server;
    // A failed ASSERT returns from this lambda only. The other thread therefore still sets stage
    // 1, and the main thread is not left waiting.
    auto fetch = [&] {
        CHttpClientW client;
        std::unique_ptr<CHttpResponseW> reply(client.RequestGet(W(server.Base() + "/r"), 0));
        ASSERT_TRUE(reply);
        ReadAllOf(*reply);
    };
    std::mutex mutex;
    std::condition_variable changed;
    int stage = 0;  // 1: the other thread kept its connection; 2: it may end
    std::thread other([&] {
        fetch();
        std::unique_lock<std::mutex> lock(mutex);
        stage = 1;
        changed.notify_all();
        // Keeps the thread alive, and with it the connection it holds, while the main thread makes
        // its requests. If it ended here, the test could pass just because there was no connection
        // left to take.
        changed.wait(lock, [&] { return stage == 2; });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is tested before sleeping, so a notification sent before this thread gets
        // here is not lost.
        changed.wait(lock, [&] { return stage == 1; });
    }
    // The first call must open a new connection, the second must reuse it. As the other thread's
    // fetch is already complete, requests[0] is its request and 1 and 2 are these.
    fetch();
    fetch();
    {
        std::lock_guard<std::mutex> lock(mutex);
        stage = 2;
        changed.notify_all();
    }
    other.join();
    std::vector<webtest::RecordedRequest> requests = server.Requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_NE(requests[0].remotePort, requests[1].remotePort);  // not the other thread's connection
    EXPECT_EQ(requests[1].remotePort, requests[2].remotePort);  // but this thread's own is kept
}

TEST(HttpClient, SilentServerAndClosedPortFailWithLibcurlsCode) {
    RecordingServer server;
    Reply slow;
    slow.delayMs = 4000;
    server.Answer("/slow", slow);
    webtest::ClosedPort closed;
    struct Case {
        std::string url;
        int32_t code;
    };
    // 28 is libcurl's code for a time-out and 7 its code for a failed connect, so callers can tell
    // a silent server from one that is not there.
    for (const Case& c : {Case{server.Base() + "/slow", 28}, Case{closed.Url() + "/x", 7}}) {
        CHttpClientW client;
        // The limit of 1000 ms lies well below the server's delay of 4000 ms. The 3500 ms bound
        // further down leaves room for a slow machine and still proves that the client did not
        // wait for the reply.
        client.SetTimeOut(1000);
        auto started = std::chrono::steady_clock::now();
        try {
            delete client.RequestGet(W(c.url), 0);
            ADD_FAILURE() << "no exception for " << c.url;
        } catch (const HttpLib::httpclientexceptionW& e) {
            EXPECT_EQ(c.code, e.GetErrorCode()) << c.url;
            EXPECT_NE(std::wstring(), e.GetErrorMsg());
        }
        // The time-out, not the server, ended the wait.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3500));
    }
}

TEST(HttpClient, BrokenBodyThrowsWhileReading) {
    RecordingServer server;
    Reply cut;
    cut.body = std::string(100000, 'y');
    // The reply promises 100000 bytes and stops after 30000. The request itself succeeds, so the
    // break can only show in ReadContent, where it must throw and not pass for a normal end of
    // body.
    cut.cutAfter = 30000;
    server.Answer("/cut", cut);
    CHttpClientW client;
    client.SetTimeOut(1000);
    std::unique_ptr<CHttpResponseW> reply(client.RequestGet(W(server.Base() + "/cut"), 0));
    ASSERT_TRUE(reply);
    EXPECT_THROW(ReadAllOf(*reply), HttpLib::httpclientexceptionW);
}

TEST(HttpClient, ManyThreadsRequestAtOnce) {
    RecordingServer server;
    Reply body;
    body.body = std::string(70000, 'z');
    server.Answer("/t", body);
    // Atomic because eight threads count in it. Each adds one per complete body, so the sum
    // reaches 120 only if no request failed or came back short.
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 15; ++i) {
                // An exception leaving a thread function would terminate the whole test program.
                // Swallowed here, it just leaves the count below 120, and the final check fails.
                try {
                    CHttpClientW client;
                    client.SetTimeOut(5000);
                    std::unique_ptr<CHttpResponseW> reply(client.RequestGet(W(server.Base() + "/t"), 0));
                    if (reply && ReadAllOf(*reply).size() == 70000) ++good;
                } catch (...) {
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(8 * 15, good.load());
}

// Requests through real proxies on loopback, configured by proxy.ini with an
// encoded password: tinyproxy for HTTP with a login, microsocks for SOCKS5
// with a login, and a small SOCKS4 relay of the test's own. Each proxy
// connects onward from an address of its own (127.0.0.2, 127.0.0.3 or
// 127.0.0.4), so the server sees which way a request came.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSocket.h"
#include "TestOs.h"
#include "WebFixture.h"
#include "platform/base/Text.h"
#include "platform/os/FileSystem.h"
#include "web/WebService.h"

using namespace webtest;

namespace {

// A program started for one test and stopped when the test ends, its output in a file.
class ChildProcess {
public:
    // A failed start is kept in m_started, as the constructor does not throw for it; the start
    // helpers check Started.
    ChildProcess(const std::vector<std::string>& arguments, const std::string& logPath) {
        m_started = m_child.Start(arguments, testing_support::ChildProcess::Output::File, logPath);
    }
    // Runs also when an ASSERT leaves the test early, so the program does not outlive its test.
    ~ChildProcess() { m_child.Stop(); }
    bool Started() const { return m_started; }

private:
    testing_support::ChildProcess m_child;
    bool m_started = false;
};

// tinyproxy and microsocks are Linux programs; a Windows build skips their
// tests unless NativeProgram can start them.
bool HaveProgram(const char* name) { return !testing_support::NativeProgram(name).empty(); }

// A SOCKS4/4a proxy for one connection at a time: records the user id and
// destination of each request, grants it and relays both ways from 127.0.0.4.
class Socks4Relay {
public:
    struct Request {
        std::string userId;
        std::string host;  // the 4a host name, or the dotted address
        int port = 0;
    };

    Socks4Relay() {
        // Port 0 lets the system choose a free port, which ListenOn stores in m_port. This comes
        // before the thread starts, so port() and Run see settled values.
        m_listen = testing_support::ListenOn(testing_support::kLoopback, 0, 8, m_port);
        m_thread = std::thread([this] { Run(); });
    }
    // The order matters: the flag ends a relay, the shutdown wakes a blocked accept, and the
    // socket is closed after the join, so its number cannot be reused while the thread still holds
    // it.
    ~Socks4Relay() {
        m_stop = true;  // ends a relay in progress
        testing_support::ShutdownSocket(m_listen);
        m_thread.join();
        testing_support::CloseSocket(m_listen);
    }
    int port() const { return m_port; }
    // Returns a copy made under the lock, because the relay thread may be adding a request at the
    // same time.
    std::vector<Request> Requests() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_requests;
    }

private:
    static bool ReadByte(int fd, unsigned char& byte) { return testing_support::RecvSome(fd, &byte, 1) == 1; }
    static bool ReadText(int fd, std::string& text) {  // up to a NUL
        for (unsigned char c; ReadByte(fd, c);) {
            if (c == 0) return true;
            text += static_cast<char>(c);
        }
        // The connection ended before the closing NUL, so the text is incomplete.
        return false;
    }
    void Run() {
        // The client socket is closed in the loop's step expression, which covers every early
        // return in Serve. A negative result from accept, as after the shutdown, ends the thread.
        for (int client; (client = testing_support::AcceptFrom(m_listen)) >= 0;
             testing_support::CloseSocket(client))
            Serve(client);
    }
    void Serve(int client) {
        unsigned char head[8];
        // The eight bytes are version 4, command 1 (connect), a two-byte port and a four-byte
        // address. Anything else is dropped without a reply.
        if (!testing_support::RecvExactly(client, head, sizeof(head)) || head[0] != 4 || head[1] != 1) return;
        Request request;
        // The port has its high byte first: 0x1F and 0x90 give 7936 + 144 = 8080.
        request.port = head[2] << 8 | head[3];
        if (!ReadText(client, request.userId)) return;
        // In SOCKS4a an address 0.0.0.x with x not 0 says that a host name follows the user id,
        // which is why the user id is read first.
        bool named = head[4] == 0 && head[5] == 0 && head[6] == 0 && head[7] != 0;
        if (named && !ReadText(client, request.host)) return;
        if (!named)
            request.host = std::to_string(head[4]) + "." + std::to_string(head[5]) + "." +
                           std::to_string(head[6]) + "." + std::to_string(head[7]);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // Recorded before the onward connection is tried, so refused requests are listed too,
            // and a client that has its answer can rely on finding its entry.
            m_requests.push_back(request);
        }
        int server = request.host == "127.0.0.1"
                         ? testing_support::ConnectTo(testing_support::kLoopback, request.port, 0x7F000004u)
                         : -1;
        bool connected = server >= 0;
        // 0x5A grants the request and 0x5B rejects it; the leading 0 is the reply's version byte.
        unsigned char reply[8] = {0, static_cast<unsigned char>(connected ? 0x5A : 0x5B), 0, 0, 0, 0, 0, 0};
        if (testing_support::SendSome(client, reply, sizeof(reply)) == 8 && connected)
            testing_support::Relay(client, server, m_stop);
        // Serve closes the onward socket it opened, while the client socket belongs to Run.
        if (server >= 0) testing_support::CloseSocket(server);
    }
    int m_listen = -1;
    int m_port = 0;
    // Written by the destructor and read by Relay on the relay thread, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
};

class ProxyTest : public WebTest {
protected:
    std::unique_ptr<ChildProcess> StartTinyproxy(int port, const std::string& user,
                                                 const std::string& password) {
        std::string config = m_module.root().Write(
            "tinyproxy.conf", "Port " + std::to_string(port) +
                                  "\nListen 127.0.0.1\nBind 127.0.0.3\nTimeout 10\n" + "LogFile \"" +
                                  m_module.root().File("tinyproxy.log") + "\"\nLogLevel Info\n" +
                                  "MaxClients 20\nAllow 127.0.0.1\nViaProxyName \"loopproxy\"\nBasicAuth " +
                                  user + " " + password + "\n");
        auto child = std::make_unique<ChildProcess>(
            std::vector<std::string>{testing_support::NativeProgram("tinyproxy"), "-d", "-c", config},
            m_module.root().File("tinyproxy.out"));
        EXPECT_TRUE(child->Started());
        // A started program does not listen at once; without this wait the first request could be
        // refused.
        EXPECT_TRUE(WaitForPort(port, 5000));
        return child;
    }
    std::unique_ptr<ChildProcess> StartMicrosocks(int port, const std::string& user,
                                                  const std::string& password) {
        // -b sets the source address of onward connections, while -u and -P set the login that
        // clients must give.
        auto child = std::make_unique<ChildProcess>(
            std::vector<std::string>{testing_support::NativeProgram("microsocks"), "-i", "127.0.0.1", "-p",
                                     std::to_string(port), "-b", "127.0.0.2", "-u", user, "-P", password},
            m_module.root().File("microsocks.log"));
        EXPECT_TRUE(child->Started());
        EXPECT_TRUE(WaitForPort(port, 5000));
        return child;
    }

    CWebService m_web;
    std::wstring m_reply;
};

}  // namespace

TEST_F(ProxyTest, HttpProxyWithLoginCarriesTheRequest) {
    if (!HaveProgram("tinyproxy"))
        GTEST_SKIP() << "tinyproxy is not installed (or not startable from a Windows build)";
    int port = FreePort();
    auto proxy = StartTinyproxy(port, "proxyuser", "s3cret-pw");
    // The first argument selects the kind of proxy: 0 is used with tinyproxy, 1 with the SOCKS4
    // relay and 2 with microsocks.
    WriteProxyIni(0, port, "proxyuser", "s3cret-pw");
    testing_support::LogCapture log;
    ASSERT_TRUE(m_web.GetCollectionPeriod(testing_support::CurrentSession(), m_reply, L"2024-03-01", 1));
    RecordedRequest last = server().Last();
    EXPECT_EQ("127.0.0.3", last.remoteAddr);  // it came from the proxy
    EXPECT_NE(std::string::npos, last.Header("Via").find("loopproxy"));
    EXPECT_EQ((Fields{{"validStart", "2024-03-01"}}), last.query);
    EXPECT_EQ("chan-7", last.Header("ChannelId"));
    // The password must not appear in any line logged during the request; the capture starts
    // before the request so that its lines are included.
    for (const std::wstring& line : log.Messages()) EXPECT_EQ(std::wstring::npos, line.find(L"s3cret-pw"));

    // A wrong password is turned away by the proxy, and nothing reaches the server.
    size_t before = server().Count();
    WriteProxyIni(3, port, "proxyuser", "wrong-pw");
    EXPECT_FALSE(m_web.GetCollectionPeriod(testing_support::CurrentSession(), m_reply, L"2024-03-01", 1));
    // An unchanged count also rules out a fallback to a direct connection after the proxy's
    // refusal.
    EXPECT_EQ(before, server().Count());
}

TEST_F(ProxyTest, Socks5ProxyWithLoginCarriesRequestsAndDownloads) {
    if (!HaveProgram("microsocks"))
        GTEST_SKIP() << "microsocks is not installed (or not startable from a Windows build)";
    int port = FreePort();
    auto proxy = StartMicrosocks(port, "sockuser", "sock-pw-9");
    WriteProxyIni(2, port, "sockuser", "sock-pw-9");
    testing_support::LogCapture log;
    ASSERT_TRUE(m_web.GetActivityHistory(testing_support::CurrentSession(), m_reply, 8, L"R", 0));
    EXPECT_EQ("127.0.0.2", server().Last().remoteAddr);
    Reply file;
    file.body = std::string(200000, 'q');
    // A 200000-byte body shows that a longer download passes through the SOCKS connection whole;
    // the saved file is compared byte for byte.
    server().Answer(FilePath(0, L"DOWNLOAD_FILE"), file);
    std::wstring local = TempPath("via-socks.bin");
    ASSERT_TRUE(m_web.DownloadFile(testing_support::CurrentSession(), L"f", 0, local));
    EXPECT_EQ(file.body, testing_support::ReadAll(Text::ToUtf8(local)));
    EXPECT_EQ("127.0.0.2", server().Last().remoteAddr);
    for (const std::wstring& line : log.Messages()) EXPECT_EQ(std::wstring::npos, line.find(L"sock-pw-9"));

    size_t before = server().Count();
    WriteProxyIni(2, port, "sockuser", "not-it");
    EXPECT_FALSE(m_web.GetActivityHistory(testing_support::CurrentSession(), m_reply, 8, L"R", 0));
    EXPECT_EQ(before, server().Count());
    std::vector<std::wstring> lines = log.MessagesOf(L"CWebService::HttpRequest");
    ASSERT_FALSE(lines.empty());
    // The failed login ends in the general request failure message as the last line of
    // HttpRequest.
    EXPECT_EQ(L"http请求失败", lines.back());

    // Without proxy.ini the next request goes direct: nothing of the proxy stays with the thread's handles.
    FileSys::DeleteFileAt(Text::FromUtf8(m_module.root().File("quarvel/common/proxy.ini")));
    ASSERT_TRUE(m_web.GetActivityHistory(testing_support::CurrentSession(), m_reply, 8, L"R", 0));
    EXPECT_EQ("127.0.0.1", server().Last().remoteAddr);
}

TEST_F(ProxyTest, Socks4ProxyCarriesTheRequestWithTheUserId) {
    Socks4Relay proxy;
    // SOCKS4 has a user id but no password field, so the relay can check only "s4user".
    WriteProxyIni(1, proxy.port(), "s4user", "s4-pw");
    ASSERT_TRUE(m_web.GetActivityHistory(testing_support::CurrentSession(), m_reply, 8, L"R", 0));
    EXPECT_EQ("127.0.0.4", server().Last().remoteAddr);  // it came through the relay
    std::vector<Socks4Relay::Request> requests = proxy.Requests();
    // Exactly one entry means that the single call opened one connection through the relay.
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("s4user", requests[0].userId);
    EXPECT_EQ("127.0.0.1", requests[0].host);
    EXPECT_EQ(server().port(), requests[0].port);
}

TEST_F(ProxyTest, ProxyThatIsNotThereFailsTheRequest) {
    const webtest::ClosedPort closed;
    WriteProxyIni(0, closed.Port(), "", "");
    EXPECT_FALSE(m_web.GetActivityHistory(testing_support::CurrentSession(), m_reply, 8, L"R", 0));
    EXPECT_EQ(0u, server().Count());
}

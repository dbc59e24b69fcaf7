// Requests through real proxies on loopback, configured by proxy.ini with an
// encoded password: tinyproxy for HTTP with a login, microsocks for SOCKS5
// with a login, and a small SOCKS4 relay of the test's own. Each proxy
// connects onward from an address of its own (127.0.0.2, 127.0.0.3 or
// 127.0.0.4), so the server sees which way a request came.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WebFixture.h"
#include "platform/base/Text.h"
#include "web/WebService.h"

extern char** environ;

using namespace webtest;

namespace {

// A program started for one test and stopped (by its pid) when the test ends.
class ChildProcess {
public:
    ChildProcess(std::vector<std::string> arguments, const std::string& logPath) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    bool Started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

bool HaveProgram(const char* name) {
    std::string path = std::string("/usr/bin/") + name;
    return ::access(path.c_str(), X_OK) == 0;
}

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
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(1, 0);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::listen(m_listen, 8);
        if (::pipe2(m_stop, O_CLOEXEC) != 0) m_stop[0] = m_stop[1] = -1;
        m_thread = std::thread([this] { Run(); });
    }
    ~Socks4Relay() {
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_stop[1]);  // ends a relay in progress
        m_thread.join();
        ::close(m_listen);
        ::close(m_stop[0]);
    }
    int port() const { return m_port; }
    std::vector<Request> Requests() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_requests;
    }

private:
    static sockaddr_in Loopback(int last, int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(0x7F000000u | static_cast<uint32_t>(last));
        address.sin_port = htons(static_cast<uint16_t>(port));
        return address;
    }
    static bool ReadByte(int fd, unsigned char& byte) { return ::recv(fd, &byte, 1, 0) == 1; }
    static bool ReadText(int fd, std::string& text) {  // up to a NUL
        for (unsigned char c; ReadByte(fd, c);) {
            if (c == 0) return true;
            text += static_cast<char>(c);
        }
        return false;
    }
    void Run() {
        for (int client; (client = ::accept(m_listen, nullptr, nullptr)) >= 0; ::close(client)) Serve(client);
    }
    void Serve(int client) {
        unsigned char head[8];
        if (::recv(client, head, sizeof(head), MSG_WAITALL) != 8 || head[0] != 4 || head[1] != 1) return;
        Request request;
        request.port = head[2] << 8 | head[3];
        if (!ReadText(client, request.userId)) return;
        bool named = head[4] == 0 && head[5] == 0 && head[6] == 0 && head[7] != 0;
        if (named && !ReadText(client, request.host)) return;
        if (!named)
            request.host = std::to_string(head[4]) + "." + std::to_string(head[5]) + "." +
                           std::to_string(head[6]) + "." + std::to_string(head[7]);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_requests.push_back(request);
        }
        int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from = Loopback(4, 0), to = Loopback(1, request.port);
        bool connected = request.host == "127.0.0.1" &&
                         ::bind(server, reinterpret_cast<sockaddr*>(&from), sizeof(from)) == 0 &&
                         ::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
        unsigned char reply[8] = {0, static_cast<unsigned char>(connected ? 0x5A : 0x5B), 0, 0, 0, 0, 0, 0};
        if (::send(client, reply, sizeof(reply), MSG_NOSIGNAL) == 8 && connected) Pump(client, server);
        ::close(server);
    }
    void Pump(int a, int b) {
        pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        char buffer[65536];
        while (::poll(fds, 3, 5000) > 0 && !fds[2].revents) {
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t got = ::recv(fds[i].fd, buffer, sizeof(buffer), 0);
                if (got <= 0 || ::send(fds[1 - i].fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got)
                    return;
            }
        }
    }

    int m_listen = -1;
    int m_port = 0;
    int m_stop[2] = {-1, -1};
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
        auto child = std::make_unique<ChildProcess>(std::vector<std::string>{"tinyproxy", "-d", "-c", config},
                                                    m_module.root().File("tinyproxy.out"));
        EXPECT_TRUE(child->Started());
        EXPECT_TRUE(WaitForPort(port, 5000));
        return child;
    }
    std::unique_ptr<ChildProcess> StartMicrosocks(int port, const std::string& user,
                                                  const std::string& password) {
        auto child = std::make_unique<ChildProcess>(
            std::vector<std::string>{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-b",
                                     "127.0.0.2", "-u", user, "-P", password},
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
    if (!HaveProgram("tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
    int port = FreePort();
    auto proxy = StartTinyproxy(port, "proxyuser", "s3cret-pw");
    WriteProxyIni(0, port, "proxyuser", "s3cret-pw");
    testing_support::LogCapture log;
    ASSERT_TRUE(m_web.GetCollectionPeriod(testing_support::CurrentSession(), m_reply, L"2024-03-01", 1));
    RecordedRequest last = server().Last();
    EXPECT_EQ("127.0.0.3", last.remoteAddr);  // it came from the proxy
    EXPECT_NE(std::string::npos, last.Header("Via").find("loopproxy"));
    EXPECT_EQ((Fields{{"validStart", "2024-03-01"}}), last.query);
    EXPECT_EQ("chan-7", last.Header("ChannelId"));
    for (const std::wstring& line : log.Messages()) EXPECT_EQ(std::wstring::npos, line.find(L"s3cret-pw"));

    // A wrong password is turned away by the proxy, and nothing reaches the server.
    size_t before = server().Count();
    WriteProxyIni(3, port, "proxyuser", "wrong-pw");
    EXPECT_FALSE(m_web.GetCollectionPeriod(testing_support::CurrentSession(), m_reply, L"2024-03-01", 1));
    EXPECT_EQ(before, server().Count());
}

TEST_F(ProxyTest, Socks5ProxyWithLoginCarriesRequestsAndDownloads) {
    if (!HaveProgram("microsocks")) GTEST_SKIP() << "microsocks is not installed";
    int port = FreePort();
    auto proxy = StartMicrosocks(port, "sockuser", "sock-pw-9");
    WriteProxyIni(2, port, "sockuser", "sock-pw-9");
    testing_support::LogCapture log;
    ASSERT_TRUE(m_web.GetActivityHistory(testing_support::CurrentSession(), m_reply, 8, L"R", 0));
    EXPECT_EQ("127.0.0.2", server().Last().remoteAddr);
    Reply file;
    file.body = std::string(200000, 'q');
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
    EXPECT_EQ(L"http请求失败", lines.back());

    // Without proxy.ini the next request goes direct: nothing of the proxy stays with the thread's handles.
    std::remove(m_module.root().File("quarvel/common/proxy.ini").c_str());
    ASSERT_TRUE(m_web.GetActivityHistory(testing_support::CurrentSession(), m_reply, 8, L"R", 0));
    EXPECT_EQ("127.0.0.1", server().Last().remoteAddr);
}

TEST_F(ProxyTest, Socks4ProxyCarriesTheRequestWithTheUserId) {
    Socks4Relay proxy;
    WriteProxyIni(1, proxy.port(), "s4user", "s4-pw");
    ASSERT_TRUE(m_web.GetActivityHistory(testing_support::CurrentSession(), m_reply, 8, L"R", 0));
    EXPECT_EQ("127.0.0.4", server().Last().remoteAddr);  // it came through the relay
    std::vector<Socks4Relay::Request> requests = proxy.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("s4user", requests[0].userId);
    EXPECT_EQ("127.0.0.1", requests[0].host);
    EXPECT_EQ(server().port(), requests[0].port);
}

TEST_F(ProxyTest, ProxyThatIsNotThereFailsTheRequest) {
    WriteProxyIni(0, FreePort(), "", "");
    EXPECT_FALSE(m_web.GetActivityHistory(testing_support::CurrentSession(), m_reply, 8, L"R", 0));
    EXPECT_EQ(0u, server().Count());
}

// Requests through real proxies on loopback, configured by proxy.ini with an
// encoded password: tinyproxy for HTTP with a login, microsocks for SOCKS5
// with a login. Each proxy connects onward from an address of its own
// (127.0.0.2 or 127.0.0.3), so the server sees which way a request came.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "WebFixture.h"
#include "platform/Text.h"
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
    ASSERT_TRUE(m_web.GetCollectionPeriod(m_reply, L"2024-03-01", 1));
    RecordedRequest last = server().Last();
    EXPECT_EQ("127.0.0.3", last.remoteAddr);  // it came from the proxy
    EXPECT_NE(std::string::npos, last.Header("Via").find("loopproxy"));
    EXPECT_EQ((Fields{{"validStart", "2024-03-01"}}), last.query);
    EXPECT_EQ("chan-7", last.Header("ChannelId"));
    for (const std::wstring& line : log.Messages()) EXPECT_EQ(std::wstring::npos, line.find(L"s3cret-pw"));

    // A wrong password is turned away by the proxy, and nothing reaches the server.
    size_t before = server().Count();
    WriteProxyIni(3, port, "proxyuser", "wrong-pw");
    EXPECT_FALSE(m_web.GetCollectionPeriod(m_reply, L"2024-03-01", 1));
    EXPECT_EQ(before, server().Count());
}

TEST_F(ProxyTest, Socks5ProxyWithLoginCarriesRequestsAndDownloads) {
    if (!HaveProgram("microsocks")) GTEST_SKIP() << "microsocks is not installed";
    int port = FreePort();
    auto proxy = StartMicrosocks(port, "sockuser", "sock-pw-9");
    WriteProxyIni(2, port, "sockuser", "sock-pw-9");
    testing_support::LogCapture log;
    ASSERT_TRUE(m_web.GetActivityHistory(m_reply, 8, L"R", 0));
    EXPECT_EQ("127.0.0.2", server().Last().remoteAddr);
    Reply file;
    file.body = std::string(200000, 'q');
    server().Answer(FilePath(0, L"DOWNLOAD_FILE"), file);
    std::wstring local = TempPath("via-socks.bin");
    ASSERT_TRUE(m_web.DownloadFile(L"f", 0, local));
    EXPECT_EQ(file.body, testing_support::ReadAll(Text::ToUtf8(local)));
    EXPECT_EQ("127.0.0.2", server().Last().remoteAddr);
    for (const std::wstring& line : log.Messages()) EXPECT_EQ(std::wstring::npos, line.find(L"sock-pw-9"));

    size_t before = server().Count();
    WriteProxyIni(2, port, "sockuser", "not-it");
    EXPECT_FALSE(m_web.GetActivityHistory(m_reply, 8, L"R", 0));
    EXPECT_EQ(before, server().Count());
    std::vector<std::wstring> lines = log.MessagesOf(L"CWebService::HttpRequest");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(L"http请求失败", lines.back());
}

TEST_F(ProxyTest, ProxyThatIsNotThereFailsTheRequest) {
    WriteProxyIni(0, FreePort(), "", "");
    EXPECT_FALSE(m_web.GetActivityHistory(m_reply, 8, L"R", 0));
    EXPECT_EQ(0u, server().Count());
}

// Without a proxy of its own (proxy.ini off) a request follows the user's
// Internet settings of the system, end to end: the settings are written where
// the system keeps them, and a loopback HTTP proxy of the test's own shows
// which way the request went. The proxy connects onward from 127.0.0.5, so the
// server sees it too.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSocket.h"
#include "TestOs.h"
#include "WebFixture.h"
#include "web/WebService.h"

using namespace webtest;

namespace {

// A forward HTTP proxy for one connection at a time: records the target of
// each request, sends it on in origin form with "Via: 1.1 settingsproxy" and
// "Connection: close", and relays the reply.
class HttpForwardProxy {
public:
    HttpForwardProxy() {
        // Listening starts before the thread does, so the port is known and clients can connect
        // once the constructor returns. Connections that arrive while another is served wait in
        // the backlog.
        m_listen = testing_support::ListenOn(testing_support::kLoopback, 0, 8, m_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~HttpForwardProxy() {
        // The flag comes first because Serve hands it to Relay, and the thread can be joined only
        // once a running relay has ended. The listening socket is closed after the join, when
        // nothing accepts on it any more.
        m_stop = true;
        testing_support::ShutdownSocket(m_listen);
        m_thread.join();
        testing_support::CloseSocket(m_listen);
    }
    int port() const { return m_port; }
    std::vector<std::string> Targets() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_targets;
    }

private:
    void Run() {
        // The client is closed in the loop's step, which covers every early return of Serve. A
        // negative result from accept ends the thread.
        for (int client; (client = testing_support::AcceptFrom(m_listen)) >= 0;
             testing_support::CloseSocket(client))
            Serve(client);
    }
    // The head up to its blank line; what came after it stays in rest.
    static bool ReadHead(int fd, std::string& head, std::string& rest) {
        char buffer[4096];
        // The whole text is searched again after each read, because the blank line may be split
        // between two reads.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            // A client that stays silent for five seconds is dropped, so that it cannot block the
            // ones queued behind it for good.
            if (testing_support::WaitReadable(fd, 5000) <= 0) return false;
            long got = testing_support::RecvSome(fd, buffer, sizeof(buffer));
            if (got <= 0) return false;
            head.append(buffer, static_cast<size_t>(got));
        }
        size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        // Must be taken before head is shortened below, or the bytes after the blank line would be
        // lost.
        rest = head.substr(end + 4);
        // Keeps the line break of the last header. Serve relies on each line, the last included,
        // ending with one.
        head.resize(end + 2);
        return true;
    }
    void Serve(int client) {
        std::string head, rest;
        if (!ReadHead(client, head, rest)) return;
        // "GET http://127.0.0.1:PORT/path HTTP/1.1"
        size_t space = head.find(' '), second = head.find(' ', space + 1);
        const std::string scheme = "http://127.0.0.1:";
        // Only plain HTTP targets on loopback are carried. Anything else, such as a CONNECT, is
        // dropped without a reply and without being recorded.
        if (space == std::string::npos || second == std::string::npos ||
            head.compare(space + 1, scheme.size(), scheme) != 0)
            return;
        std::string target = head.substr(space + 1, second - space - 1);
        {
            // Recorded before the request goes on, so the target is already listed when the client
            // has its reply.
            std::lock_guard<std::mutex> guard(m_mutex);
            m_targets.push_back(target);
        }
        size_t pathAt = target.find('/', scheme.size());
        // The conversion stops at the first character that is not a digit, so "8080/x" gives 8080.
        int port = std::stoi(target.substr(scheme.size()));
        std::string forwarded = head.substr(0, space + 1) +
                                (pathAt == std::string::npos ? "/" : target.substr(pathAt)) +
                                head.substr(second, head.find("\r\n") - second) + "\r\n";
        for (size_t at = head.find("\r\n") + 2; at < head.size();) {
            size_t end = head.find("\r\n", at);
            std::string line = head.substr(at, end - at);
            at = end + 2;
            std::string name = line.substr(0, line.find(':'));
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // These two headers concern only the connection between client and proxy, so they are
            // not passed on. The proxy adds a Connection header of its own below.
            if (name != "connection" && name != "proxy-connection") forwarded += line + "\r\n";
        }
        // The blank line closes the new head, and rest follows it because those bytes of the body
        // were already read from the client.
        forwarded += "Via: 1.1 settingsproxy\r\nConnection: close\r\n\r\n" + rest;
        int server = testing_support::ConnectTo(testing_support::kLoopback, port, 0x7F000005u);
        if (server < 0) return;
        // A partial send counts as a failure. Nothing is relayed then, and the client sees its
        // connection close.
        if (testing_support::SendSome(server, forwarded.data(), forwarded.size()) ==
            static_cast<long>(forwarded.size()))
            testing_support::Relay(client, server, m_stop);
        testing_support::CloseSocket(server);
    }
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_targets;
};

class SystemProxySettings : public WebTest {
protected:
    CWebService m_web;
    std::wstring m_reply;
};

}  // namespace

// All cases run through the same m_web, so each change of the settings has to take effect on the
// next request of an existing service.
TEST_F(SystemProxySettings, AProxyOfTheSystemCarriesTheRequestUnlessItIsOffOrTheServerBypassesIt) {
    if (!testing_support::OnWindows())
        GTEST_SKIP() << "the system keeps no proxy settings here: libcurl reads the environment's variables";
    HttpForwardProxy proxy;
    const std::string proxyList = "127.0.0.1:" + std::to_string(proxy.port());
    m_module.root().Write("quarvel/common/proxy.ini", "[PortalNetwork]\nProxyEnable=0\n");
    struct Case {
        const char* name;
        bool useProxy;
        std::string proxy;
        const char* bypass;
        bool proxied;
    };
    // In the list per scheme, the https entry names another port than the test's proxy. A request
    // that reaches the proxy therefore shows that the http entry was used.
    const Case cases[] = {
        {"the proxy", true, proxyList, "", true},
        {"the proxy for HTTP of a list per scheme", true, "https=127.0.0.1:9;http=" + proxyList, "", true},
        {"a loopback server bypasses it", true, proxyList, "<local>", false},
        {"the proxy is off", false, proxyList, "", false},
    };
    testing_support::ScopedUserProxySettings settings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(settings.Set(c.useProxy, c.proxy, c.bypass));
        // The proxy keeps its targets across the cases, so each case compares with the count from
        // just before its own request.
        size_t before = proxy.Targets().size();
        ASSERT_TRUE(m_web.GetCollectionPeriod(testing_support::CurrentSession(), m_reply, L"2024-03-01", 1));
        RecordedRequest last = server().Last();
        EXPECT_EQ((Fields{{"validStart", "2024-03-01"}}), last.query);
        if (c.proxied) {
            EXPECT_EQ("127.0.0.5", last.remoteAddr);
            EXPECT_EQ("1.1 settingsproxy", last.Header("Via"));
            ASSERT_EQ(before + 1, proxy.Targets().size());
            // Finding the text at 0 means the target begins with it. The recorded path has no
            // query, whereas the target still has one after the path.
            EXPECT_EQ(0u, proxy.Targets().back().find("http://127.0.0.1:" + std::to_string(server().port()) +
                                                      last.path))
                << proxy.Targets().back();
        } else {
            // A direct request has to show both signs: the ordinary loopback address at the server
            // and no new target at the proxy.
            EXPECT_EQ("127.0.0.1", last.remoteAddr);
            EXPECT_EQ(before, proxy.Targets().size());
        }
    }
}

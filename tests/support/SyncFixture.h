// The setting of every synchronization test: a module folder of the test's
// own whose channel.xml points every server at one loopback channel server
// the test starts, a host-side handler that records what it is told, and the
// module reached as a host reaches it (GetChannelProxy, the public headers).
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "skiffline/IChannelNotifyHandler.h"
#include "skiffline/IChannelProxy.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace synctest {

// The two exports as the module defines them.
IChannelProxy* GetChannelProxy();
void Release();

struct Seen {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> params;
    std::string userAuth;
    int remotePort = 0;  // the client's end of the connection it came on
    std::string Param(const std::string& key) const;
};

// One server for every origin, each under a path prefix of its own.
class ChannelServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    ChannelServer();
    ~ChannelServer();
    ChannelServer(const ChannelServer&) = delete;
    ChannelServer& operator=(const ChannelServer&) = delete;

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    void On(const std::string& path, Handler handler);
    void Reply(const std::string& path, const std::string& body);
    std::vector<Seen> Requests(const std::string& path) const;
    // Handlers that stall wait here until Unstall or the server's end.
    void WaitUnstalled();
    void Unstall();
    // Waits until a request for the path has arrived (count of them).
    bool WaitForRequests(const std::string& path, size_t count, int timeoutMs);

private:
    void Serve(const httplib::Request& request, httplib::Response& response);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_unstalled = false;
    std::map<std::string, Handler> m_handlers;
    std::vector<Seen> m_seen;
};

struct Event {
    std::string kind;  // "content", "state", "finished"
    int origin = -1;
    std::vector<int> activityIds;
    std::wstring names;  // activity names joined by "|"
    std::vector<std::wstring> fields;  // per activity, every field but the lists, as "name=value|..."
    std::wstring account, taxpayerNo;
    int contentId = 0, changeKind = -1;
};

// The host's handler in all three roles.
class RecordingHandler : public IChannelNotifyHandler {
public:
    bool OnNotify(const wchar_t* account, const wchar_t* taxpayerNo, int origin,
                  BaseLib::CList<CActivity>* activities) override;
    bool OnStateNotify(int contentId, const wchar_t* bizCode, int state, int changeKind) override;
    void OnSyncFinished(const wchar_t* taxpayerNo) override;

    std::vector<Event> Events() const;
    std::vector<Event> Of(const std::string& kind) const;
    bool WaitFinished(size_t count, int timeoutMs = 10000);
    // Run inside OnNotify, on the module's thread.
    std::function<void()> onContent;

private:
    void Add(Event event);
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

class SyncTest : public ::testing::Test {
public:
    static std::string Path(int origin, const std::string& api);  // "/tax/channel/v1/activity/list" ...
    static std::string Envelope(const std::string& body, const std::string& code = "00000000",
                                const std::string& time = "2024-03-01 08:00:00");

protected:
    static constexpr const wchar_t* kAccount = L"acct-9";
    static constexpr const wchar_t* kTaxpayer = L"91330000SYNC";
    static constexpr const wchar_t* kToken = L"tok-secret-77";
    static constexpr const char* kFamily = "05839461728306";
    // Settings text of a pull: a product code holding the second family code.
    static const wchar_t* const kSettings;

    SyncTest();
    ~SyncTest() override;

    // channel.xml with every server at the test server (or at base), the time-out and the timer interval (-1:
    // no element).
    void WriteChannelXml(int timeoutMs, int timerMs, const std::string& base = std::string());
    void Pull(const wchar_t* account = kAccount, const wchar_t* taxpayerNo = kTaxpayer,
              const wchar_t* token = kToken, const wchar_t* settings = kSettings);
    // Pull and wait for the cycle's end and its task to be startable again.
    void Cycle(size_t finishedBefore = 0);
    // Until the user's task may start again (it is, just after OnSyncFinished).
    bool WaitIdle(const wchar_t* account = kAccount, const wchar_t* taxpayerNo = kTaxpayer);

    std::string DbPath(const wchar_t* account = kAccount);
    // The first column of the first row, as text ("" when none).
    std::string Scalar(const std::string& sql, const wchar_t* account = kAccount);
    int Count(const std::string& sql, const wchar_t* account = kAccount);
    void Exec(const std::string& sql, const wchar_t* account = kAccount);
    // Serves the zipped form template and feedback data files on the tax file server.
    void ServeForms();

    testing_support::ModuleFixture fixture;
    ChannelServer server;
    RecordingHandler handler;
    IChannelProxy* proxy = nullptr;
};

// A zip archive holding one entry.
std::string Zip(const std::string& entry, const std::string& content);

// Reply texts: an activity (valid from 2024 to 2099, extra members appended),
// an activity with a zipped form "Quarterly" (rule 7), an ordinary file and a
// fixed-file rule (8), an activity list and a feedback list.
std::string Activity(int id, const std::string& extra = "");
std::string FormActivity(int id);
std::string List(int offset, const std::string& activities);
std::string Feedback(int offset, const std::string& items);

extern const char* const kTaxList;
extern const char* const kKestrelList;
extern const char* const kTaxFeedback;
extern const char* const kKestrelFeedback;
extern const char* const kTaxFiles;

}  // namespace synctest

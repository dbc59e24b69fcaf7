// sync: one synchronization cycle, told through the handlers.
#include <chrono>
#include <ctime>

#include "Context.h"
#include "HostText.h"
#include "StatusLine.h"

namespace host {
namespace {

const char* OriginName(int origin) {
    switch (origin) {
        case 0:
            return "national tax bureau";
        case 1:
            return "kestrel platform";
        case 4:
            return "local tax bureau";
        default:
            return "unknown origin";
    }
}

// The settings text of the pull; every pair ends with ";". An app key
// without its timestamp gets the current one.
std::string PullSettings(const HostOptions& o) {
    std::string appKey = o.appKey;
    if (!appKey.empty() && appKey.find('|') == std::string::npos)
        appKey += "|" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
    return "areaCode=" + o.areaCode + ";productCode=" + o.productCode + ";appKey=" + appKey + ";";
}

std::string EventJson(const Event& e) {
    Json json = Json::Object();
    json.Int("atMs", static_cast<long long>(e.seconds * 1000));
    if (e.kind == Event::Content) {
        Json list = Json::Array();
        for (const auto& a : e.activities) list.Push(ActivityJson(a));
        json.Str("kind", "content")
            .Int("origin", e.origin)
            .Str("account", e.account)
            .Str("taxpayerNo", e.taxpayerNo);
        json.Raw("activities", list.Text());
    } else if (e.kind == Event::State) {
        json.Str("kind", "state")
            .Int("contentId", e.contentId)
            .Str("bizCode", e.bizCode)
            .Int("state", e.state);
        json.Int("changeKind", e.changeKind).Str("change", ChangeKindName(e.changeKind));
    } else {
        json.Str("kind", "finished").Str("taxpayerNo", e.taxpayerNo);
    }
    return json.Text();
}

void PrintEvents(const std::vector<Event>& events) {
    Table states({"CONTENT", "BIZ TYPE", "CHANGE", "STATE"});
    for (const auto& e : events) {
        if (e.kind == Event::Content) {
            std::printf("\norigin %d (%s): %zu activities announced\n", e.origin, OriginName(e.origin),
                        e.activities.size());
            if (!e.activities.empty()) PrintActivities(e.activities);
        } else if (e.kind == Event::State) {
            states.Add({std::to_string(e.contentId), e.bizCode, ChangeKindName(e.changeKind),
                        std::to_string(e.state)});
        }
    }
    if (!states.Empty()) {
        std::printf("\nstate changes:\n");
        states.Print(stdout);
    }
}

}  // namespace

int CmdSync(Context& c) {
    if (!c.options.args.empty()) return c.Usage("sync takes no arguments");
    if (!c.SetUser()) return kFailed;
    IChannelProxy& proxy = c.Proxy();
    if (!proxy.RegisterNotifyHandler(&c.handler) || !proxy.RegisterStateNotifyHandler(&c.handler))
        return c.Fail("the module refused the handler");
    proxy.SetSyncNotifyHandler(&c.handler);

    StatusLine status([&c] { return "synchronizing: " + c.handler.Progress(); });
    proxy.GetRemoteData(c.Account().c_str(), c.Taxpayer().c_str(), Wide(c.options.token).c_str(),
                        c.options.pullMode, Wide(PullSettings(c.options)).c_str());
    bool finished = false, unavailable = false;
    while (!finished && status.ElapsedSeconds() < c.options.timeoutSeconds) {
        finished = c.handler.WaitFinished(200);
        // A module without the synchronization engine says so in its log.
        unavailable = !finished && c.log.Logged("CChannelProxy::GetRemoteData", "operation not available");
        if (unavailable) break;
    }
    double seconds = status.ElapsedSeconds();
    status.Stop();
    proxy.SetSyncNotifyHandler(nullptr);
    proxy.RemoveNotifyHandler(&c.handler);

    std::vector<Event> events = c.handler.Events();
    std::string database = c.DatabasePath();
    if (c.options.json) {
        Json list = Json::Array();
        for (const auto& e : events) list.Push(EventJson(e));
        c.Emit(Json::Object()
                   .Str("account", c.options.account)
                   .Str("taxpayerNo", Utf8(c.Taxpayer()))
                   .Bool("finished", finished)
                   .Int("elapsedMs", static_cast<long long>(seconds * 1000))
                   .Raw("notifications", list.Text())
                   .Str("database", database)
                   .Str("log", c.log.Path())
                   .Text() +
               "\n");
    } else {
        PrintEvents(events);
        if (finished)
            std::printf("\nsynchronization of %s (taxpayer %s) finished in %.1f s\n",
                        c.options.account.c_str(), Utf8(c.Taxpayer()).c_str(), seconds);
        std::printf("database: %s\nlog: %s\n", database.empty() ? "(none)" : database.c_str(),
                    c.log.Path().c_str());
    }
    if (unavailable)
        return c.Fail("this module build has no synchronization (GetRemoteData is not available)");
    if (!finished)
        return c.Fail("the cycle did not finish within " + std::to_string(c.options.timeoutSeconds) + " s");
    return kOk;
}

}  // namespace host

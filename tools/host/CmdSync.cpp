// sync: one synchronization cycle, told through the handlers.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "Context.h"
#include "HostText.h"
#include "StatusLine.h"
#include "SyncSummary.h"
#include "UserDatabase.h"

namespace host {
namespace {

// Numbers without a name, such as 2 and 3, give "unknown origin"; the callers show the number next
// to the name, so it is not lost.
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
    // The part after "|" is the time in milliseconds since 1970: "K" becomes "K|1700000000000" at
    // that moment, while a key that already has a "|" is passed unchanged. An empty key stays
    // empty, so that no bare timestamp is sent as a key.
    std::string appKey = o.appKey;
    if (!appKey.empty() && appKey.find('|') == std::string::npos)
        appKey += "|" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
    // The three names are written even when their values are empty, for example
    // "areaCode=;productCode=P;appKey=;". Values go in as they stand, so a ";" inside one would
    // read as the end of its pair.
    return "areaCode=" + o.areaCode + ";productCode=" + o.productCode + ";appKey=" + appKey + ";";
}

// The keys depend on the kind of event, so a reader must look at "kind" first. Whatever is neither
// Content nor State is written as "finished"; a new kind needs a branch of its own before that.
std::string EventJson(const Event& e) {
    Json json = Json::Object();
    // Whole milliseconds; the cast drops the rest, so 1.2345 s gives 1234.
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

// One line per origin (its activity pull and its feedback activities
// together), then the activities, then the state changes.
void PrintEvents(const std::vector<Event>& events) {
    // Keeps each origin once, in the order of its first event: events from 1, 0 and 1 give the
    // list 1, 0.
    std::vector<int> origins;
    for (const auto& e : events)
        if (e.kind == Event::Content && std::find(origins.begin(), origins.end(), e.origin) == origins.end())
            origins.push_back(e.origin);
    // Goes through the events again for each origin to merge its activities into one table. An
    // origin whose events carried no activities still gets its line, with a count of 0 and no
    // table.
    for (int origin : origins) {
        std::vector<ActivitySummary> announced;
        for (const auto& e : events)
            if (e.kind == Event::Content && e.origin == origin)
                announced.insert(announced.end(), e.activities.begin(), e.activities.end());
        std::printf("\norigin %d (%s): %s announced\n", origin, OriginName(origin),
                    Counted(announced.size(), "activity", "activities").c_str());
        if (!announced.empty()) PrintActivities(announced);
    }
    Table states({"CONTENT", "BIZ TYPE", "CHANGE", "STATE"});
    for (const auto& e : events)
        if (e.kind == Event::State)
            states.Add({std::to_string(e.contentId), e.bizCode, ChangeKindName(e.changeKind),
                        std::to_string(e.state)});
    if (!states.Empty()) {
        std::printf("\nstate changes:\n");
        states.Print(stdout);
    }
}

// What went wrong or was left out, in words, from the module's summary and the settings.
struct Findings {
    // Errors decide the result of the command; warnings are shown but leave it a success.
    std::vector<std::string> errors, warnings;
};

Findings Review(const HostOptions& o, const CycleOutcome& outcome) {
    Findings f;
    for (const auto& origin : outcome.origins) {
        std::string name = "origin " + std::to_string(origin.origin) + " (" + OriginName(origin.origin) + ")";
        if (origin.failed > 0)
            f.errors.push_back(name + ": " + std::to_string(origin.failed) + " of " +
                               Counted(origin.requests, "request", "requests") + " failed: " + origin.reason);
        if (!origin.skipped.empty())
            f.warnings.push_back(name + ": activity list skipped: " + origin.skipped);
    }
    if (o.productCode.empty())
        f.warnings.push_back(
            "no product code (--product or SKIFFLINE_PRODUCT_CODE): kestrel activities meant for a product "
            "are "
            "not announced");
    if (o.areaCode.empty())
        f.warnings.push_back(
            "no area code (--area or SKIFFLINE_AREA_CODE): kestrel activities are pulled without one");
    if (o.appKey.empty())
        f.warnings.push_back(
            "no app key (SKIFFLINE_APP_KEY or --app-key-file): the kestrel activity list is not pulled");
    return f;
}

// What the cycle left on disk, against what its summary says happened.
void ReviewStorage(const Context& c, bool made, long long lastIdBefore, const std::string& database,
                   const CycleOutcome& outcome, Findings& f) {
    int requests = 0, stored = 0;
    bool offsetUnread = false;
    for (const auto& origin : outcome.origins) {
        requests += origin.requests;
        stored += origin.stored;
        offsetUnread = offsetUnread || origin.skipped.rfind("offset not read", 0) == 0;
    }
    // A cycle that asked no server had nothing to store, unless it skipped its
    // pulls because the database could not be opened.
    if (requests == 0 && !offsetUnread) return;
    const long long free = FreeBytes(database);
    if (free >= 0 && free < kFullBelow)
        f.errors.push_back("the disk holding " + database + " is full (" + FreeSpaceText(free) +
                           "): the module cannot store what it pulls");
    if (!made)
        f.errors.push_back("the user's database " + database +
                           " could not be made: is the data root writable, and is there free space?");
    std::string aside = c.log.LastLineWith("moved aside to ");
    if (!aside.empty()) {
        aside = aside.substr(aside.find("moved aside to ") + 15);
        aside = aside.substr(0, aside.find(" and replaced"));
        f.warnings.push_back("the user's database was damaged: it was set aside as " + aside +
                             " and a fresh one pulled from the start");
    }
    // Every activity stored takes a new record id, so one that did not move means nothing reached the file.
    if (made && stored > 0 && aside.empty() && LastActivityId(database) == lastIdBefore)
        f.errors.push_back("the module counted " + Counted(stored, "activity", "activities") +
                           " as stored, but the user's database " + database +
                           " did not change: its writes did not reach the file");
}

// "reason" and "skipped" are left out when empty, so a reader must take a missing key to mean that
// there is nothing to tell.
std::string OutcomeJson(const CycleOutcome& outcome) {
    Json list = Json::Array();
    for (const auto& o : outcome.origins) {
        Json item = Json::Object()
                        .Int("origin", o.origin)
                        .Str("name", OriginName(o.origin))
                        .Int("requests", o.requests)
                        .Int("failed", o.failed)
                        .Int("stored", o.stored)
                        .Int("announced", o.announced);
        if (!o.reason.empty()) item.Str("reason", o.reason);
        if (!o.skipped.empty()) item.Str("skipped", o.skipped);
        list.Push(item.Text());
    }
    return list.Text();
}

// PushStr takes plain text, whereas Push is used elsewhere for items that are already JSON text.
std::string Strings(const std::vector<std::string>& texts) {
    Json list = Json::Array();
    for (const auto& text : texts) list.PushStr(text);
    return list.Text();
}

}  // namespace

int CmdSync(Context& c) {
    if (!c.options.args.empty()) return c.Usage("sync takes no arguments");
    if (!c.SetUser()) return kFailed;
    IChannelProxy& proxy = c.Proxy();
    if (!proxy.RegisterNotifyHandler(&c.handler) || !proxy.RegisterStateNotifyHandler(&c.handler))
        return c.Fail("the module refused the handler");
    proxy.SetSyncNotifyHandler(&c.handler);

    const std::string expected = UserDatabasePath(c.options.account);
    const long long lastIdBefore = LastActivityId(expected);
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
    // Looked at before asking the module, which would make it from the template now.
    std::error_code ec;
    const bool made = std::filesystem::exists(std::filesystem::u8path(expected), ec);
    std::string database = c.DatabasePath();
    // The module writes its summary out before it says the cycle ended.
    CycleOutcome outcome;
    const std::string taxpayer = Utf8(c.Taxpayer());
    bool summarized =
        finished &&
        ParseCycleSummary(c.log.LastLineWith("cycle summary taxpayer=" + taxpayer + " |"), taxpayer, outcome);
    Findings findings = Review(c.options, outcome);
    if (finished && !summarized)
        findings.errors.push_back("the module wrote no summary of the cycle: its log " + c.log.Path() +
                                  " could not be written (is the disk full or read-only?), so nothing it did "
                                  "can be trusted");
    if (summarized) ReviewStorage(c, made, lastIdBefore, expected, outcome, findings);
    if (!finished)
        findings.errors.push_back(unavailable
                                      ? "this module build has no synchronization (GetRemoteData is not "
                                        "available)"
                                      : "the cycle did not finish within " +
                                            std::to_string(c.options.timeoutSeconds) + " s");
    bool ok = findings.errors.empty();
    if (c.options.json) {
        Json list = Json::Array();
        for (const auto& e : events) list.Push(EventJson(e));
        c.Emit(Json::Object()
                   .Bool("ok", ok)
                   .Str("account", c.options.account)
                   .Str("taxpayerNo", Utf8(c.Taxpayer()))
                   .Bool("finished", finished)
                   .Int("elapsedMs", static_cast<long long>(seconds * 1000))
                   .Raw("origins", OutcomeJson(outcome))
                   .Raw("errors", Strings(findings.errors))
                   .Raw("warnings", Strings(findings.warnings))
                   .Raw("notifications", list.Text())
                   .Str("database", database)
                   .Str("log", c.log.Path())
                   .Text() +
               "\n");
    } else if (!c.options.quiet) {
        PrintEvents(events);
        if (finished)
            std::printf("\nsynchronization of %s (taxpayer %s) %s in %.1f s\n", c.options.account.c_str(),
                        Utf8(c.Taxpayer()).c_str(), ok ? "finished" : "ended with errors", seconds);
        std::printf("database: %s\nlog: %s\n", database.empty() ? "(none)" : database.c_str(),
                    c.log.Path().c_str());
    }
    for (const auto& warning : findings.warnings) c.Warn(warning);
    if (ok) return kOk;
    std::string what = findings.errors[0];
    for (size_t i = 1; i < findings.errors.size(); ++i) what += "\nskiffline-host: " + findings.errors[i];
    return c.Fail(what);
}

}  // namespace host

/*
 * Carries out the steps that commands share between the parsed options and the loaded module,
 * widening text on the way in and turning a failed call into a message. SetUser and ReadActivity
 * report through Fail themselves, so a caller that gets false need not report again. Errors and
 * warnings go to standard error; JSON goes through Emit, whose emitted flag keeps an error object
 * from following earlier output.
 */
#include "Context.h"

#include "HostText.h"
#include "ModuleLog.h"

namespace host {

std::wstring Context::Account() const { return Wide(options.account); }

std::wstring Context::Taxpayer() const {
    return Wide(options.taxpayerNo.empty() ? options.account : options.taxpayerNo);
}

bool Context::SetUser() {
    // The strings returned by Account and Taxpayer are temporaries that live until this statement
    // ends, so their pointers are good for the duration of the call only.
    bool set = Proxy().SetUserInfo(Account().c_str(), Taxpayer().c_str(), Wide(options.groupId).c_str(),
                                   Wide(options.personId).c_str(), Wide(options.position).c_str(),
                                   Wide(options.token).c_str(), Wide(options.appKey).c_str());
    if (!set) Fail("the module refused the user (SetUserInfo)");
    return set;
}

bool Context::ReadActivity(const std::string& messageId, CActivity& activity) {
    if (Proxy().GetActivityDetail(Wide(messageId).c_str(), &activity)) return true;
    std::string reason;
    std::string database = DatabasePath();
    // Three outcomes: no database, a message that is not stored (StoredMessage has filled in
    // reason), or a stored one that the module still failed to return.
    if (database.empty())
        reason = "the user " + options.account + " has no database";
    else if (StoredMessage(database, messageId, reason))
        reason = "the module could not read it";
    Fail("cannot read the activity with message id " + messageId + ": " + reason + " (GetActivityDetail)");
    return false;
}

std::string Context::DatabasePath() {
    BaseLib::CTString path;
    // In the host's one form ("/"), though the module gives it in Windows form there.
    return Proxy().GetDBName(Account().c_str(), &path) ? Slashed(Utf8(path.Str())) : "";
}

int Context::Fail(const std::string& what) const {
    // Flushing first keeps earlier buffered output ahead of the error when both streams reach the
    // same terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "skiffline-host: %s\n", what.c_str());
    auto lines = log.FailureLines();
    size_t first = lines.size() > 6 ? lines.size() - 6 : 0;
    if (!lines.empty()) std::fprintf(stderr, "the module logged (%s):\n", log.Path().c_str());
    for (size_t i = first; i < lines.size(); ++i) std::fprintf(stderr, "  %s\n", lines[i].c_str());
    // Emit sets emitted, so a second failure in the same command adds no second JSON object.
    if (options.json && !emitted) {
        Json logged = Json::Array();
        for (size_t i = first; i < lines.size(); ++i) logged.PushStr(lines[i]);
        Emit(Json::Object()
                 .Bool("ok", false)
                 .Str("error", what)
                 .Str("log", log.Path())
                 .Raw("logged", logged.Text())
                 .Text() +
             "\n");
    }
    return kFailed;
}

void Context::Warn(const std::string& what) const {
    if (!options.quiet) std::fprintf(stderr, "skiffline-host: warning: %s\n", what.c_str());
}

// Zero takes the plural: "0 activities".
std::string Counted(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

int Context::Usage(const std::string& what) const {
    std::fprintf(stderr, "skiffline-host: %s\n(see skiffline-host --help)\n", what.c_str());
    if (options.json && !emitted) Emit(Json::Object().Bool("ok", false).Str("usage", what).Text() + "\n");
    return kUsage;
}

std::string ActivityJson(const ActivitySummary& a) {
    return Json::Object()
        .Int("messageId", a.id)
        .Int("activityId", a.activityId)
        .Int("origin", a.origin)
        .Str("bizType", a.bizType)
        .Str("name", a.name)
        .Str("validStart", a.validStart)
        .Str("validEnd", a.validEnd)
        .Int("deficitActivityId", a.deficitActivityId)
        .Text();
}

void PrintActivities(const std::vector<ActivitySummary>& activities) {
    Table table({"MESSAGE ID", "ACTIVITY", "TYPE", "VALID FROM", "UNTIL", "NAME"});
    for (const auto& a : activities)
        table.Add({std::to_string(a.id), std::to_string(a.activityId), a.bizType, DatePart(a.validStart),
                   DatePart(a.validEnd), a.name});
    table.Print(stdout);
}

}  // namespace host

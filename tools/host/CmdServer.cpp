// history, receipt, sms and period: requests beside the content.
#include <chrono>
#include <thread>

#include "Context.h"
#include "HostText.h"
#include "StatusLine.h"
#include "UserDatabase.h"

namespace host {
namespace {

// The module's strings are wide; output and comparisons here are in UTF-8.
std::string T(const BaseLib::CTString& text) { return Utf8(text.Str()); }

std::string EventType(int type) { return type == 0 ? "none reported" : "event type " + std::to_string(type); }

// The text value of "key" in a flat piece of JSON the module wrote, or empty.
std::string JsonText(const std::string& json, const std::string& key) {
    // The search text holds the opening quote of the value, so a number, a null or a space after
    // the colon does not match and gives an empty result.
    size_t at = json.find("\"" + key + "\":\"");
    if (at == std::string::npos) return "";
    // Steps over the key and the four characters around it: two quotes, the colon and the value's
    // opening quote. In {"startDate":"x"} the match is at 1 and the key has 9 letters, so the
    // value starts at 14.
    at += key.size() + 4;
    size_t end = json.find('"', at);
    // The value ends at the next quote, so this suits only values without escaped quotes, and
    // escapes are returned as written.
    return end == std::string::npos ? "" : json.substr(at, end - at);
}

}  // namespace

// One call fills the event type and both lists, and a failure ends the command before any output.
// The table and the JSON are built side by side from the same entries, and only one of them is
// shown.
int CmdHistory(Context& c) {
    if (c.options.args.size() != 1) return c.Usage("history takes one message id");
    if (!c.SetUser()) return kFailed;
    CActivity activity;
    if (!c.ReadActivity(c.options.args[0], activity)) return kFailed;
    int32_t eventType = 0;
    BaseLib::CList<UploadHistoryInfo> uploads;
    BaseLib::CList<CDownLoadFileInfo> downloads;
    // The history is looked up by the activity's own id with the taxpayer and origin, so the
    // record must first be read by its message id.
    bool ok = c.Proxy().GetActivityHistory(activity.activityId, c.Taxpayer().c_str(), activity.origin,
                                           &eventType, &uploads, &downloads);
    if (!ok)
        return c.Fail("cannot read the history of activity " + std::to_string(activity.activityId) +
                      " (GetActivityHistory)");
    Table up({"FILE ID", "RULE", "UPLOADED AT", "NAME", "PATH"});
    Json upJson = Json::Array(), downJson = Json::Array();
    for (int i = 0; i < uploads.GetSize(); ++i)
        if (const UploadHistoryInfo* u = uploads.GetAt(i)) {
            up.Add({std::to_string(u->fileId), std::to_string(u->ruleId), T(u->uploadTime), T(u->fileName),
                    T(u->filePath)});
            upJson.Push(Json::Object()
                            .Int("fileId", u->fileId)
                            .Int("ruleId", u->ruleId)
                            .Str("fileName", T(u->fileName))
                            .Str("filePath", T(u->filePath))
                            .Str("uploadTime", T(u->uploadTime))
                            .Text());
        }
    Table down({"FILE ID", "RECEIPT TYPE", "NAME", "SERVER PATH"});
    for (int i = 0; i < downloads.GetSize(); ++i)
        if (const CDownLoadFileInfo* d = downloads.GetAt(i)) {
            down.Add(
                {std::to_string(d->serverFileId), T(d->receiptType), T(d->storedName), T(d->fileUrlPath)});
            // The name and path come from storedName and fileUrlPath, so the path shown is the one
            // on the server, not a local one.
            downJson.Push(Json::Object()
                              .Int("fileId", d->serverFileId)
                              .Str("receiptType", T(d->receiptType))
                              .Str("fileName", T(d->storedName))
                              .Str("filePath", T(d->fileUrlPath))
                              .Text());
        }
    if (c.options.json) {
        c.Emit(Json::Object()
                   .Int("activityId", activity.activityId)
                   .Int("eventType", eventType)
                   .Str("eventText", EventType(eventType))
                   .Raw("uploads", upJson.Text())
                   .Raw("downloads", downJson.Text())
                   .Text() +
               "\n");
        return kOk;
    }
    std::printf("activity %d: %s\n", activity.activityId, EventType(eventType).c_str());
    std::printf("\nuploaded (%s):\n", Counted(uploads.GetSize(), "file", "files").c_str());
    // The heading with its count is printed even for an empty list, and only the table below it is
    // left out.
    if (!up.Empty()) up.Print(stdout);
    std::printf("\nsent back (%s):\n", Counted(downloads.GetSize(), "file", "files").c_str());
    if (!down.Empty()) down.Print(stdout);
    return kOk;
}

int CmdReceipt(Context& c) {
    if (c.options.args.size() != 1) return c.Usage("receipt takes one message id");
    std::string refused = NotAllowed("receipt type", c.options.receiptType, kReceiptTypes);
    if (!refused.empty()) return c.Usage(refused);
    if (!c.SetUser()) return kFailed;
    CActivity activity;
    if (!c.ReadActivity(c.options.args[0], activity)) return kFailed;
    c.Proxy().SendReceipt(activity.activityId, c.Taxpayer().c_str(), Wide(c.options.fileId).c_str(),
                          c.options.receiptType, activity.origin);
    // The receipt waits in the user's outbox and goes out on a thread of the
    // module, which tells only its log.
    StatusLine status([] { return std::string("waiting for the receipt's outcome"); });
    const std::string where = "CReceiptThread::CommonReceipt";
    enum { kNone, kSent, kRefused, kWaiting, kNotQueued } outcome = kNone;
    while (outcome == kNone && status.ElapsedSeconds() < c.options.timeoutSeconds) {
        if (c.log.Logged(where, "回执结果"))
            outcome = kSent;
        else if (c.log.Logged(where, "receipt refused by the server"))
            outcome = kRefused;
        else if (c.log.Logged(where, "receipt kept for another attempt"))
            outcome = kWaiting;
        else if (c.log.Logged(where, "回执未发送"))
            outcome = kNotQueued;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    status.Stop();
    const int waiting = WaitingReceipts(c.DatabasePath());
    const char* text = outcome == kSent      ? "sent: delivered, the server took it"
                       : outcome == kRefused ? "refused by the server for good, dropped"
                       : outcome == kWaiting ? "not delivered yet: waiting in the outbox for another attempt"
                       : outcome == kNotQueued ? "not queued"
                                               : "no outcome yet: waiting in the outbox";
    if (c.options.json)
        c.Emit(Json::Object()
                   .Int("activityId", activity.activityId)
                   .Int("receiptType", c.options.receiptType)
                   .Bool("sent", outcome == kSent)
                   .Str("outcome", text)
                   .Int("waitingInOutbox", waiting)
                   .Text() +
               "\n");
    else
        std::printf("receipt of type %d for activity %d: %s (%d waiting in the outbox)\n",
                    c.options.receiptType, activity.activityId, text, waiting);
    return outcome == kSent ? kOk : c.Fail("the receipt was not delivered (SendReceipt)");
}

int CmdSms(Context& c) {
    if (c.options.args.size() != 2) return c.Usage("sms takes a phone number and a text");
    if (!c.SetUser()) return kFailed;
    // The converted strings are temporaries that live until the call returns, so their pointers
    // are good for its whole length.
    int32_t code = c.Proxy().SendShortMsg(Wide(c.options.args[0]).c_str(), Wide(c.options.args[1]).c_str(),
                                          Wide(c.options.object).c_str());
    // The position is the code that SendShortMsg returns, so the order must not change.
    const char* meanings[] = {"sent", "refused by the server (80411151)", "the request failed",
                              "the server answered with an error"};
    // The range test guards the array: code 2 reads "the request failed", while 7 or -1 gives
    // "unknown result". Only 0 counts as success.
    const char* meaning = code >= 0 && code <= 3 ? meanings[code] : "unknown result";
    if (c.options.json)
        c.Emit(Json::Object().Int("code", code).Str("meaning", meaning).Text() + "\n");
    else
        std::printf("short message: %s (code %d)\n", meaning, code);
    return code == 0 ? kOk : c.Fail(std::string("the short message was not sent: ") + meaning);
}

// Finds out whether a period came by comparing the activity's appointment text before and after
// the call. A call that succeeds without a change is a normal answer and exits with kOk.
int CmdPeriod(Context& c) {
    if (c.options.args.size() != 1) return c.Usage("period takes one message id");
    if (!c.SetUser()) return kFailed;
    CActivity activity;
    if (!c.ReadActivity(c.options.args[0], activity)) return kFailed;
    // Must be taken before the call, which writes its result into the same activity.
    std::string before = T(activity.appointment);
    if (!c.Proxy().UpdateCollectionPeriod(&activity))
        return c.Fail("no collection period for " + T(activity.validStartDate) + " (UpdateCollectionPeriod)");
    std::string after = T(activity.appointment);
    bool found = after != before;
    // Both are read whether or not a period was found, so the outputs below use them only when
    // found is true.
    std::string from = JsonText(after, "startDate"), until = JsonText(after, "endDate");
    if (c.options.json) {
        c.Emit(Json::Object()
                   .Int("messageId", activity.id)
                   .Str("validStart", T(activity.validStartDate))
                   .Bool("found", found)
                   .Raw("period", found ? after : "null")
                   .Str("startDate", found ? from : "")
                   .Str("endDate", found ? until : "")
                   .Text() +
               "\n");
        return kOk;
    }
    if (found) {
        std::printf("collection period of %s:\n", T(activity.validStartDate).c_str());
        Table table({"FROM", "UNTIL"});
        table.Add({from, until});
        table.Print(stdout);
    } else
        std::printf("the server knows no collection period for %s\n", T(activity.validStartDate).c_str());
    return kOk;
}

}  // namespace host

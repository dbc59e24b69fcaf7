// show: one stored activity with everything the module keeps about it.
#include "Context.h"
#include "HostText.h"

namespace host {
namespace {

// Text in the activity comes as BaseLib::CTString, so it passes through here before it goes into a
// Table or Json, both of which are given std::string.
std::string T(const BaseLib::CTString& text) { return Utf8(text.Str()); }

// Used for the KIND column alone; the JSON keeps the bare ruleType number. A number outside 0 to 2
// gives "other", so a rule of an unlisted type still gets its row.
const char* RuleKind(int ruleType) {
    switch (ruleType) {
        case 0:
            return "required file";
        case 1:
            return "optional file";
        case 2:
            return "form";
        default:
            return "other";
    }
}

// Shared by the JSON's stateText and the table, so both show the same word. A number without a
// word stays visible: 5 gives "state 5".
std::string DownloadState(int state) {
    return state == 1 ? "downloaded" : state == 0 ? "remote" : "state " + std::to_string(state);
}
// Takes the same numbers as DownloadState but words 0 differently: here it means that the file
// still has to go out.
std::string UploadState(int state) {
    return state == 1 ? "uploaded" : state == 0 ? "to upload" : "state " + std::to_string(state);
}

// A collected form: new, uploaded (reported), or carrying data the server sent back.
std::string FormState(int state) {
    // State 1 has no word of its own here, unlike in the two functions above, so a form in that
    // state shows as "state 1".
    switch (state) {
        case 0:
            return "to fill";
        case 2:
            return "uploaded";
        case 3:
            return "data returned";
        default:
            return "state " + std::to_string(state);
    }
}

// The type is compared as text, not as a number, so "1" matches while "01" does not. Whatever
// matches nothing is kept in the last line: "7" gives "notice (type 7)".
std::string FeedbackType(const std::string& type) {
    if (type == "1") return "withdrawn";
    if (type == "2") return "form data";
    if (type == "3") return "abnormal form data";
    if (type == "4") return "reported form data";
    return "notice (type " + type + ")";
}

// Builds the nested lists first, each as its own array, and then puts their finished text into the
// outer object with Raw. The five list keys are written even when the activity has no entries for
// them, so a reader of the JSON can rely on their presence.
std::string ActivityDetailJson(const CActivity& a) {
    Json rules = Json::Array(), files = Json::Array(), uploads = Json::Array(), forms = Json::Array(),
         feedback = Json::Array();
    // Here and in the loops below, a null from GetAt is passed over, so an array can hold fewer
    // items than GetSize reports.
    for (int i = 0; i < a.requirements.GetSize(); ++i)
        if (const CRequirement* r = a.requirements.GetAt(i))
            rules.Push(Json::Object()
                           .Int("ruleId", r->ruleId)
                           .Int("ruleType", r->ruleType)
                           .Str("ruleValue", T(r->ruleValue))
                           .Text());
    // Folder and stored name stay separate keys here; the LOCAL column of PrintDetail joins them.
    // The state goes out as number and as word, so a program can test the number while a person
    // reads the word.
    for (int i = 0; i < a.downloadFiles.GetSize(); ++i)
        if (const CDownLoadFileInfo* f = a.downloadFiles.GetAt(i))
            files.Push(Json::Object()
                           .Int("fileId", f->fileId)
                           .Str("name", T(f->fileShowName))
                           .Str("urlPath", T(f->fileUrlPath))
                           .Str("localFolder", T(f->filePath))
                           .Str("storedName", T(f->storedName))
                           .Int("state", f->fileState)
                           .Str("stateText", DownloadState(f->fileState))
                           .Text());
    // The name and its extension are separate keys here, while the table joins them with a dot.
    // filePath is not among the keys; the table does use it, in its CHOSEN column.
    for (int i = 0; i < a.uploadFiles.GetSize(); ++i)
        if (const CUploadFileInfo* f = a.uploadFiles.GetAt(i))
            uploads.Push(Json::Object()
                             .Int("fileId", f->fileId)
                             .Int("ruleId", f->ruleId)
                             .Str("name", T(f->fileShowName))
                             .Str("extension", T(f->fileShowType))
                             .Str("storedName", T(f->storedName))
                             .Int("state", f->fileState)
                             .Str("stateText", UploadState(f->fileState))
                             .Int("remoteFileId", f->remoteFileId)
                             .Text());
    // templateUrlPath and storedName appear in this list alone; the table of forms shows just the
    // template folder.
    for (int i = 0; i < a.formFiles.GetSize(); ++i)
        if (const CFormFileInfo* f = a.formFiles.GetAt(i))
            forms.Push(Json::Object()
                           .Int("fileId", f->fileId)
                           .Int("ruleId", f->ruleId)
                           .Str("formName", T(f->formName))
                           .Str("templateFolder", T(f->templateFilePath))
                           .Str("templateUrlPath", T(f->templateUrlPath))
                           .Str("storedName", T(f->storedName))
                           .Int("state", f->fileState)
                           .Str("stateText", FormState(f->fileState))
                           .Text());
    // "files" inside a feedback item is a count, not a list like the "files" key of the outer
    // object.
    for (int i = 0; i < a.feedbacks.GetSize(); ++i)
        if (const CFeedBackInfo* f = a.feedbacks.GetAt(i))
            feedback.Push(Json::Object()
                              .Int("id", f->id)
                              .Str("type", T(f->feedbackType))
                              .Str("typeText", FeedbackType(T(f->feedbackType)))
                              .Str("time", T(f->feedbackTime))
                              .Str("description", T(f->feedbackDesc))
                              .Int("files", f->files.GetSize())
                              .Text());
    // "messageId" is the number that show takes as its argument; "activityId" is a different
    // field. The app id, receiver id and deficitActivityId are given here but not in the text
    // output. handleState stays a number, unlike the two flags before it, because PrintDetail also
    // shows its value when it is not zero.
    return Json::Object()
        .Int("messageId", a.id)
        .Int("activityId", a.activityId)
        .Int("origin", a.origin)
        .Str("name", T(a.activityName))
        .Str("bizType", T(a.bizType))
        .Str("appId", T(a.appId))
        .Str("publisher", T(a.publishDeptId))
        .Str("publishTime", T(a.publishTime))
        .Str("validStart", T(a.validStartDate))
        .Str("validEnd", T(a.validEndDate))
        .Str("receiverId", T(a.receiverId))
        .Str("description", T(a.description))
        .Str("appointment", T(a.appointment))
        .Int("deficitActivityId", a.deficitActivityId)
        .Bool("valid", a.validState)
        .Bool("read", a.readState)
        .Int("handleState", a.handleState)
        .Raw("rules", rules.Text())
        .Raw("files", files.Text())
        .Raw("uploads", uploads.Text())
        .Raw("forms", forms.Text())
        .Raw("feedback", feedback.Text())
        .Text();
}

// The text counterpart of ActivityDetailJson: single fields come first, then one table for each
// list. The two functions walk the same lists separately, so a field added to one does not appear
// in the other by itself.
void PrintDetail(const CActivity& a) {
    // Optional parts bring their own separator, so an empty publish time leaves no stray comma
    // after the publisher. The state row is put together from three fields: valid, unread and a
    // handleState of 2 give "valid, unread, handled 2", and a handleState of 0 ends the row with
    // "not handled".
    PrintFields(stdout,
                {{"message id", std::to_string(a.id)},
                 {"activity id", std::to_string(a.activityId)},
                 {"origin", std::to_string(a.origin)},
                 {"name", T(a.activityName)},
                 {"business type", T(a.bizType)},
                 {"publisher", T(a.publishDeptId) + (a.publishTime.IsEmpty() ? "" : ", " + T(a.publishTime))},
                 {"valid", T(a.validStartDate) + " to " + T(a.validEndDate)},
                 {"state",
                  std::string(a.validState ? "valid" : "revoked") + ", " + (a.readState ? "read" : "unread") +
                      (a.handleState ? ", handled " + std::to_string(a.handleState) : ", not handled")},
                 {"description", T(a.description)}});
    // Printed by a call of its own so that the row is left out entirely when there is no
    // appointment.
    if (!a.appointment.IsEmpty()) PrintFields(stdout, {{"appointment", T(a.appointment)}});
    Table rules({"RULE", "KIND", "VALUE"});
    for (int i = 0; i < a.requirements.GetSize(); ++i)
        if (const CRequirement* r = a.requirements.GetAt(i))
            rules.Add({std::to_string(r->ruleId), RuleKind(r->ruleType), T(r->ruleValue)});
    // LOCAL is filePath followed directly by storedName; nothing is put between them, so a
    // separator has to come from filePath itself.
    Table files({"FILE", "STATE", "NAME", "SERVER PATH", "LOCAL"});
    for (int i = 0; i < a.downloadFiles.GetSize(); ++i)
        if (const CDownLoadFileInfo* f = a.downloadFiles.GetAt(i))
            files.Add({std::to_string(f->fileId), DownloadState(f->fileState), T(f->fileShowName),
                       T(f->fileUrlPath), T(f->filePath) + T(f->storedName)});
    // EXPECTED joins name and extension: "report" and "pdf" give "report.pdf", and an empty
    // extension gives "report" without a dot.
    Table uploads({"FILE", "RULE", "STATE", "EXPECTED", "CHOSEN"});
    for (int i = 0; i < a.uploadFiles.GetSize(); ++i)
        if (const CUploadFileInfo* f = a.uploadFiles.GetAt(i))
            uploads.Add({std::to_string(f->fileId), std::to_string(f->ruleId), UploadState(f->fileState),
                         T(f->fileShowName) + (f->fileShowType.IsEmpty() ? "" : "." + T(f->fileShowType)),
                         T(f->filePath) + T(f->storedName)});
    Table forms({"FILE", "RULE", "STATE", "FORM", "TEMPLATE FOLDER"});
    for (int i = 0; i < a.formFiles.GetSize(); ++i)
        if (const CFormFileInfo* f = a.formFiles.GetAt(i))
            forms.Add({std::to_string(f->fileId), std::to_string(f->ruleId), FormState(f->fileState),
                       T(f->formName), T(f->templateFilePath)});
    Table feedback({"ID", "TYPE", "TIME", "FILES", "DESCRIPTION"});
    for (int i = 0; i < a.feedbacks.GetSize(); ++i)
        if (const CFeedBackInfo* f = a.feedbacks.GetAt(i))
            feedback.Add({std::to_string(f->id), FeedbackType(T(f->feedbackType)), T(f->feedbackTime),
                          std::to_string(f->files.GetSize()), T(f->feedbackDesc)});
    // The order here is the order of printing, and a new table needs an entry here to be shown.
    // The array holds pointers to the local tables above, so it must not outlive this function.
    const std::pair<const char*, const Table*> sections[] = {{"rules", &rules},
                                                             {"files", &files},
                                                             {"files to upload", &uploads},
                                                             {"forms", &forms},
                                                             {"feedback", &feedback}};
    for (const auto& section : sections) {
        // Skipping before the heading is printed keeps a title from standing over nothing.
        if (section.second->Empty()) continue;
        std::printf("\n%s:\n", section.first);
        section.second->Print(stdout);
    }
}

}  // namespace

// Checks the argument count before touching the module, then sets the user, reads the activity and
// prints it in one of the two forms. SetUser and ReadActivity report their own failure through
// Fail, so this function just returns kFailed; calling Fail here again would print a second
// message.
int CmdShow(Context& c) {
    if (c.options.args.size() != 1) return c.Usage("show takes one message id");
    if (!c.SetUser()) return kFailed;
    CActivity activity;
    // The id is handed on as typed, without a check that it is a number. The activity may be used
    // only after a true result.
    if (!c.ReadActivity(c.options.args[0], activity)) return kFailed;
    if (c.options.json)
        c.Emit(ActivityDetailJson(activity) + "\n");
    else
        PrintDetail(activity);
    return kOk;
}

}  // namespace host

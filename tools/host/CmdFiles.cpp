// download, template and upload: the transfers of one activity's files.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <type_traits>

#include "Context.h"
#include "HostText.h"
#include "StatusLine.h"

namespace host {
namespace {

// Turns the module's wide text into the UTF-8 that the tables, the JSON and the path functions
// here work with.
std::string T(const BaseLib::CTString& text) { return Utf8(text.Str()); }

// Gives -1 when the size cannot be read, without throwing. UploadRecords must therefore clamp the
// result before it adds it to a sum.
long long FileSize(const std::string& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(std::filesystem::u8path(path), ec);
    return ec ? -1 : static_cast<long long>(size);
}

// What the status line shows during a transfer.
class Progress {
public:
    // Set and Get take the same lock, so the text can be replaced while the status line is reading
    // it. Get returns a copy, which stays valid once the lock is released.
    void Set(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_text = text;
    }
    std::string Get() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_text;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_text;
};

// index counts from 0 and is shown from 1: index 0 of 3 gives "downloading 1/3: name".
std::string Counted(const char* verb, size_t index, size_t total, const std::string& name) {
    return std::string(verb) + " " + std::to_string(index + 1) + "/" + std::to_string(total) + ": " + name;
}

}  // namespace

// Fetches the files one after another and goes on after a failure, so that the table shows the
// fate of each one; the exit code then sums them up. The proxy call fills in filePath and
// storedName, which together make the local path.
int CmdDownload(Context& c) {
    if (c.options.args.size() != 1) return c.Usage("download takes one message id");
    if (!c.SetUser()) return kFailed;
    CActivity activity;
    if (!c.ReadActivity(c.options.args[0], activity)) return kFailed;
    Progress progress;
    // The lambda refers to progress, which is declared first and so destroyed last. Swapping the
    // two lines would let the status line outlive the text that it reads.
    StatusLine status([&progress] { return progress.Get(); });
    Table table({"FILE", "RESULT", "SIZE", "LOCAL PATH"});
    Json list = Json::Array();
    bool allOk = true;
    int total = activity.downloadFiles.GetSize();
    for (int i = 0; i < total; ++i) {
        CDownLoadFileInfo* file = activity.downloadFiles.GetAt(i);
        if (!file) continue;
        progress.Set(Counted("downloading", i, total, T(file->fileShowName)));
        bool ok = c.Proxy().DownloadFile(file, activity.origin);
        std::string local = T(file->filePath) + T(file->storedName);
        // The call stands on a line of its own, not behind the &&, since a short circuit would
        // skip the remaining downloads after the first failure.
        allOk = allOk && ok;
        table.Add({T(file->fileShowName), ok ? "downloaded" : "failed",
                   ok ? std::to_string(FileSize(local)) : "", ok ? local : ""});
        list.Push(Json::Object()
                      .Str("name", T(file->fileShowName))
                      .Bool("ok", ok)
                      .Str("path", ok ? local : "")
                      .Int("size", ok ? FileSize(local) : -1)
                      .Text());
    }
    std::string mainPage;
    bool pageOk = true;
    if (c.options.mainPage) {
        progress.Set("downloading the main page");
        BaseLib::CTString path;
        // The main page is asked for by the message id as typed, not by the activity's own id.
        pageOk = c.Proxy().GetMainPage(Wide(c.options.args[0]).c_str(), activity.origin, &path);
        mainPage = T(path);
        table.Add({"(main page)", pageOk ? "downloaded" : "failed",
                   pageOk ? std::to_string(FileSize(mainPage)) : "", mainPage});
    }
    status.Stop();
    if (c.options.json) {
        Json result = Json::Object().Int("messageId", activity.id).Raw("files", list.Text());
        if (c.options.mainPage) result.Str("mainPage", mainPage);
        // The table counts as empty only when no file was listed and no main page was asked for,
        // as the main page adds a row even when it fails.
        c.Emit(result.Text() + "\n");
    } else if (table.Empty()) {
        std::printf("activity %d has no files to download\n", activity.id);
    } else {
        table.Print(stdout);
    }
    if (!allOk || !pageOk) return c.Fail("some downloads failed (DownloadFile/GetMainPage)");
    return kOk;
}

// For each form it fetches the template, has the record stored with the new folder, then lists
// what was unpacked. A failed form does not stop the ones after it.
int CmdTemplate(Context& c) {
    if (c.options.args.size() != 1) return c.Usage("template takes one message id");
    if (!c.SetUser()) return kFailed;
    CActivity activity;
    if (!c.ReadActivity(c.options.args[0], activity)) return kFailed;
    Progress progress;
    StatusLine status([&progress] { return progress.Get(); });
    Table table({"FORM", "RESULT", "TEMPLATE FOLDER", "FILES"});
    Json list = Json::Array();
    bool allOk = true;
    int total = activity.formFiles.GetSize();
    for (int i = 0; i < total; ++i) {
        CFormFileInfo* form = activity.formFiles.GetAt(i);
        if (!form) continue;
        // The template has a server path of its own; the record's data file path
        // (set by a form-data feedback) is not the template and stays as stored.
        CFormFileInfo fetch(*form);
        // Only the copy gets the template's address, so the record that is stored below keeps its
        // own fileUrlPath. Without a template path the copy goes out with the record's address.
        if (!form->templateUrlPath.IsEmpty()) fetch.fileUrlPath = form->templateUrlPath;
        progress.Set(Counted("fetching template", i, total, T(form->formName)));
        bool ok = c.Proxy().DownloadFormTemplate(&fetch, activity.origin);
        // The result was written to the copy, so the folder must be carried back before
        // UpdateFileInfo is given the record.
        form->templateFilePath = fetch.templateFilePath;
        // The module leaves storing the unpacked folder to the host.
        bool stored = ok && c.Proxy().UpdateFileInfo(form);
        std::string folder = T(form->templateFilePath);
        const std::filesystem::path root = std::filesystem::u8path(folder);
        Json names = Json::Array();
        std::string shown;
        std::error_code ec;
        if (ok)
            for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
                if (it->is_regular_file()) {
                    // Names are relative to the template folder and use forward slashes on every
                    // platform, such as "forms/a.xml".
                    std::string name = std::filesystem::relative(it->path(), root).generic_u8string();
                    names.PushStr(name);
                    shown += (shown.empty() ? "" : ", ") + name;
                }
        allOk = allOk && ok && stored;
        table.Add({T(form->formName),
                   !ok      ? "failed"
                   : stored ? "unpacked"
                            : "unpacked, not stored",
                   folder, shown});
        list.Push(Json::Object()
                      .Str("form", T(form->formName))
                      .Bool("ok", ok)
                      .Bool("stored", stored)
                      .Str("folder", folder)
                      .Raw("files", names.Text())
                      .Text());
    }
    status.Stop();
    if (c.options.json)
        c.Emit(Json::Object().Int("messageId", activity.id).Raw("templates", list.Text()).Text() + "\n");
    else if (table.Empty())
        std::printf("activity %d has no forms\n", activity.id);
    else
        table.Print(stdout);
    if (!allOk) return c.Fail("some templates failed (DownloadFormTemplate/UpdateFileInfo)");
    return kOk;
}

namespace {

// The record a chosen file goes into: the one of the rule asked for, else
// the next one the activity expects, else a new one.
template <typename Record>
Record* PickRecord(BaseLib::CList<Record>& records, std::vector<Record*>& used, int rule) {
    for (int i = 0; i < records.GetSize(); ++i) {
        Record* record = records.GetAt(i);
        if (!record || std::find(used.begin(), used.end(), record) != used.end()) continue;
        // A negative rule means that none was asked for, and the first free record in list order
        // is taken. With rule 5 and records of rules 3, 5 and 5, the first file gets the second
        // record and the next file the third.
        if (rule >= 0 ? record->ruleId == rule : true) {
            used.push_back(record);
            return record;
        }
    }
    return nullptr;
}

template <typename Record>
int UploadRecords(Context& c, CActivity& activity, BaseLib::CList<Record>& records, bool forms) {
    std::vector<Record*> used;
    BaseLib::CList<Record> extra;  // new records, owned here
    // Holds copies, so this list never shares a record with the activity or with extra.
    BaseLib::CList<Record> chosen;
    for (const auto& path : c.options.args) {
        // Skips the message id by its address, not by its text, so a file whose name equals the id
        // is still uploaded.
        if (&path == &c.options.args[0]) continue;
        std::wstring file = Wide(path);
        Record* record = PickRecord(records, used, c.options.rule);
        bool registered;
        if (record) {
            // The two record types are registered through different methods. With if constexpr the
            // branch not chosen is not compiled for the other type, which a plain if would demand.
            if constexpr (std::is_same<Record, CFormFileInfo>::value)
                registered = c.Proxy().UpdateFormFileInfo(file.c_str(), record);
            else
                registered = c.Proxy().UpdateFileInfo(file.c_str(), record);
        } else {
            // An activity's forms are a fixed set, so a form without a free record is an error,
            // while an ordinary file gets a new record.
            if (forms)
                return c.Fail("activity " + std::to_string(activity.id) + " expects no more forms for " +
                              path);
            record = new Record();
            extra.Add(record);
            record->msgId = activity.id;
            // A new record takes the rule that was asked for, or 0 when none was.
            record->ruleId = c.options.rule < 0 ? 0 : c.options.rule;
            if constexpr (std::is_same<Record, CUploadFileInfo>::value)
                registered = c.Proxy().AddFileInfo(file.c_str(), record);
            else
                registered = false;
        }
        if (!registered) return c.Fail("cannot register " + path + " (AddFileInfo/UpdateFileInfo)");
        // The copy is made after registration, so it carries whatever that call wrote into the
        // record.
        chosen.Add(new Record(*record));
    }
    long long bytes = 0;
    for (int i = 0; i < chosen.GetSize(); ++i)
        if (const Record* r = chosen.GetAt(i))
            bytes += std::max(0LL, FileSize(T(r->filePath) + T(r->storedName)));
    std::string names = std::to_string(chosen.GetSize()) + (chosen.GetSize() == 1 ? " file, " : " files, ") +
                        std::to_string(bytes) + " bytes";
    // names is complete before the status line starts and does not change afterwards, so it needs
    // no lock as Progress does.
    StatusLine status([&names] { return "uploading " + names; });
    bool ok = c.Proxy().UploadFile(activity.activityId, c.Taxpayer().c_str(), &chosen, activity.origin);
    status.Stop();
    Table table({"FILE", "RULE", "REMOTE ID", "STATE", "UPLOADED AT"});
    Json list = Json::Array();
    // The rows are read from chosen, the list that UploadFile was given, and are shown after a
    // failed upload too.
    for (int i = 0; i < chosen.GetSize(); ++i) {
        const Record* r = chosen.GetAt(i);
        table.Add({T(r->filePath) + T(r->storedName), std::to_string(r->ruleId),
                   std::to_string(r->remoteFileId), std::to_string(r->fileState), T(r->uploadTime)});
        list.Push(Json::Object()
                      .Str("path", T(r->filePath) + T(r->storedName))
                      .Int("ruleId", r->ruleId)
                      .Int("remoteFileId", r->remoteFileId)
                      .Int("state", r->fileState)
                      .Str("uploadTime", T(r->uploadTime))
                      .Text());
    }
    if (c.options.json)
        c.Emit(Json::Object().Int("messageId", activity.id).Bool("ok", ok).Raw("files", list.Text()).Text() +
               "\n");
    else
        table.Print(stdout);
    return ok ? kOk : c.Fail("the upload failed (UploadFile)");
}

}  // namespace

int CmdUpload(Context& c) {
    if (c.options.args.size() < 2) return c.Usage("upload takes a message id and one or more files");
    for (size_t i = 1; i < c.options.args.size(); ++i) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(std::filesystem::u8path(c.options.args[i]), ec))
            return c.Fail(c.options.args[i] + (std::filesystem::exists(std::filesystem::u8path(c.options.args[i]), ec)
                                                   ? ": not a file"
                                                   : ": no such file"));
    }
    if (!c.SetUser()) return kFailed;
    CActivity activity;
    if (!c.ReadActivity(c.options.args[0], activity)) return kFailed;
    return c.options.form ? UploadRecords(c, activity, activity.formFiles, true)
                          : UploadRecords(c, activity, activity.uploadFiles, false);
}

}  // namespace host

// A stand-in module for testing skiffline-host on its own: it exports the two
// functions and answers each slot the host uses with a scripted result, so
// the host's handling of what comes back (notifications on a worker thread,
// records filled by the module, failures) is checked without a server.
// Files it "downloads" go to $FAKE_MODULE_OUT.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "skiffline/IChannelProxy.h"

namespace {

// Widens the folder byte by byte, so only an ASCII FAKE_MODULE_OUT comes through unchanged. The
// slash is added even for an empty name: Out(L"") gives the folder with its trailing slash, the
// form the records want in filePath.
std::wstring Out(const wchar_t* name) {
    const char* dir = std::getenv("FAKE_MODULE_OUT");
    std::string base = dir ? dir : "/tmp";
    std::wstring wide(base.begin(), base.end());
    return wide + L"/" + name;
}

// The cycle's summary line, where the real module's log is; unless FAKE_MODULE_NO_SUMMARY is set.
// FAKE_MODULE_STORES_NOTHING: the summary says a server answered and two were
// stored, while the user's database is an empty file that never changes.
void LogSummary(const std::wstring& taxpayerNo) {
    if (std::getenv("FAKE_MODULE_NO_SUMMARY")) return;
    const char* dir = std::getenv("SKIFFLINE_LOG_DIR");
    const char* root = std::getenv("SKIFFLINE_SYSTEM_ROOT");
    // The root is joined to what follows without a separator, so it must end in a slash, as the
    // default does: "/tmp/" gives "/tmp/quarvel/log/". SKIFFLINE_LOG_DIR, when set, replaces that
    // whole path and gets its slash here.
    const std::string system = root ? root : "/tmp/";
    std::string folder = dir ? std::string(dir) + "/" : system + "quarvel/log/";
    const bool storesNothing = std::getenv("FAKE_MODULE_STORES_NOTHING") != nullptr;
    if (storesNothing) {
        const std::string user = system + "quarvel/Postroom/data/demo/";
        std::filesystem::create_directories(std::filesystem::u8path(user));
        // Opening in append mode creates the file if it is absent and changes nothing in one that
        // exists, so repeated cycles leave the same empty database.
        std::ofstream(std::filesystem::u8path(user + "content.db"), std::ios::app);
    }
    std::filesystem::create_directories(std::filesystem::u8path(folder));
    // Appends one line per cycle. The stream is a temporary, so the line is flushed and the file
    // closed at the end of this statement, before the cycle reports that it has finished.
    std::ofstream(std::filesystem::u8path(folder + "skiffline.log"), std::ios::app)
        << "CChannelTask::Process cycle summary taxpayer=" << std::string(taxpayerNo.begin(), taxpayerNo.end())
        << " | origin=0 requests=" << (storesNothing ? 1 : 0)
        << " failed=0 stored=2 announced=2 | origin=1 requests=0 failed=0 stored=0 announced=0 | ms=1\n";
}

// Writes a small file, replacing any earlier content. The path is encoded as UTF-8 by hand, for
// characters up to U+FFFF: 填 (U+586B) takes the last branch and becomes E5 A1 AB. The folder is
// not created here, and a file that cannot be opened raises no error.
void Touch(const std::wstring& path, const char* text) {
    std::string utf8;
    for (wchar_t w : path) {
        uint32_t c = static_cast<uint32_t>(w);
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    std::ofstream(std::filesystem::u8path(utf8)) << text;
}

// The caller gets a new heap object and has to hand it on or delete it; GetActivityDetail holds it
// in a unique_ptr, the cycle adds it to a list.
CActivity* Activity(int id, int activityId, const wchar_t* name) {
    CActivity* a = new CActivity();
    a->id = id;
    a->activityId = activityId;
    a->activityName = name;
    a->bizType = L"xxbs";
    a->validStartDate = L"2026-12-01 00:00:00";
    a->validEndDate = L"2027-01-31 23:59:59";
    return a;
}

// Holds the identity from SetUserInfo and the registered handlers, and replays a fixed script to
// them. Handlers have to be registered before GetRemoteData, because the worker reads the handler
// lists without a lock.
class FakeProxy final : public IChannelProxy {
public:
    // The worker uses this object's members, so it must end before they are destroyed; destroying
    // a std::thread that is still joinable would also terminate the process. Deleting the proxy
    // therefore waits for a running cycle.
    ~FakeProxy() {
        if (m_cycle.joinable()) m_cycle.join();
    }
    // Null arguments are stored as empty strings. Account and token are required; an empty
    // taxpayer number is accepted. The values are stored even when the result is false.
    bool SetUserInfo(const wchar_t* account, const wchar_t* taxpayerNo, const wchar_t*, const wchar_t*,
                     const wchar_t*, const wchar_t* token, const wchar_t*) override {
        m_account = account ? account : L"";
        m_taxpayer = taxpayerNo ? taxpayerNo : L"";
        m_token = token ? token : L"";
        return !m_account.empty() && !m_token.empty();
    }
    bool GetDBName(const wchar_t*, BaseLib::CTString*) override { return false; }
    bool UpdateFileState(int32_t, int32_t, int32_t, int32_t) override { return false; }
    bool DownloadFile(CFeedBackFileInfo*, int32_t) override { return false; }
    bool DownloadFile(CFormFileInfo*, int32_t) override { return false; }
    bool DownloadFile(CUploadFileInfo*, int32_t) override { return false; }
    // Succeeds only for origin 0 and a record that has a fileUrlPath. On success the record is
    // split as folder in filePath and name in storedName, so the full path is the two joined.
    bool DownloadFile(CDownLoadFileInfo* file, int32_t origin) override {
        if (origin != 0 || file->fileUrlPath.IsEmpty()) return false;
        file->storedName = file->fileShowName;
        file->filePath = Out(L"");
        file->fileState = 1;
        Touch(Out(file->fileShowName), "downloaded");
        return true;
    }
    bool UploadFile(int32_t, const wchar_t*, BaseLib::CList<CFormFileInfo>*, int32_t) override {
        return false;
    }
    bool UploadFile(int32_t activityId, const wchar_t* receiverId, BaseLib::CList<CUploadFileInfo>* files,
                    int32_t) override {
        // The receiver must equal the taxpayer number given to SetUserInfo, so a call made before
        // it, or with another receiver, is refused and the records stay as they were.
        if (activityId != 10003 || m_taxpayer != receiverId) return false;
        for (int i = 0; i < files->GetSize(); ++i) {
            // Each file gets its own id by position, two files getting 7000 and 7001, so a mix-up
            // in the order can be seen.
            files->GetAt(i)->remoteFileId = 7000 + i;
            files->GetAt(i)->fileState = 1;
            files->GetAt(i)->uploadTime = L"2026-12-24 10:00:00";
        }
        return true;
    }
    bool AddFileInfo(CFormFileInfo*) override { return false; }
    bool AddFileInfo(CUploadFileInfo*) override { return false; }
    // A new file gets the fixed id 99, while the update below keeps the id already in the record;
    // the id alone tells which slot was called.
    bool AddFileInfo(const wchar_t* path, CUploadFileInfo* file) override { return Fill(path, file, 99); }
    bool UpdateFileInfo(const wchar_t* path, CUploadFileInfo* file) override {
        return Fill(path, file, file->fileId);
    }
    // True only once templateFilePath is filled, which DownloadFormTemplate does, so this has to
    // follow it unless the caller set the path itself.
    bool UpdateFileInfo(CFormFileInfo* file) override { return !file->templateFilePath.IsEmpty(); }
    // Looks at fileUrlPath only. The form from GetActivityDetail has just a templateUrlPath, so
    // the caller must fill in fileUrlPath first or get false.
    bool DownloadFormTemplate(CFormFileInfo* file, int32_t) override {
        if (file->fileUrlPath.IsEmpty()) return false;
        Touch(Out(L"form.xml"), "<cellformData/>");
        file->templateFilePath = Out(L"");
        return true;
    }
    bool DeleteFileInfo(int32_t) override { return false; }
    bool UpdateFormFileInfo(const wchar_t*, CFormFileInfo*) override { return false; }
    bool GetActivityDetail(const wchar_t* messageId, CActivity* activity) override {
        if (std::wstring(messageId) != L"5") return false;
        // The temporary activity only supplies fields for CopyFields and is freed on return. The
        // list entries below are added straight to the caller's object.
        std::unique_ptr<CActivity> a(Activity(5, 10003, L"企业所得税季度预缴申报数据采集"));
        activity->CopyFields(a.get());
        CRequirement* rule = new CRequirement();
        rule->ruleId = 501;
        rule->ruleType = 2;
        rule->ruleValue = L"{\"formName\":\"预缴申报表\"}";
        activity->requirements.Add(rule);
        CDownLoadFileInfo* file = new CDownLoadFileInfo();
        file->fileShowName = L"填报说明.txt";
        file->fileUrlPath = L"notices/shuoming.txt";
        activity->downloadFiles.Add(file);
        CFormFileInfo* form = new CFormFileInfo();
        form->formName = L"预缴申报表";
        form->templateUrlPath = L"forms/yj.zip";  // as ingestion stores it: no fileUrlPath
        // Matches ruleId of the requirement above, which ties the form to its rule. The upload
        // below names rule 601, for which this record has no requirement.
        form->ruleId = 501;
        activity->formFiles.Add(form);
        CUploadFileInfo* upload = new CUploadFileInfo();
        upload->fileId = 41;
        upload->ruleId = 601;
        upload->fileShowName = L"营业执照副本";
        activity->uploadFiles.Add(upload);
        return true;
    }
    bool GetMainPage(const wchar_t*, int32_t, BaseLib::CTString* path) override {
        Touch(Out(L"page.zip"), "PK");
        // Appends instead of assigning, so text already in path stays in front of the file name.
        path->Append(Out(L"page.zip").c_str());
        return true;
    }
    bool GetDownloadFileList(const wchar_t*, BaseLib::CList<CDownLoadFileInfo>*) override { return false; }
    bool GetActivityHistory(int32_t activityId, const wchar_t*, int32_t, int32_t* eventType,
                            BaseLib::CList<UploadHistoryInfo>* uploads,
                            BaseLib::CList<CDownLoadFileInfo>* downloads) override {
        *eventType = 2;
        UploadHistoryInfo* up = new UploadHistoryInfo();
        // Echoes the activity id that was asked for, so the output shows whether the argument
        // arrived.
        up->fileId = activityId;
        up->fileName = L"上期申报表.xml";
        uploads->Add(up);
        CDownLoadFileInfo* down = new CDownLoadFileInfo();
        down->storedName = L"受理回执.txt";
        down->receiptType = L"1";
        downloads->Add(down);
        return true;
    }
    bool SendReceipt(int32_t, const wchar_t*, const wchar_t*, int32_t, int32_t) override { return true; }
    bool UpdateContentState(const wchar_t* id, int32_t state) override { return State(id, state, 1); }
    bool UpdateReadState(const wchar_t* id, int32_t state) override { return State(id, state, 0); }
    // Plays one cycle in fixed order: two activities for origin 0, a state notice, an empty list
    // for origin 1, the log line, then the finish notice. Account and taxpayer number must not be
    // null; params may be.
    void GetRemoteData(const wchar_t* account, const wchar_t* taxpayerNo, const wchar_t*, int32_t,
                       const wchar_t* params) override {
        // Copied before the thread starts and captured by value, because the caller's pointers
        // need not outlive this call.
        std::wstring who = account, number = taxpayerNo, settings = params ? params : L"";
        // As the module does: the cycle runs on a worker thread and the call returns at once.
        m_cycle = std::thread([this, who, number, settings] {
            BaseLib::CList<CActivity> list;
            list.Add(Activity(1, 10001, L"关于做好个人所得税综合所得年度汇算的通知"));
            // The title reports whether params reached the module: settings containing "appKey=k|"
            // anywhere give "appKey stamped", anything else, including null, gives "appKey
            // unstamped".
            list.Add(Activity(
                2, 10002,
                settings.find(L"appKey=k|") != std::wstring::npos ? L"appKey stamped" : L"appKey unstamped"));
            for (auto* h : m_content) h->OnNotify(who.c_str(), number.c_str(), 0, &list);
            for (auto* h : m_state) h->OnStateNotify(6, L"tzgg", 0, 2);
            BaseLib::CList<CActivity> none;
            for (auto* h : m_content) h->OnNotify(who.c_str(), number.c_str(), 1, &none);
            // Logged before the finish notice, so a host that reads the log on OnSyncFinished
            // finds the line there.
            LogSummary(number);
            if (m_finished) m_finished->OnSyncFinished(number.c_str());
        });
    }
    void GetRemoteData(const wchar_t* a, const wchar_t* t, const wchar_t* k) override {
        GetRemoteData(a, t, k, 0, L"");
    }
    void SetNetProxy(NetProxyInfo*) override {}
    // push_back returns nothing, so the comma operator supplies the true. A handler registered
    // twice is called twice.
    bool RegisterNotifyHandler(IChannelNotifyHandler* h) override { return m_content.push_back(h), true; }
    bool RegisterStateNotifyHandler(IChannelNotifyHandler* h) override { return m_state.push_back(h), true; }
    bool RemoveNotifyHandler(IChannelNotifyHandler*) override { return m_content.clear(), true; }
    int32_t SendShortMsg(const wchar_t* mobile, const wchar_t*, const wchar_t*) override {
        return std::wstring(mobile) == L"13800000000" ? 1 : 0;
    }
    const wchar_t* GetToken() override { return m_token.c_str(); }
    // The list is emptied first. Only read 1 with handled 2 yields numbers; other pairs succeed
    // with an empty list, which the host must tell from a failure.
    bool GetTaxpayerList(int32_t read, int32_t handled, BaseLib::CTString* list) override {
        list->Empty();
        if (read == 1 && handled == 2) list->Append(L"91330106MA2B3C4D5E,91330106MA2B3C4D6F");
        return true;
    }
    void GetTaxpayerNo(CStringT& taxpayerNo) override { taxpayerNo = m_taxpayer.c_str(); }
    // Fills account, taxpayer number and token; the unnamed parameters keep whatever the caller
    // had in them.
    void GetUserInfo(CStringT& account, CStringT& taxpayerNo, CStringT&, CStringT&, CStringT& token,
                     CStringT&) override {
        account = m_account.c_str();
        taxpayerNo = m_taxpayer.c_str();
        token = m_token.c_str();
    }
    bool Notify(const wchar_t*, const wchar_t*, int32_t, BaseLib::CList<CActivity>*) override {
        return false;
    }
    CStringT GetServerTime() override { return CStringT(L""); }
    bool UpdateCollectionPeriod(CActivity* activity) override {
        activity->appointment =
            L"{\"collectionPeriod\":{\"startDate\":\"2026-12-01\",\"endDate\":\"2026-12-15\"}}";
        return true;
    }
    void SetSyncNotifyHandler(IChannelNotifyHandler* h) override { m_finished = h; }

private:
    // Splits at the last slash and keeps it with the folder: "/a/b/c.pdf" gives "/a/b/" and
    // "c.pdf". Without a slash, npos + 1 wraps to 0, so the folder is empty and the whole path is
    // the name.
    bool Fill(const wchar_t* path, CUploadFileInfo* file, int32_t id) {
        std::wstring p = path;
        size_t slash = p.rfind(L'/');
        file->filePath = p.substr(0, slash + 1);
        file->storedName = p.substr(slash + 1);
        file->fileId = id;
        return true;
    }
    // Knows only message 5; another id returns false and notifies nobody. The notice goes out on
    // the calling thread, before the call returns. Kind is 1 for a content state and 0 for a read
    // state.
    bool State(const wchar_t* id, int32_t state, int32_t kind) {
        if (std::wstring(id) != L"5") return false;
        for (auto* h : m_state) h->OnStateNotify(5, L"xxbs", state, kind);
        return true;
    }

    std::wstring m_account, m_taxpayer, m_token;
    std::vector<IChannelNotifyHandler*> m_content, m_state;
    IChannelNotifyHandler* m_finished = nullptr;
    std::thread m_cycle;
};

FakeProxy* g_proxy = nullptr;

}  // namespace

// Creates the proxy on the first call and returns the same one until Release. A call after Release
// starts afresh, with no user and no handlers.
extern "C" __attribute__((visibility("default"))) IChannelProxy* GetChannelProxy() {
    if (!g_proxy) g_proxy = new FakeProxy();
    return g_proxy;
}

// Waits for a running cycle through the destructor, so it must come before the library is
// unloaded. Pointers from GetChannelProxy are dead afterwards; a second call deletes null, which
// does nothing.
extern "C" __attribute__((visibility("default"))) void Release() {
    delete g_proxy;
    g_proxy = nullptr;
}

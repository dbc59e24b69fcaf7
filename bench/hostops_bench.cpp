// Figures of two host reads and a host write through the facade:
// GetActivityDetail of a stored activity with 10 files of each kind
// (download, upload, form, feedback) and 10 rules, GetDownloadFileList of the
// same, and UpdateContentState of it, per call. Beside each, a floor measured
// in the same run: one SQLite connection kept open for the whole run, the same
// catalog statements prepared once, bound and stepped per call, and the same
// records filled (by column name, encoded columns decoded). After 10,000
// writes it prints the size of the database's log. Facade and floor run in
// turns, blocks of 100 calls each; the figures are the blocks' medians.
// Prints figures; not a test.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/ConfigData.h"
#include "entry/ChannelProxy.h"
#include "platform/sqlite/CppSQLite3DBU.h"
#include "platform/os/FileSystem.h"
#include "platform/base/Text.h"
#include "store/AccessDB.h"
#include "store/StoreSupport.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Seed stores this many of each kind, so a full detail read counts 50 parts: 10 rules, 10
// downloads, 10 uploads, 10 forms and 10 feedback files.
constexpr int kPerKind = 10;
// In blocks of 100 calls this makes 20 timed blocks a side; kWrites makes 100.
constexpr int kRounds = 2000;
constexpr int kWrites = 10000;

double Seconds(SteadyClock::time_point since) {
    return std::chrono::duration<double>(SteadyClock::now() - since).count();
}

// Fills the session's database through the store's own insert methods and returns the local row
// id, which main then uses as the key for the reads and the write. It has to run before Floor
// opens the same file.
int32_t Seed(const UserSession& session) {
    CppSQLite3DBU db;
    db.open(session.dbPath);
    CActivity activity;
    // Two keys are in play: activityId 4242 ties the feedback to the activity, while uploads and
    // forms are stored under activity.id.
    activity.activityId = 4242;
    activity.activityName = L"季度申报通知";
    activity.description = L"请于月底前上传报表";
    activity.bizType = L"xxbs";
    activity.publishTime = L"2024-05-01 08:00:00";
    activity.validEndDate = L"2099-12-31 00:00:00";
    for (int i = 0; i < kPerKind; ++i) {
        CRequirement* rule = new CRequirement();
        // Rule ids run from 100 to 109, and the upload and the form of the same index carry the
        // same ruleId, so each rule has one of both.
        rule->ruleId = 100 + i;
        rule->ruleType = 1;
        rule->ruleValue = L"{\"fileName\":\"report\",\"ext\":\"xls\"}";
        activity.requirements.Add(rule);
        CDownLoadFileInfo* file = new CDownLoadFileInfo();
        file->fileUrlPath = L"group1/M00/file" + std::to_wstring(i) + L".pdf";
        file->fileShowName = L"文件" + std::to_wstring(i) + L".pdf";
        file->fileExtType = L"0";
        activity.downloadFiles.Add(file);
    }
    // Rules and downloads go in with the activity itself. Uploads and forms need activity.id, so
    // they can only be added after this call.
    CAccessDB::AddActivity(session, session.user.taxpayerNo, &activity, db);
    for (int i = 0; i < kPerKind; ++i) {
        CUploadFileInfo upload;
        upload.fileShowName = L"报表" + std::to_wstring(i) + L".xls";
        upload.storedName = L"u" + std::to_wstring(i) + L".xls";
        upload.ruleId = 100 + i;
        CAccessDB::AddUploadFileInfo(&upload, activity.id, db);
        CFormFileInfo form;
        form.formName = L"A" + std::to_wstring(i);
        form.templateFilePath = L"/t/";
        form.ruleId = 100 + i;
        CAccessDB::AddFormFileInfo(&form, activity.id, db);
    }
    // One feedback record holds all ten files, so the floor's inner file query runs once per
    // detail read.
    CFeedBackInfo feedback;
    feedback.activityId = activity.activityId;
    feedback.feedbackDesc = L"已受理";
    feedback.feedbackType = L"1";
    for (int i = 0; i < kPerKind; ++i) {
        CFeedBackFileInfo* file = new CFeedBackFileInfo();
        file->storedName = L"fb" + std::to_wstring(i) + L".pdf";
        feedback.files.Add(file);
    }
    CAccessDB::AddFeedbackInfo(session.user.taxpayerNo, &feedback, db);
    return activity.id;
}

// One prepared catalog statement on the kept connection, its columns found by name once.
class Prepared {
public:
    // If the prepare fails, the statement stays null and has no columns. Step then returns false
    // at once, so the failure shows up as missing parts in the report rather than as an error.
    Prepared(sqlite3* db, const wchar_t* id) {
        const std::string sql = Text::ToUtf8(CConfigData::GetInstance()->GetSQL(id));
        sqlite3_prepare_v2(db, sql.c_str(), -1, &m_statement, nullptr);
        // Column indexes count from 0, while the parameters in Bind count from 1. If two columns
        // share a name, the later one wins in the map.
        for (int i = 0; i < sqlite3_column_count(m_statement); ++i)
            m_columns[sqlite3_column_name(m_statement, i)] = i;
    }
    // Finalizing a null statement does nothing. An instance must not be copied, as both copies
    // would finalize the same statement; Floor therefore keeps them behind unique_ptr.
    ~Prepared() { sqlite3_finalize(m_statement); }
    void Bind(int index, int32_t value) { sqlite3_bind_int(m_statement, index, value); }
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text, so the string must
    // stay alive and unchanged until the statement has been stepped through. The callers pass a
    // literal or an id that outlives the read.
    void Bind(int index, const char* text) { sqlite3_bind_text(m_statement, index, text, -1, SQLITE_STATIC); }
    // True only while there is a row to read. The end of the rows and an error both give false, so
    // the loops stop on either.
    bool Step() { return sqlite3_step(m_statement) == SQLITE_ROW; }
    // A statement that has been stepped must be reset before it can be bound again. The reset also
    // ends a read that stopped before its last row; the bound values stay in place.
    void Reset() { sqlite3_reset(m_statement); }
    // A name the query does not return makes at() throw std::out_of_range. An SQL NULL reads as 0.
    int32_t Int(const char* column) { return sqlite3_column_int(m_statement, m_columns.at(column)); }
    std::wstring Str(const char* column) {
        const unsigned char* text = sqlite3_column_text(m_statement, m_columns.at(column));
        // SQLite returns a null pointer for an SQL NULL, which becomes an empty string here.
        return text ? Text::FromUtf8(reinterpret_cast<const char*>(text)) : std::wstring();
    }

private:
    sqlite3_stmt* m_statement = nullptr;
    std::unordered_map<std::string, int> m_columns;
};

// The lower bound for the facade's figures: one connection and eight statements that live for the
// whole run, so a call pays only for binding, stepping and filling the records.
struct Floor {
    explicit Floor(const std::wstring& path) {
        // Without SQLITE_OPEN_CREATE a missing file is an error and no new one is made, so the
        // database must exist by now.
        sqlite3_open_v2(FileSys::ToNative(path).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        activity.reset(new Prepared(db, L"GET_ACTIVITY"));
        rules.reset(new Prepared(db, L"GET_UPLOAD_RULE"));
        downloads.reset(new Prepared(db, L"GET_DOWNLOAD_FILE"));
        uploads.reset(new Prepared(db, L"GET_COMMON_FILE"));
        forms.reset(new Prepared(db, L"GET_COLLECT_FILE"));
        feedback.reset(new Prepared(db, L"GET_FEEDBACK_INFO"));
        feedbackFiles.reset(new Prepared(db, L"GET_FEEDBACK_FILE"));
        contentState.reset(new Prepared(db, L"UPDATE_CONTENT_STATE"));
    }
    ~Floor() {
        // The statements have to be finalized before the close, because sqlite3_close refuses a
        // connection that still has any. Left to the members' own destructors, they would go only
        // after this body has run.
        activity.reset();
        rules.reset();
        downloads.reset();
        uploads.reset();
        forms.reset();
        feedback.reset();
        feedbackFiles.reset();
        contentState.reset();
        sqlite3_close(db);
    }

    // Appends to the caller's list without clearing it. The list benchmark calls it directly, and
    // ReadDetail calls it for the downloads of an activity.
    void ReadDownloads(const std::string& id, BaseLib::CList<CDownLoadFileInfo>& list) {
        Prepared& q = *downloads;
        q.Bind(1, id.c_str());
        q.Bind(2, "0");
        while (q.Step()) {
            CDownLoadFileInfo* file = new CDownLoadFileInfo();
            file->fileId = q.Int("FILE_ID");
            file->msgId = q.Int("MSG_ID");
            file->serverFileId = q.Int("REMOTE_FILE_ID");
            file->fileUrlPath = q.Str("FILE_URL_PATH");
            file->filePath = q.Str("FILE_PATH");
            file->storedName = q.Str("STORED_NAME");
            file->fileType = q.Str("FILE_TYPE");
            file->fileState = q.Int("FILE_STATE");
            file->downloadTime = q.Str("DOWNLOAD_TIME");
            file->fileShowName = q.Str("FILE_SHOW_NAME");
            list.Add(file);
        }
        q.Reset();
    }

    void ReadDetail(const std::string& id, CActivity& a) {
        Prepared& q = *activity;
        q.Bind(1, id.c_str());
        // One row is expected, so the statement is not stepped to its end; the reset below is what
        // closes the read. With no row the activity keeps its initial values, and the child
        // queries still run.
        if (q.Step()) {
            a.id = q.Int("ID");
            a.activityId = q.Int("ACTIVITY_ID");
            a.activityName = Store::Decoded(q.Str("ACTIVITY_NAME"));
            a.appId = q.Str("APP_ID");
            a.bizType = q.Str("BIZ_TYPE");
            a.publishDeptId = q.Str("PUBLISH_DEPT_ID");
            a.publishTime = q.Str("PUBLISH_TIME");
            a.validStartDate = q.Str("VALID_START_DATE");
            a.validEndDate = q.Str("VALID_END_DATE");
            a.appointment = q.Str("APPOINTMENT");
            a.receiverId = q.Str("RECEIVER_ID");
            a.mainPageType = q.Str("MAIN_PAGE_TYPE");
            a.deficitActivityId = q.Int("DEFICIT_ACTIVITY_ID");
            a.description = Store::Decoded(q.Str("DESCRIPTION"));
            a.origin = q.Int("ORIGIN");
            a.readState = q.Int("READ_STATE") != 0;
            a.validState = q.Int("VALID_STATE") != 0;
            a.handleState = q.Int("HANDLE_STATE");
        }
        q.Reset();
        ReadRules(id, a);
        ReadDownloads(id, a.downloadFiles);
        ReadUploads(id, a);
        ReadForms(id, a);
        // Comes after the activity row has been read, because it binds activityId and origin from
        // the record and not the id passed in.
        ReadFeedback(a);
    }

    void ReadRules(const std::string& id, CActivity& a) {
        Prepared& q = *rules;
        q.Bind(1, id.c_str());
        while (q.Step()) {
            CRequirement* rule = new CRequirement();
            rule->ruleId = q.Int("RULE_ID");
            rule->ruleType = q.Int("RULE_CODE");
            rule->ruleValue = Store::Decoded(q.Str("RULE_VALUE"));
            a.requirements.Add(rule);
        }
        q.Reset();
    }

    void ReadUploads(const std::string& id, CActivity& a) {
        Prepared& q = *uploads;
        q.Bind(1, id.c_str());
        while (q.Step()) {
            CUploadFileInfo* file = new CUploadFileInfo();
            file->fileId = q.Int("FILE_ID");
            file->msgId = q.Int("MSG_ID");
            // Decoding is chosen per query, not per column name: ReadDownloads takes its
            // FILE_SHOW_NAME as it stands.
            file->fileShowName = Store::Decoded(q.Str("FILE_SHOW_NAME"));
            file->storedName = q.Str("STORED_NAME");
            file->fileType = q.Str("FILE_TYPE");
            file->filePath = q.Str("FILE_PATH");
            file->ruleId = q.Int("RULE_ID");
            file->fileState = q.Int("FILE_STATE");
            file->uploadTime = q.Str("UPLOAD_TIME");
            file->fileShowType = q.Str("FILE_SHOW_TYPE");
            file->remoteFileId = q.Int("REMOTE_FILE_ID");
            file->fileUrlPath = q.Str("FILE_URL_PATH");
            file->isRepeatUpload = q.Int("IS_REPEAT_UPLOAD");
            a.uploadFiles.Add(file);
        }
        q.Reset();
    }

    void ReadForms(const std::string& id, CActivity& a) {
        Prepared& q = *forms;
        q.Bind(1, id.c_str());
        while (q.Step()) {
            CFormFileInfo* form = new CFormFileInfo();
            form->fileId = q.Int("FILE_ID");
            form->msgId = q.Int("MSG_ID");
            form->formName = Store::Decoded(q.Str("FORM_NAME"));
            form->remoteFileId = q.Int("REMOTE_FILE_ID");
            form->templateFilePath = q.Str("TEMPLATE_FILE_PATH");
            form->filePath = q.Str("FILE_PATH");
            form->storedName = q.Str("STORED_NAME");
            form->fileType = q.Str("FILE_TYPE");
            form->ruleId = q.Int("RULE_ID");
            form->fileState = q.Int("FILE_STATE");
            form->uploadTime = q.Str("UPLOAD_TIME");
            form->fileUrlPath = q.Str("FILE_URL_PATH");
            form->templateUrlPath = q.Str("TEMPLATE_URL_PATH");
            a.formFiles.Add(form);
        }
        q.Reset();
    }

    void ReadFeedback(CActivity& a) {
        Prepared& q = *feedback;
        q.Bind(1, a.activityId);
        q.Bind(2, a.origin);
        while (q.Step()) {
            CFeedBackInfo* item = new CFeedBackInfo();
            item->activityId = a.activityId;
            item->feedbackDesc = Store::Decoded(q.Str("FEEDBACK_DESC"));
            item->id = q.Int("ID");
            item->receiverId = q.Str("RECEIVER_ID");
            item->feedbackTime = q.Str("FEEDBACK_TIME");
            item->feedbackType = q.Str("FEEDBACK_TYPE");
            item->origin = q.Int("ORIGIN");
            a.feedbacks.Add(item);
            // The outer statement is still in the middle of its rows here, so the files need a
            // statement of their own.
            Prepared& f = *feedbackFiles;
            f.Bind(1, item->id);
            while (f.Step()) {
                CFeedBackFileInfo* file = new CFeedBackFileInfo();
                file->fileId = f.Int("FILE_ID");
                file->fileUrlPath = f.Str("FILE_URL_PATH");
                file->filePath = f.Str("FILE_PATH");
                file->storedName = f.Str("STORED_NAME");
                file->showName = f.Str("FILE_SHOW_NAME");
                file->fileType = f.Str("FILE_TYPE");
                file->fileExtType = f.Str("FILE_EXT_TYPE");
                file->fileState = f.Int("FILE_STATE");
                file->downloadTime = f.Str("DOWNLOAD_TIME");
                file->feedbackInfoId = f.Int("FEEDBACK_INFO_ID");
                file->serverFileId = f.Int("REMOTE_FILE_ID");
                item->files.Add(file);
            }
            // Inside the outer loop, so that the next feedback record can bind its own id.
            f.Reset();
        }
        q.Reset();
    }

    sqlite3* db = nullptr;
    void WriteContentState(const std::string& id, int32_t state) {
        Prepared& q = *contentState;
        q.Bind(1, state);
        q.Bind(2, id.c_str());
        // An update yields no row, so Step returns false here even on success; the one step
        // carries out the whole write.
        q.Step();
        q.Reset();
    }

    std::unique_ptr<Prepared> activity, rules, downloads, uploads, forms, feedback, feedbackFiles,
        contentState;
};

// Counts the records a detail read produced, feedback files included but not the feedback records
// themselves. Printed for both sides, it shows whether they did the same amount of work.
int Parts(const CActivity& a) {
    int files = 0;
    for (int i = 0; i < a.feedbacks.GetSize(); ++i) files += a.feedbacks.GetAt(i)->files.GetSize();
    return a.requirements.GetSize() + a.downloadFiles.GetSize() + a.uploadFiles.GetSize() +
           a.formFiles.GetSize() + files;
}

// Mean time of one call in microseconds, with the first 50 calls left out of the timing. For
// example, 100 calls in 0.02 s give 200 us.
template <typename F>
double PerCall(F call, int rounds = kRounds) {
    for (int i = 0; i < 50; ++i) call();  // warm the caches and the page cache
    auto start = SteadyClock::now();
    for (int i = 0; i < rounds; ++i) call();
    return Seconds(start) / rounds * 1e6;
}

// Takes its own copy to sort and needs at least one value. For an even count it returns the upper
// of the two middle values: index 10 of 20 blocks.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The facade and its floor in turns, a block of calls each, so that what the
// machine does meanwhile falls on both; the medians of the blocks, per call.
template <typename F, typename G>
std::pair<double, double> Alternating(F facade, G floor, int rounds = kRounds) {
    constexpr int kBlock = 100;
    std::vector<double> facadeBlocks, floorBlocks;
    // Rounds are made up to whole blocks, so 250 would run as 300. The warm-up in PerCall repeats
    // for every block, which makes 150 calls per block and side.
    for (int done = 0; done < rounds; done += kBlock) {
        facadeBlocks.push_back(PerCall(facade, kBlock));
        floorBlocks.push_back(PerCall(floor, kBlock));
    }
    return {Median(facadeBlocks), Median(floorBlocks)};
}

// The ratio is facade over floor, so 2.00x means the facade takes twice as long.
void Report(const char* what, double module, double floor, int parts, int floorParts) {
    std::printf("%-20s facade %8.1f us/call   floor %6.1f us/call   ratio %5.2fx   (parts %d / %d)\n", what,
                module, floor, module / floor, parts, floorParts);
}

}  // namespace

int main() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char rootTemplate[] = "/tmp/hostops_bench_XXXXXX";
    if (!mkdtemp(rootTemplate)) return 1;
    const std::string root = std::string(rootTemplate) + "/";
    // The environment is set before the first GetInstance call, so that the module finds these
    // directories from its start.
    setenv("SKIFFLINE_MODULE_DIR", SKIFFLINE_BUILT_MODULE_DIR "/", 1);
    setenv("SKIFFLINE_SYSTEM_ROOT", root.c_str(), 1);
    setenv("SKIFFLINE_LOG_DIR", (root + "log").c_str(), 1);
    {
        IChannelProxy* proxy = CChannelProxy::GetInstance();
        // The session below is the current user's, so the user has to be set before it is taken.
        proxy->SetUserInfo(L"bench", L"91330100BENCH001", L"g", L"p", L"pos", L"tok", L"key");
        const UserSession session = CChannelProxy::GetInstance()->CurrentSession();
        const std::wstring id = std::to_wstring(Seed(session));
        const std::string id8 = Text::ToUtf8(id);
        Floor floor(session.dbPath);

        int parts = 0, floorParts = 0;
        auto detail = Alternating(
            [&] {
                CActivity a;
                proxy->GetActivityDetail(id.c_str(), &a);
                parts = Parts(a);
            },
            [&] {
                // A fresh activity for each call, since the read methods append to its lists; a
                // reused one would grow by 50 parts a call.
                CActivity a;
                floor.ReadDetail(id8, a);
                floorParts = Parts(a);
            });
        Report("GetActivityDetail", detail.first, detail.second, parts, floorParts);

        auto list = Alternating(
            [&] {
                BaseLib::CList<CDownLoadFileInfo> files;
                proxy->GetDownloadFileList(id.c_str(), &files);
                parts = files.GetSize();
            },
            [&] {
                BaseLib::CList<CDownLoadFileInfo> files;
                floor.ReadDownloads(id8, files);
                floorParts = files.GetSize();
            });
        Report("GetDownloadFileList", list.first, list.second, parts, floorParts);

        // Both sides share these counters. The state runs 1, 2, 0 and round again, so successive
        // writes store different values. The count includes warm-up calls: 100 blocks of 150 calls
        // on two sides make 30,000.
        int32_t state = 0, writes = 0;
        auto write = Alternating([&] { proxy->UpdateContentState(id.c_str(), ++state % 3), ++writes; },
                                 [&] { floor.WriteContentState(id8, ++state % 3), ++writes; }, kWrites);
        Report("UpdateContentState", write.first, write.second, 1, 1);
        // Read while the floor's connection is still open, because SQLite normally removes the log
        // when the last connection closes.
        std::printf("log after %d writes: %.1f KB\n", writes,
                    FileSys::FileSize(session.dbPath + L"-wal") / 1024.0);

        // What every facade call pays before the store: the current user's session.
        size_t length = 0;
        // The lengths are summed and a digit of the sum is printed, so the compiler cannot drop
        // the calls as unused.
        double taking =
            PerCall([&] { length += CChannelProxy::GetInstance()->CurrentSession().dbPath.size(); });
        std::printf("of each facade call, taking the session %.1f us (%zu)\n", taking, length % 10);
    }
    // The block above has ended, so the floor's connection is closed before the singleton goes and
    // the directory is deleted.
    CChannelProxy::DeleteInstance();
    std::filesystem::remove_all(root);
    return 0;
}

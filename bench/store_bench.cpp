// Figures of the content store, each printed beside a floor measured in the
// same run: the store part of an ingestion against raw prepared inserts of the
// same rows in one transaction (10,000 activities, then per activity at 1k,
// 10k and 50k), GetActivityDetails against one kept connection with prepared
// statements, and the peak memory of parsing and storing a 10,000-activity
// reply. Medians of several rounds, the two sides taking turns. Prints
// figures; not a test.
#include <json/json.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "config/ConfigData.h"
#include "parser/WebJsonParser.h"
#include "platform/sqlite/CppSQLite3DBU.h"
#include "platform/os/FileSystem.h"
#include "platform/base/Text.h"
#include "shared/ShareInfo.h"
#include "store/AccessDB.h"
#include "store/DBTransaction.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads the steady clock, so a change of the system time during a run can't distort a figure. The
// result is in seconds as a double; callers scale it to microseconds where they print per-call
// costs.
double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Takes the values by copy because it sorts them. Needs at least one value, since the middle
// element is read without a size check. With 5 values it returns index 2, with 3 index 1; an even
// number gives the upper of the two middle ones, so 4 values give index 2.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs both sides rounds times, taking turns on who goes first; the medians.
void Alternate(int rounds, const std::function<double()>& ours, const std::function<double()>& floor,
               double& oursMedian, double& floorMedian) {
    // Each side gets its own list, so the order of running doesn't matter to the medians. rounds
    // must be 1 or more, because Median reads an element of both lists.
    std::vector<double> a, b;
    for (int r = 0; r < rounds; ++r) {
        // Even rounds start with ours and odd ones with the floor, which keeps warm caches or a
        // drifting machine from favouring one side throughout. With an odd number of rounds ours
        // goes first once more: in 3 rounds it leads in rounds 0 and 2.
        if (r % 2 == 0) {
            a.push_back(ours());
            b.push_back(floor());
        } else {
            b.push_back(floor());
            a.push_back(ours());
        }
    }
    oursMedian = Median(a);
    floorMedian = Median(b);
}

// Puts the user into the process-wide CShareInfo first and then builds the session from what that
// object returns, so the two calls must stay in this order. The last account passed here also
// remains the current user in CShareInfo after the call.
UserSession SessionOf(const std::wstring& account) {
    CShareInfo::GetInstance()->SetUserInfo(account, L"T1", L"g", L"p", L"pos", L"tok", L"key");
    return CConfigData::GetInstance()->MakeSession(CShareInfo::GetInstance()->GetUserInfo(), L"");
}

// Counts up and never goes back within the process, so the names run bench1, bench2 and so on.
// Both sides of each ingestion round ask for a new one, so neither stores its activities under an
// account that an earlier round has filled.
int g_account = 0;
std::wstring NextAccount() { return L"bench" + std::to_wstring(++g_account); }

void BenchLookup() {
    CConfigData* config = CConfigData::GetInstance();
    const wchar_t* ids[] = {L"ADD_ACTIVITY", L"GET_ACTIVITY", L"GET_FEEDBACK_FILE", L"DELETE_ACTIVITY"};
    // The timer starts after GetInstance, so making the config object isn't counted. The cold
    // figure holds only if no GetSQL call came before this one in the process, which is why main
    // runs BenchLookup ahead of the other benchmarks.
    auto first = Clock::now();
    std::wstring sql = config->GetSQL(L"GET_UPLOAD_RULE");
    double cold = Seconds(first);
    const int rounds = 200000;
    size_t length = sql.size();
    auto start = Clock::now();
    // Cycles through the four ids and adds up the text lengths. The sum reaches the output as its
    // last digit, which gives the loop a visible result, so the optimizer has no ground to drop
    // the lookups.
    for (int i = 0; i < rounds; ++i) length += config->GetSQL(ids[i % 4]).size();
    double warm = Seconds(start) / rounds;
    std::printf("GetSQL: first lookup (parses ChannelSQL.xml) %.1f us; later lookups %.2f us each (%zu)\n",
                cold * 1e6, warm * 1e6, length % 10);
}

// --- Ingestion: one pulled activity as the parser makes it: two ordinary
// download files, a fixed-file rule (which becomes an upload record) and a
// form-name rule. Six rows per activity.
CActivity* PulledActivity(int32_t n) {
    // The caller gets a bare pointer and nothing here deletes it; FillList passes it straight to
    // the list. Fields not set below keep the defaults of CActivity.
    CActivity* a = new CActivity();
    a->activityId = n;
    a->activityName = L"关于做好" + std::to_wstring(2000 + n % 30) + L"年度申报工作的通知";
    a->appId = L"app" + std::to_wstring(n % 7);
    a->bizType = L"wsdc";
    a->publishDeptId = L"13301000000";
    a->publishTime = L"2024-02-28 10:00:00";
    a->validStartDate = L"2024-03-01 00:00:00";
    a->validEndDate = L"2099-06-30 23:59:59";
    a->appointment = L"{\"area\":\"3301\"}";
    a->receiverId = L"91330100MA" + std::to_wstring(n);
    a->mainPageType = L"1";
    a->description = L"请在规定期限内完成申报，逾期将影响纳税信用。";
    for (int i = 1; i <= 2; ++i) {
        CDownLoadFileInfo* file = new CDownLoadFileInfo();
        // File and rule numbers are the activity number times ten plus i, so they can't collide
        // between activities while i stays below 10: activity 12 gets 121 and 122, activity 13
        // gets 131 and 132.
        file->serverFileId = n * 10 + i;
        file->fileUrlPath = L"/files/" + std::to_wstring(n) + L"/" + std::to_wstring(i) + L".pdf";
        file->fileShowName = L"附件" + std::to_wstring(n) + L"-" + std::to_wstring(i) + L".pdf";
        file->fileExtType = L"0";
        a->downloadFiles.Add(file);
        CRequirement* rule = new CRequirement();
        rule->ruleId = n * 10 + i;
        rule->ruleType = i;
        // The first rule names a file and an extension, the second a form. The order matters to
        // FloorSide, which takes the rule at index 0 as the one that gives the upload record.
        rule->ruleValue = i == 1 ? L"{\"fileName\":\"$#NSRSBH#$_报表\",\"ext\":\"xls\"}"
                                 : L"{\"formName\":\"申报表" + std::to_wstring(i) + L"\"}";
        a->requirements.Add(rule);
    }
    return a;
}

void FillList(BaseLib::CList<CActivity>& list, int count) {
    for (int32_t n = 1; n <= count; ++n) list.Add(PulledActivity(n));
}

// Times the store call alone: the session and the list of records are made before the clock
// starts, and the list is destroyed after it has been read. A failed store is reported but its
// time still enters the median, so a figure printed after such a message is worthless.
double StoreSide(int count) {
    UserSession session = SessionOf(NextAccount());
    BaseLib::CList<CActivity> list;
    FillList(list, count);
    auto start = Clock::now();
    // count stands where the pull passes the offset it read from the reply, and Reply also writes
    // the activity count as that offset, so both benchmarks store the same kind of value.
    bool ok = CAccessDB::HandleActivityList(session, 0, true, count, &list);
    double seconds = Seconds(start);
    if (!ok) std::printf("HandleActivityList failed\n");
    return seconds;
}

// Raw SQLite: one connection, each statement prepared once, one transaction.
struct Raw {
    sqlite3* db = nullptr;
    explicit Raw(const std::wstring& path) {
        // Opened without the create flag, so the database file and its tables must already be
        // there when a Raw is made. The callers therefore get the path from a finished session.
        sqlite3_open_v2(Text::ToUtf8(path).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        // Another connection's lock is waited for up to 60,000 ms before a statement fails as
        // busy.
        sqlite3_busy_timeout(db, 60000);
    }
    // close_v2 tolerates statements that are still open and delays the real close until they are
    // finalized. The callers still finalize their own statements, because Raw keeps no list of
    // what Prepare handed out.
    ~Raw() { sqlite3_close_v2(db); }
    // The caller owns the statement and must finalize it. On failure the message of SQLite is
    // printed and the result is null. The length of -1 makes SQLite read the text up to its
    // terminating zero.
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
            std::printf("prepare failed: %s\n", sqlite3_errmsg(db));
        return s;
    }
    void Exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
};

// Fills one row of a prepared statement as a chain of calls. The position comes only from the
// order of the calls, so a chain must follow the question marks of its SQL exactly and bind every
// one of them. A new Binder is needed for each row, as i starts at 0 and isn't set back by Run.
struct Binder {
    explicit Binder(sqlite3_stmt* statement) : s(statement) {}
    sqlite3_stmt* s;
    int i = 0;
    std::string buffer;
    Binder& Text(const std::wstring& text) {
        // The name before the double colon is looked up among namespaces and types only, so this
        // still finds the Text helper although the method has the same name.
        buffer = Text::ToUtf8(text);
        // SQLite numbers parameters from 1, hence the increment before use. SQLITE_TRANSIENT makes
        // it copy the bytes at once, which lets the next Text call overwrite buffer before the
        // statement runs. An empty string is bound as empty text, not as NULL.
        sqlite3_bind_text(s, ++i, buffer.data(), static_cast<int>(buffer.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Binder& Int(int value) {
        sqlite3_bind_int(s, ++i, value);
        return *this;
    }
    void Run() {
        // These statements return no rows, so anything but SQLITE_DONE counts as a failure. The
        // reset makes the statement ready for the next row; it leaves the old bindings in place,
        // so a parameter skipped in a later chain would silently repeat its last value.
        if (sqlite3_step(s) != SQLITE_DONE) std::printf("insert failed\n");
        sqlite3_reset(s);
    }
};

// EncodeString changes its argument in place. Taking the text by value leaves the record alone and
// lets the call stand inside a Binder chain. Decoded is the counterpart on the reading side.
std::wstring EncodedCopy(std::wstring text) {
    EncodeString(text);
    return text;
}

double FloorSide(int count) {
    UserSession session = SessionOf(NextAccount());
    BaseLib::CList<CActivity> list;
    FillList(list, count);
    // The clock runs over opening the connection, preparing the statements, the inserts, the
    // commit and the close. The inner block is what brings the close in: it destroys raw before
    // the time is read.
    auto start = Clock::now();
    {
        Raw raw(session.dbPath);
        // Takes the write lock at once rather than at the first insert. Without an open
        // transaction SQLite would commit after each row, and the floor would mostly measure
        // commits.
        raw.Exec("BEGIN IMMEDIATE");
        sqlite3_stmt* activity = raw.Prepare(
            "INSERT INTO CONTENT_MSG (ACTIVITY_ID, ACTIVITY_NAME, APP_ID, BIZ_TYPE, PUBLISH_DEPT_ID, "
            "PUBLISH_TIME, VALID_START_DATE, VALID_END_DATE, DEFICIT_ACTIVITY_ID, MAIN_PAGE_TYPE, "
            "RECEIVER_ID, "
            "DESCRIPTION, APPOINTMENT, VALID_STATE, READ_STATE, HANDLE_STATE, TAXPAYER_NO, CREATE_TIME, "
            "ORIGIN) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        sqlite3_stmt* rule = raw.Prepare(
            "INSERT INTO CHNL_UPLOAD_RULE (MSG_ID, RULE_ID, RULE_CODE, RULE_VALUE) VALUES (?, ?, ?, ?)");
        sqlite3_stmt* file = raw.Prepare(
            "INSERT INTO CHNL_DOWNLOAD_FILE (REMOTE_FILE_ID, MSG_ID, FILE_URL_PATH, FILE_TYPE, "
            "FILE_EXT_TYPE, "
            "FILE_PATH, STORED_NAME, FILE_STATE, CREATE_TIME, FILE_SHOW_NAME) VALUES (?, ?, ?, ?, ?, ?, ?, "
            "?, ?, "
            "?)");
        sqlite3_stmt* upload = raw.Prepare(
            "INSERT INTO CHNL_COMMON_FILE_UPLOAD (MSG_ID, STORED_NAME, FILE_SHOW_NAME, FILE_TYPE, "
            "FILE_SHOW_TYPE, RULE_ID, FILE_STATE, UPLOAD_TIME, CREATE_TIME, REMOTE_FILE_ID, FILE_URL_PATH, "
            "LAST_UPLOAD_TIME) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // This statement comes from the configured SQL instead of a literal here. It runs once per
        // round, after the loop, so a round of N activities makes 6 * N inserts and this one call:
        // 60,001 statements for 10,000 activities.
        sqlite3_stmt* offset =
            raw.Prepare(Text::ToUtf8(CConfigData::GetInstance()->GetSQL(L"ADD_ACTIVITY_DOWNLOAD")).c_str());
        // One fixed text serves as creation time for all rows, so no clock reading or formatting
        // is charged to the floor.
        const std::wstring now = L"2024-03-01 08:00:00";
        for (int i = 0; i < list.GetSize(); ++i) {
            const CActivity* a = list.GetAt(i);
            // Name and description go in encoded, the other texts as they are; DetailsFloor::Read
            // decodes the same two columns. Near the end, Int(1) is VALID_STATE and the two zeros
            // after it are READ_STATE and HANDLE_STATE.
            Binder(activity)
                .Int(a->activityId)
                .Text(EncodedCopy(a->activityName.Str()))
                .Text(a->appId.Str())
                .Text(a->bizType.Str())
                .Text(a->publishDeptId.Str())
                .Text(a->validStartDate.Str())
                .Text(a->validStartDate.Str())
                .Text(a->validEndDate.Str())
                .Int(0)
                .Text(a->mainPageType.Str())
                .Text(a->receiverId.Str())
                .Text(EncodedCopy(a->description.Str()))
                .Text(a->appointment.Str())
                .Int(1)
                .Int(0)
                .Int(0)
                .Text(L"T1")
                .Text(now)
                .Int(0)
                .Run();
            // Must be read before the rule insert below, since each successful insert on this
            // connection can replace the value. The rules, files and the upload record all point
            // to their activity through it, not through activityId.
            int msgId = static_cast<int>(sqlite3_last_insert_rowid(raw.db));
            for (int r = 0; r < a->requirements.GetSize(); ++r) {
                const CRequirement* q = a->requirements.GetAt(r);
                Binder(rule)
                    .Int(msgId)
                    .Int(q->ruleId)
                    .Int(q->ruleType)
                    .Text(EncodedCopy(q->ruleValue.Str()))
                    .Run();
            }
            for (int f = 0; f < a->downloadFiles.GetSize(); ++f) {
                const CDownLoadFileInfo* d = a->downloadFiles.GetAt(f);
                // PulledActivity leaves the file type, path, stored name and state unset, so those
                // columns receive the defaults of CDownLoadFileInfo. The shown name of a download
                // file isn't encoded, unlike that of an upload record.
                Binder(file)
                    .Int(d->serverFileId)
                    .Int(msgId)
                    .Text(d->fileUrlPath.Str())
                    .Text(d->fileType.Str())
                    .Text(d->fileExtType.Str())
                    .Text(d->filePath.Str())
                    .Text(d->storedName.Str())
                    .Int(d->fileState)
                    .Text(now)
                    .Text(d->fileShowName.Str())
                    .Run();
            }
            // The one upload record that the fixed-file rule at index 0 stands for. The name is
            // the rule's pattern with its placeholder replaced by the taxpayer number T1, and the
            // extension is the rule's xls. For activity 12 the rule number bound here is 121. It
            // needs an activity with at least one rule.
            Binder(upload)
                .Int(msgId)
                .Text(L"")
                .Text(EncodedCopy(L"T1_报表"))
                .Text(L"")
                .Text(L"xls")
                .Int(a->requirements.GetAt(0)->ruleId)
                .Int(0)
                .Text(L"")
                .Text(now)
                .Int(0)
                .Text(L"")
                .Text(L"")
                .Run();
        }
        Binder(offset).Text(L"T1").Text(L"p").Text(L"pos").Int(count).Int(0).Run();
        // Finalized while the connection is still open, so that the end of the block can really
        // close it and the cost of closing falls inside the measured time.
        for (sqlite3_stmt* s : {activity, rule, file, upload, offset}) sqlite3_finalize(s);
        raw.Exec("COMMIT");
    }
    return Seconds(start);
}

void BenchIngestion(int count, int rounds, bool headline) {
    double ours = 0, floor = 0;
    // Each call of either side makes its own account and list, so the rounds don't build on each
    // other's rows and the table size stays at count for both.
    Alternate(
        rounds, [&] { return StoreSide(count); }, [&] { return FloorSide(count); }, ours, floor);
    if (headline) {
        std::printf(
            "Ingestion store part, %d activities (2 files, 2 rules, 1 upload record each; median of %d): "
            "%.3f s; raw prepared inserts of the same rows in one transaction %.3f s; ratio %.2f\n",
            count, rounds, ours, floor, ours / floor);
    }
    // Divides by count so that runs of different size can be compared: 0.5 s for 10,000 activities
    // prints as 50.0 us. A figure that grows with N would point to work that isn't linear.
    std::printf("  per activity at N=%-6d %7.1f us; floor %6.1f us; ratio %.2f\n", count, ours / count * 1e6,
                floor / count * 1e6, ours / floor);
}

// --- GetActivityDetails: one activity with two rules, one download file, one
// upload file, one form and one feedback with one file.
void StoreOne(const UserSession& session, CppSQLite3DBU& db, int32_t n) {
    CActivity activity;
    activity.activityId = n;
    activity.activityName = L"活动 " + std::to_wstring(n);
    activity.description = L"说明 " + std::to_wstring(n);
    activity.bizType = L"xxbs";
    activity.publishTime = L"2024-05-01 08:00:00";
    activity.validEndDate = L"2099-12-31 00:00:00";
    for (int r = 0; r < 2; ++r) {
        CRequirement* rule = new CRequirement();
        rule->ruleId = 100 + r;
        rule->ruleType = r;
        rule->ruleValue = L"{\"fileName\":\"x\"}";
        activity.requirements.Add(rule);
    }
    CDownLoadFileInfo* file = new CDownLoadFileInfo();
    file->fileUrlPath = L"group1/M00/a.pdf";
    file->fileShowName = L"a.pdf";
    activity.downloadFiles.Add(file);
    CAccessDB::AddActivity(session, L"T1", &activity, db);
    CUploadFileInfo upload;
    upload.fileShowName = L"报表.xls";
    CAccessDB::AddUploadFileInfo(&upload, activity.id, db);
    CFormFileInfo form;
    form.formName = L"A1";
    form.templateFilePath = L"/t/";
    CAccessDB::AddFormFileInfo(&form, activity.id, db);
    CFeedBackInfo feedback;
    // Feedback is tied to the activity's own number n, not to activity.id. DetailsFloor::Read
    // follows the same link when it looks up feedback by activityId.
    feedback.activityId = n;
    feedback.feedbackDesc = L"ok";
    feedback.feedbackType = L"1";
    feedback.files.Add(new CFeedBackFileInfo());
    CAccessDB::AddFeedbackInfo(L"T1", &feedback, db);
}

// Copies the text out right away, because the pointer from SQLite is valid only until the next
// step, reset or conversion on that column. A NULL column becomes an empty string. Positions count
// from 0 here, while bind positions count from 1.
std::wstring Column(sqlite3_stmt* s, int i) {
    const unsigned char* text = sqlite3_column_text(s, i);
    return text ? Text::FromUtf8(reinterpret_cast<const char*>(text)) : std::wstring();
}

std::wstring Decoded(std::wstring text) {
    DecodeString(text);
    return text;
}

// The floor: the same seven queries prepared once on one kept connection,
// columns read by position into the same records.
struct DetailsFloor {
    // raw has to be declared before the statements are prepared from it. On destruction the body
    // of the destructor finalizes all seven statements first, and only then is the member raw
    // destroyed and the connection closed.
    Raw raw;
    sqlite3_stmt *activity, *rules, *files, *uploads, *forms, *feedbacks, *feedbackFiles;
    explicit DetailsFloor(const std::wstring& path) : raw(path) {
        CConfigData* c = CConfigData::GetInstance();
        // Takes the product's own SQL by id, so both sides run the same queries. Read picks
        // columns by position, so a changed column order in one of these statements needs the same
        // change in Read.
        auto prepare = [&](const wchar_t* id) { return raw.Prepare(Text::ToUtf8(c->GetSQL(id)).c_str()); };
        activity = prepare(L"GET_ACTIVITY");
        rules = prepare(L"GET_UPLOAD_RULE");
        files = prepare(L"GET_DOWNLOAD_FILE");
        uploads = prepare(L"GET_COMMON_FILE");
        forms = prepare(L"GET_COLLECT_FILE");
        feedbacks = prepare(L"GET_FEEDBACK_INFO");
        feedbackFiles = prepare(L"GET_FEEDBACK_FILE");
    }
    ~DetailsFloor() {
        for (sqlite3_stmt* s : {activity, rules, files, uploads, forms, feedbacks, feedbackFiles})
            sqlite3_finalize(s);
    }
    static void BindText(sqlite3_stmt* s, int i, const std::string& t) {
        sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    }
    // Fills an empty record from the seven statements and returns false, with the record
    // untouched, if no activity has this id. The record must be new for each call, because rows
    // are added to its lists and nothing clears them first.
    bool Read(int32_t id, CActivity& a) {
        // The id is bound as text, the form in which GetActivityDetails also receives it.
        std::string key = std::to_string(id);
        BindText(activity, 1, key);
        bool found = sqlite3_step(activity) == SQLITE_ROW;
        if (found) {
            a.id = sqlite3_column_int(activity, 0);
            a.activityId = sqlite3_column_int(activity, 1);
            a.activityName = Decoded(Column(activity, 2));
            a.appId = Column(activity, 3);
            a.bizType = Column(activity, 4);
            a.publishDeptId = Column(activity, 5);
            a.publishTime = Column(activity, 6);
            a.validStartDate = Column(activity, 7);
            a.validEndDate = Column(activity, 8);
            a.appointment = Column(activity, 9);
            a.receiverId = Column(activity, 10);
            a.mainPageType = Column(activity, 11);
            a.deficitActivityId = sqlite3_column_int(activity, 12);
            a.description = Decoded(Column(activity, 13));
            a.origin = sqlite3_column_int(activity, 14);
            a.readState = sqlite3_column_int(activity, 15) != 0;
            a.validState = sqlite3_column_int(activity, 16) != 0;
            a.handleState = sqlite3_column_int(activity, 17);
        }
        // Reset comes before the early return, so the statement is ready for the next call even
        // when no row was found. A statement that has been stepped refuses new bindings until it
        // is reset, and an unfinished one would also keep its read lock.
        sqlite3_reset(activity);
        if (!found) return false;
        BindText(rules, 1, key);
        while (sqlite3_step(rules) == SQLITE_ROW) {
            CRequirement* r = new CRequirement();
            // The pointer goes into the list before its fields are filled; the assignments after
            // it still reach the same object. The loops below do likewise.
            a.requirements.Add(r);
            r->ruleId = sqlite3_column_int(rules, 0);
            r->ruleType = sqlite3_column_int(rules, 1);
            r->ruleValue = Decoded(Column(rules, 2));
        }
        sqlite3_reset(rules);
        BindText(files, 1, key);
        // This query has a second parameter besides the activity id, given as the text 0 on every
        // call.
        BindText(files, 2, "0");
        while (sqlite3_step(files) == SQLITE_ROW) {
            CDownLoadFileInfo* f = new CDownLoadFileInfo();
            a.downloadFiles.Add(f);
            f->fileId = sqlite3_column_int(files, 0);
            f->msgId = sqlite3_column_int(files, 1);
            f->serverFileId = sqlite3_column_int(files, 2);
            f->fileUrlPath = Column(files, 3);
            f->filePath = Column(files, 4);
            f->storedName = Column(files, 5);
            f->fileType = Column(files, 6);
            f->fileState = sqlite3_column_int(files, 7);
            f->downloadTime = Column(files, 8);
            f->fileShowName = Column(files, 9);
        }
        sqlite3_reset(files);
        BindText(uploads, 1, key);
        while (sqlite3_step(uploads) == SQLITE_ROW) {
            CUploadFileInfo* f = new CUploadFileInfo();
            a.uploadFiles.Add(f);
            f->fileId = sqlite3_column_int(uploads, 0);
            f->msgId = sqlite3_column_int(uploads, 1);
            f->fileShowName = Decoded(Column(uploads, 2));
            f->storedName = Column(uploads, 3);
            f->fileType = Column(uploads, 4);
            f->filePath = Column(uploads, 5);
            f->ruleId = sqlite3_column_int(uploads, 6);
            f->fileState = sqlite3_column_int(uploads, 7);
            f->uploadTime = Column(uploads, 8);
            f->fileShowType = Column(uploads, 9);
            f->remoteFileId = sqlite3_column_int(uploads, 10);
            f->fileUrlPath = Column(uploads, 11);
            f->isRepeatUpload = sqlite3_column_int(uploads, 12);
        }
        sqlite3_reset(uploads);
        BindText(forms, 1, key);
        while (sqlite3_step(forms) == SQLITE_ROW) {
            CFormFileInfo* f = new CFormFileInfo();
            a.formFiles.Add(f);
            f->fileId = sqlite3_column_int(forms, 0);
            f->msgId = sqlite3_column_int(forms, 1);
            f->formName = Decoded(Column(forms, 2));
            f->remoteFileId = sqlite3_column_int(forms, 3);
            f->templateFilePath = Column(forms, 4);
            f->filePath = Column(forms, 5);
            f->storedName = Column(forms, 6);
            f->fileType = Column(forms, 7);
            f->ruleId = sqlite3_column_int(forms, 8);
            f->fileState = sqlite3_column_int(forms, 9);
            f->uploadTime = Column(forms, 10);
            f->fileUrlPath = Column(forms, 11);
            f->templateUrlPath = Column(forms, 12);
        }
        sqlite3_reset(forms);
        // Unlike the other parts, feedback is looked up by activityId and origin, both taken from
        // the row read at the top. The activity query therefore has to come first.
        sqlite3_bind_int(feedbacks, 1, a.activityId);
        sqlite3_bind_int(feedbacks, 2, a.origin);
        while (sqlite3_step(feedbacks) == SQLITE_ROW) {
            CFeedBackInfo* f = new CFeedBackInfo();
            a.feedbacks.Add(f);
            f->activityId = a.activityId;
            f->id = sqlite3_column_int(feedbacks, 0);
            f->receiverId = Column(feedbacks, 1);
            f->feedbackTime = Column(feedbacks, 2);
            f->feedbackDesc = Decoded(Column(feedbacks, 3));
            f->feedbackType = Column(feedbacks, 4);
            f->origin = sqlite3_column_int(feedbacks, 5);
            // A second statement runs inside the loop of the first, which SQLite allows on one
            // connection. It is keyed by the row id of the feedback just read and must be reset
            // before the next feedback, or the next bind would be refused and the files of the
            // previous feedback asked for again.
            sqlite3_bind_int(feedbackFiles, 1, f->id);
            while (sqlite3_step(feedbackFiles) == SQLITE_ROW) {
                CFeedBackFileInfo* x = new CFeedBackFileInfo();
                f->files.Add(x);
                x->fileId = sqlite3_column_int(feedbackFiles, 0);
                x->fileUrlPath = Column(feedbackFiles, 1);
                x->filePath = Column(feedbackFiles, 2);
                x->storedName = Column(feedbackFiles, 3);
                x->showName = Column(feedbackFiles, 4);
                x->fileType = Column(feedbackFiles, 5);
                x->fileExtType = Column(feedbackFiles, 6);
                x->fileState = sqlite3_column_int(feedbackFiles, 7);
                x->downloadTime = Column(feedbackFiles, 8);
                x->feedbackInfoId = sqlite3_column_int(feedbackFiles, 9);
                x->serverFileId = sqlite3_column_int(feedbackFiles, 10);
            }
            sqlite3_reset(feedbackFiles);
        }
        sqlite3_reset(feedbacks);
        return true;
    }
};

// Counts the direct parts of a record as a check that both sides read the same amount. Files
// inside a feedback aren't counted, so a difference there wouldn't show in the printed pair.
int Parts(const CActivity& a) {
    return a.requirements.GetSize() + a.downloadFiles.GetSize() + a.uploadFiles.GetSize() +
           a.formFiles.GetSize() + a.feedbacks.GetSize();
}

void BenchDetails(int stored, int calls, int rounds) {
    UserSession session = SessionOf(NextAccount());
    {
        CppSQLite3DBU db;
        db.open(session.dbPath);
        // One transaction around the whole filling saves a commit for each activity. The block
        // also ends the transaction object and then the connection before the first read is timed.
        CDBTransaction transaction(db, kBeginImmediate, kCommit, kRollback);
        for (int32_t n = 1; n <= stored; ++n) StoreOne(session, db, n);
        transaction.Commit();
    }
    int oursParts = 0, floorParts = 0;
    auto ours = [&] {
        // Set back at the start of each round, so the printed count belongs to the last round and
        // not to the sum of all.
        oursParts = 0;
        auto start = Clock::now();
        for (int i = 0; i < calls; ++i) {
            CActivity activity;
            // Steps through the ids by 7 instead of reading neighbours: with 10,000 stored, i = 0,
            // 1, 2 read ids 1, 8, 15 and i = 1999 reads 3994. The range is 1 to stored, which
            // relies on row ids counted up from 1 in a fresh table. The floor uses the same
            // formula, so both read the same activities.
            if (!CAccessDB::GetActivityDetails(session, std::to_wstring(1 + i * 7 % stored), &activity))
                std::printf("read failed\n");
            oursParts += Parts(activity);
        }
        return Seconds(start) / calls;
    };
    // Made after the filling and outside both timers, so opening the connection and preparing the
    // statements are left out of the floor, unlike in FloorSide.
    DetailsFloor kept(session.dbPath);
    auto floor = [&] {
        floorParts = 0;
        auto start = Clock::now();
        for (int i = 0; i < calls; ++i) {
            CActivity activity;
            if (!kept.Read(1 + i * 7 % stored, activity)) std::printf("floor read failed\n");
            floorParts += Parts(activity);
        }
        return Seconds(start) / calls;
    };
    double a = 0, b = 0;
    Alternate(rounds, ours, floor, a, b);
    std::printf(
        "GetActivityDetails (%d stored, %d calls a round, median of %d): %.1f us per call; one kept "
        "connection with prepared statements %.1f us; ratio %.2f (parts read %d / %d)\n",
        stored, calls, rounds, a * 1e6, b * 1e6, a / b, oursParts, floorParts);
}

// --- A host write: UpdateContentState on a stored activity, each call its own
// transaction, against the same update prepared once on one kept connection.
void BenchHostWrite(int calls, int rounds) {
    UserSession session = SessionOf(NextAccount());
    {
        // Stores 100 activities so that the ids 1 to 100 used below exist. The list is gone before
        // any update is timed.
        BaseLib::CList<CActivity> list;
        FillList(list, 100);
        CAccessDB::HandleActivityList(session, 0, true, 0, &list);
    }
    auto ours = [&] {
        auto start = Clock::now();
        for (int i = 0; i < calls; ++i) {
            // The state runs through 0, 1, 2 while the id runs through 1 to 100. As 100 isn't
            // divisible by 3, an activity meets a different state each time: id 1 gets 0 at i = 0,
            // 1 at i = 100 and 2 at i = 200. The updates thus change the stored value instead of
            // rewriting it.
            if (!CAccessDB::UpdateContentState(session, std::to_wstring(1 + i % 100), i % 3))
                std::printf("update failed\n");
        }
        return Seconds(start) / calls;
    };
    Raw raw(session.dbPath);
    sqlite3_stmt* update =
        raw.Prepare(Text::ToUtf8(CConfigData::GetInstance()->GetSQL(L"UPDATE_CONTENT_STATE")).c_str());
    auto floor = [&] {
        auto start = Clock::now();
        // No BEGIN is issued on this connection, so SQLite commits after each Run, and the floor
        // pays for one transaction per update just like the other side. The state is bound before
        // the id, as the SQL expects.
        for (int i = 0; i < calls; ++i) Binder(update).Int(i % 3).Text(std::to_wstring(1 + i % 100)).Run();
        return Seconds(start) / calls;
    };
    double a = 0, b = 0;
    Alternate(rounds, ours, floor, a, b);
    // Finalized by hand because Raw doesn't know the statement; raw itself closes at the end of
    // the function.
    sqlite3_finalize(update);
    std::printf(
        "UpdateContentState (a host write, %d calls a round, median of %d): %.1f us per call; the same "
        "update "
        "prepared once on one kept connection %.1f us; ratio %.2f\n",
        calls, rounds, a * 1e6, b * 1e6, a / b);
}

// --- Peak memory of parsing and storing, in a child process of its own.
std::wstring FileJson(int activity, int n) {
    return Text::Format(
        L"{\"fileName\":\"附件%d-%d.pdf\",\"filePath\":\"/files/%d/"
        L"%d.pdf\",\"fileType\":\"0\",\"fileId\":%d}",
        activity, n, activity, n, activity * 10 + n);
}

std::wstring ActivityJson(int i) {
    // The rule values and the appointment are JSON texts inside JSON strings, so their quotes are
    // escaped once for C++ and once more for JSON. The ten arguments must keep the order of the
    // placeholders. The strings from FileJson are temporaries that live until the whole call is
    // done, so their c_str pointers stay valid.
    return Text::Format(
        L"{\"activityId\":%d,\"activityName\":\"关于做好%d年度申报工作的通知\",\"appId\":\"app%d\","
        L"\"opCode\":\"wsdc\",\"publisherId\":\"13301000000\",\"publishTime\":\"2024-02-28 10:00:00\","
        L"\"validStart\":\"2024-03-01 00:00:00\",\"validEnd\":\"2099-06-30 23:59:59\","
        L"\"appointment\":\"{\\\"area\\\":\\\"3301\\\"}\",\"receiverId\":\"91330100MA%06d\","
        L"\"mainPageType\":\"1\",\"deficitActivityId\":0,\"activityDesc\":"
        L"\"请在规定期限内完成申报，逾期将影响纳税信用。\",\"payloadFile\":[%s,%s],\"requirement\":["
        L"{\"ruleId\":%d,\"ruleType\":1,\"ruleValue\":\"{\\\"fileName\\\":\\\"r%d\\\",\\\"ext\\\":"
        L"\\\"xls\\\"}\"},"
        L"{\"ruleId\":%d,\"ruleType\":2,\"ruleValue\":\"{\\\"formName\\\":\\\"申报表%d\\\"}\"}]}",
        i, 2000 + i % 30, i % 7, i, FileJson(i, 1).c_str(), FileJson(i, 2).c_str(), i * 10 + 1, i, i * 10 + 2,
        i);
}

std::wstring Reply(int count) {
    // The offset is the number of activities, and GetActivityList later gives it back for the
    // store call. Activities are numbered from 1, and the comma goes before each one but the
    // first, so a count of 0 gives a valid empty package.
    std::wstring text =
        L"{\"head\":{\"code\":\"00000000\",\"msg\":\"成功\",\"time\":\"2024-03-01 08:00:00\"},"
        L"\"body\":{\"offset\":" +
        std::to_wstring(count) + L",\"package\":[";
    for (int i = 0; i < count; ++i) {
        if (i) text += L",";
        text += ActivityJson(i + 1);
    }
    return text + L"]}}";
}

// --- The whole pull: the reply parsed into records and stored, beside a bare
// JSON parse of the same bytes and raw inserts of rows of the same shape.
void BenchPull(int count, int rounds) {
    // Built once and shared by both sides, so neither pays for making the reply or for turning it
    // into UTF-8.
    const std::string bytes = Text::ToUtf8(Reply(count));
    double ours = 0, floor = 0;
    Alternate(
        rounds,
        [&] {
            UserSession session = SessionOf(NextAccount());
            auto start = Clock::now();
            Json::Value root;
            BaseLib::CList<CActivity> list;
            int32_t offset = 0;
            // The three steps run in order and stop at the first that fails, so a reply that can't
            // be parsed is never stored. The offset passed to the store is the one the second step
            // has read from the reply.
            if (!CWebJsonParser::ReadContent(bytes, root) ||
                !CWebJsonParser::GetActivityList(root, 0, list, offset) ||
                !CAccessDB::HandleActivityList(session, 0, true, offset, &list))
                std::printf("pull failed\n");
            return Seconds(start);
        },
        [&] {
            auto start = Clock::now();
            Json::Value root;
            Json::Reader reader;
            if (!reader.parse(bytes, root)) std::printf("bare parse failed\n");
            // Read before FloorSide starts, because that builds its own session and list outside
            // its timer. Adding the two times leaves this setup out: 0.10 s of parsing and 0.20 s
            // of inserts give 0.30 s, however long the list took to make.
            double parse = Seconds(start);
            return parse + FloorSide(count);
        },
        ours, floor);
    std::printf(
        "Pull of %d activities, parse + store (2 files, 2 rules each; %.1f MB reply; median of %d): %.3f s; "
        "bare Json::Reader parse + raw prepared inserts in one transaction %.3f s; ratio %.2f\n",
        count, bytes.size() / (1024.0 * 1024.0), rounds, ours, floor, ours / floor);
}

// Finds the line that starts with key and returns the number after it; atol skips the blanks and
// stops at the unit. "VmRSS:   5120 kB" gives 5120. The key must include the colon. Returns -1 if
// there is no such line.
long StatusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    }
    return -1;
}

// Gives freed heap back to the system first, so the peak counts what is live.
bool ResetPeak() {
    malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    // On Linux, writing 5 to this file sets the peak, VmHWM, back to the present resident size.
    // The stream holds the text until it is destroyed on return, so a caller sees the new peak
    // only after this function has ended.
    clear << "5";
    return static_cast<bool>(clear);
}

void ChildPeak(int count) {
    std::wstring reply = Reply(count);
    // The UTF-8 copy is a temporary that is freed before the starting size is taken. The wide
    // reply stays alive to the end, so it is part of base and not charged to the parse.
    double megabytes = Text::ToUtf8(reply).size() / (1024.0 * 1024.0);
    UserSession session = SessionOf(NextAccount());
    BaseLib::CList<CActivity> list;
    int32_t offset = 0;
    bool reset = ResetPeak();
    long base = StatusKb("VmRSS:");
    {
        Json::Value root;
        if (!CWebJsonParser::ReadContent(reply, root) ||
            !CWebJsonParser::GetActivityList(root, 0, list, offset))
            std::printf("parse failed\n");
    }
    // Must be read before the next ResetPeak, which wipes it out. The size taken after the reset
    // is the live list without the tree.
    long parsedPeak = StatusKb("VmHWM:");
    ResetPeak();
    long afterParse = StatusKb("VmRSS:");
    long storeBase = afterParse;
    if (!CAccessDB::HandleActivityList(session, 0, true, offset, &list)) std::printf("store failed\n");
    long storePeak = StatusKb("VmHWM:");
    // With a base of 100 MB, a parse peak of 160, 130 after the parse and a store peak of 150,
    // this prints parse +60, list +30, store +20 and together +60. The total takes the higher of
    // the two peaks, not their sum, since the parsed tree is gone when the store runs.
    std::printf(
        "Peak memory, %d activities, reply %.1f MB as UTF-8%s: parse +%.1f MB over the start (list held "
        "afterwards +%.1f MB); store +%.1f MB over the parsed list; together +%.1f MB (%.1f x the reply)\n",
        list.GetSize(), megabytes, reset ? "" : " (peak not resettable: figures are upper bounds)",
        (parsedPeak - base) / 1024.0, (afterParse - base) / 1024.0, (storePeak - storeBase) / 1024.0,
        (std::max(parsedPeak, afterParse + storePeak - storeBase) - base) / 1024.0,
        (std::max(parsedPeak, afterParse + storePeak - storeBase) - base) / 1024.0 / megabytes);
    // Needed because the child leaves through _exit, which doesn't flush the buffers of stdio.
    std::fflush(stdout);
}

void BenchPeak(int count) {
    // Whatever is still in the buffer would be copied into the child by fork and printed a second
    // time when the child flushes.
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        ChildPeak(count);
        // Ends the child without running exit handlers or static destructors and keeps it from
        // going on into the rest of main, where it would remove the directory that the parent
        // still uses.
        _exit(0);
    }
    int status = 0;
    // Waits for the child, so that its line is printed and its files are no longer in use when
    // main removes the directory.
    waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
    // mkdtemp writes the chosen name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char rootTemplate[] = "/tmp/store_bench_XXXXXX";
    if (!mkdtemp(rootTemplate)) return 1;
    std::string root = std::string(rootTemplate) + "/";
    // The variables are set before the first use of CConfigData and CShareInfo below, so that
    // their paths lead into the temporary directory from the start. The 1 replaces values
    // inherited from the shell. The slash is joined to the macro by the compiler, so the macro has
    // to be a string literal.
    setenv("SKIFFLINE_MODULE_DIR", SKIFFLINE_BUILT_MODULE_DIR "/", 1);
    setenv("SKIFFLINE_SYSTEM_ROOT", root.c_str(), 1);
    setenv("SKIFFLINE_LOG_DIR", (root + "log").c_str(), 1);
    // Recognized only as the first argument. It lowers the number of rounds, not the number of
    // activities, so the figures remain comparable with a full run but scatter more.
    bool quick = argc > 1 && std::string(argv[1]) == "--quick";

    BenchLookup();
    BenchPull(10000, quick ? 3 : 5);
    BenchIngestion(10000, quick ? 3 : 5, true);
    BenchIngestion(1000, quick ? 3 : 7, false);
    // Stays at 3 rounds in both modes, as this is the largest data set.
    BenchIngestion(50000, 3, false);
    BenchDetails(10000, 2000, quick ? 3 : 5);
    BenchHostWrite(500, quick ? 3 : 5);
    BenchPeak(10000);

    // The shared objects go before the directory, so that they don't outlive the files they were
    // set up with.
    Singleton<CConfigData>::DeleteInstance();
    Singleton<CShareInfo>::DeleteInstance();
    std::filesystem::remove_all(root);
    return 0;
}

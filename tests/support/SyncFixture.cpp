/*
 * Runs synchronization cycles against an HTTP server on loopback and records what the module tells
 * its host. A test scripts replies by path, starts a pull through the proxy, then waits on the
 * requests logged by the server or the events logged by the handler. Both logs are filled on
 * threads other than the test's, so each has its own mutex and a condition variable that wakes the
 * waiters. The fixture writes channel.xml and scripts empty lists before it asks for the proxy,
 * and releases the proxy in its destructor body, while server and handler still exist. The
 * database helpers read and change the module's SQLite file over connections of their own.
 */
#include "SyncFixture.h"

#include <httplib.h>
#include <sqlite3.h>
#include <zip.h>

#include <chrono>
#include <stdexcept>

#include "entry/ChannelProxy.h"
#include "platform/base/Text.h"

namespace synctest {

IChannelProxy* GetChannelProxy() { return CChannelProxy::GetInstance(); }
void Release() { CChannelProxy::Release(); }

// A missing parameter and an empty one both give an empty string. When a name was sent more than
// once, find may return any of its values; read params itself to see them all.
std::string Seen::Param(const std::string& key) const {
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
}

ChannelServer::ChannelServer() : m_server(new httplib::Server()) {
    // The pattern ".*" takes every path, so a request nobody scripted still reaches Serve, where
    // it is logged before it gets its 404.
    auto serve = [this](const httplib::Request& in, httplib::Response& out) { Serve(in, out); };
    m_server->Get(".*", serve);
    m_server->Post(".*", serve);
    // Binding is done here rather than on the thread, so the port is known and Base() is usable as
    // soon as the constructor returns.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("channel server: no loopback port");
    // The thread starts in the constructor body, when all members exist, including the mutex and
    // maps declared after m_thread that Serve uses.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only ends a server that already runs.
    while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ChannelServer::~ChannelServer() {
    // A handler still blocked in WaitUnstalled would keep its server thread busy,
    // listen_after_bind would not return and the join below would hang.
    Unstall();
    m_server->stop();
    m_thread.join();
}

// Replaces an earlier handler for the same path. A request already being served keeps the copy
// that Serve took, so the change counts from the next request on.
void ChannelServer::On(const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_handlers[path] = std::move(handler);
}

void ChannelServer::Reply(const std::string& path, const std::string& body) {
    // The body is captured by value because the handler runs later on a server thread, when the
    // caller's string may be gone.
    On(path, [body](const httplib::Request&, httplib::Response& out) {
        out.set_content(body, "application/json");
    });
}

// An empty path selects the requests of all paths, in order of arrival. The result is a copy, so
// it does not grow while a test looks through it.
std::vector<Seen> ChannelServer::Requests(const std::string& path) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<Seen> result;
    for (const Seen& seen : m_seen)
        if (path.empty() || seen.path == path) result.push_back(seen);
    return result;
}

void ChannelServer::WaitUnstalled() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate also covers an Unstall that came before this wait. The flag is not set back,
    // so after one Unstall all later calls return at once.
    m_changed.wait(lock, [this] { return m_unstalled; });
}

void ChannelServer::Unstall() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_unstalled = true;
    m_changed.notify_all();
}

// Counts from the server's start, not from this call: after two requests, waiting for one more
// means passing 3. Serve logs a request before it runs the handler, so true means arrived, not
// answered.
bool ChannelServer::WaitForRequests(const std::string& path, size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        size_t n = 0;
        for (const Seen& seen : m_seen)
            if (seen.path == path) ++n;
        return n >= count;
    });
}

void ChannelServer::Serve(const httplib::Request& in, httplib::Response& out) {
    // The handler is copied under the lock and run outside it. A handler may call WaitUnstalled,
    // On or Requests, which lock the same non-recursive mutex, and a stalled one must not keep
    // other requests from being logged.
    Handler handler;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        Seen seen;
        seen.method = in.method;
        seen.path = in.path;
        for (const auto& param : in.params) seen.params.emplace(param.first, param.second);
        seen.userAuth = in.get_header_value("user_auth");
        seen.remotePort = in.remote_port;
        m_seen.push_back(seen);
        m_changed.notify_all();
        auto it = m_handlers.find(in.path);
        if (it != m_handlers.end()) handler = it->second;
    }
    if (handler)
        handler(in, out);
    else
        out.status = 404;
}

namespace {

// The row id is reduced to 1 (positive) or 0, so the text does not depend on which number the
// database gave the row. The other values appear as they are.
std::wstring FieldsOf(const CActivity& a) {
    auto number = [](int32_t value) { return std::to_wstring(value); };
    return L"rowId>0=" + number(a.id > 0) + L"|activityId=" + number(a.activityId) + L"|activityName=" +
           a.activityName.Str() + L"|appId=" + a.appId.Str() + L"|bizType=" + a.bizType.Str() +
           L"|publishDeptId=" + a.publishDeptId.Str() + L"|reservedText=" + a.reservedText.Str() +
           L"|publishTime=" + a.publishTime.Str() + L"|validStartDate=" + a.validStartDate.Str() +
           L"|validEndDate=" + a.validEndDate.Str() + L"|appointment=" + a.appointment.Str() +
           L"|receiverId=" + a.receiverId.Str() + L"|mainPageType=" + a.mainPageType.Str() +
           L"|deficitActivityId=" + number(a.deficitActivityId) + L"|description=" + a.description.Str() +
           L"|origin=" + number(a.origin) + L"|validState=" + number(a.validState) +
           L"|readState=" + number(a.readState) + L"|handleState=" + number(a.handleState);
}

}  // namespace

// A null list gives an event without activities; account and taxpayerNo must not be null, since
// they are copied into strings. Two activities named A1 and A2 give names "A1|A2", with
// activityIds and fields in the same order.
bool RecordingHandler::OnNotify(const wchar_t* account, const wchar_t* taxpayerNo, int origin,
                                BaseLib::CList<CActivity>* activities) {
    Event event;
    event.kind = "content";
    event.origin = origin;
    event.account = account;
    event.taxpayerNo = taxpayerNo;
    for (int i = 0; activities && i < activities->GetSize(); ++i) {
        const CActivity* activity = activities->GetAt(i);
        event.activityIds.push_back(activity->activityId);
        if (i) event.names += L"|";
        event.names += activity->activityName.Str();
        event.fields.push_back(FieldsOf(*activity));
        // The host is told about activities, not their file lists.
        EXPECT_EQ(activity->downloadFiles.GetSize(), 0);
        EXPECT_EQ(activity->requirements.GetSize(), 0);
    }
    Add(event);
    // Called after Add has stored the event and let go of the mutex, so the callback can find this
    // event through Events() without a deadlock.
    if (onContent) onContent();
    return true;
}

// Keeps only the content id and the kind of change. The event's origin stays at its default of -1,
// and its account and taxpayerNo stay empty.
bool RecordingHandler::OnStateNotify(int contentId, const wchar_t*, int, int changeKind) {
    Event event;
    event.kind = "state";
    event.contentId = contentId;
    event.changeKind = changeKind;
    Add(event);
    return true;
}

void RecordingHandler::OnSyncFinished(const wchar_t* taxpayerNo) {
    Event event;
    event.kind = "finished";
    event.taxpayerNo = taxpayerNo;
    Add(event);
}

void RecordingHandler::Add(Event event) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_events.push_back(std::move(event));
    m_changed.notify_all();
}

std::vector<Event> RecordingHandler::Events() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_events;
}

// Filters a copy taken by Events(), so the lock is held for the copying only and is not taken
// twice.
std::vector<Event> RecordingHandler::Of(const std::string& kind) const {
    std::vector<Event> result;
    for (const Event& event : Events())
        if (event.kind == kind) result.push_back(event);
    return result;
}

// Counts all "finished" events since the handler was made, whichever taxpayer they name. Every
// event wakes the waiter, which then counts afresh; false means the time ran out first.
bool RecordingHandler::WaitFinished(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        size_t n = 0;
        for (const Event& event : m_events)
            if (event.kind == "finished") ++n;
        return n >= count;
    });
}

const wchar_t* const SyncTest::kSettings =
    L"areaCode=3300;productCode=x05839461728306y;appKey=ak-hidden|1700000000;";

// Any origin other than 0 and 1 falls to "/local". The prefixes must match those WriteChannelXml
// puts into channel.xml, or scripted replies are never asked for.
std::string SyncTest::Path(int origin, const std::string& api) {
    return std::string(origin == 0 ? "/tax" : origin == 1 ? "/kestrel" : "/local") + api;
}

// The body goes in as raw JSON, while code and time are put between quotes without escaping, so
// they must not contain quotes or backslashes.
std::string SyncTest::Envelope(const std::string& body, const std::string& code, const std::string& time) {
    return R"({"head":{"code":")" + code + R"(","msg":"ok","time":")" + time + R"("},"body":)" + body + "}";
}

SyncTest::SyncTest() {
    WriteChannelXml(3000, -1);
    // Origins 0 and 1 answer with empty lists until a test scripts something else; paths under
    // "/local" get a 404. Only the activity list differs in version, v2 for origin 1, while
    // feedback is v1 for both.
    for (int origin : {0, 1}) {
        server.Reply(Path(origin, origin == 0 ? "/channel/v1/activity/list" : "/channel/v2/activity/list"),
                     Envelope(R"({"offset":0,"package":[]})"));
        server.Reply(Path(origin, "/channel/v1/feedback/list"), Envelope(R"({"offset":0,"feedback":[]})"));
    }
    proxy = GetChannelProxy();
    proxy->RegisterNotifyHandler(&handler);
    proxy->RegisterStateNotifyHandler(&handler);
    proxy->SetSyncNotifyHandler(&handler);
}

SyncTest::~SyncTest() { Release(); }

void SyncTest::WriteChannelXml(int timeoutMs, int timerMs, const std::string& serverBase) {
    std::string base = serverBase.empty() ? server.Base() : serverBase;
    std::string xml = "<root>";
    struct Origin {
        const char* element;
        const char* prefix;
    };
    for (const Origin& o :
         {Origin{"taxBureau", "/tax"}, Origin{"kestrel", "/kestrel"}, Origin{"localTaxBureau", "/local"}}) {
        xml += std::string("<") + o.element + "><channelServer addr=\"" + base + o.prefix +
               "\"/><fileServer addr=\"" + base + o.prefix + "files\"/></" + o.element + ">";
    }
    xml += "<timeout>" + std::to_string(timeoutMs) + "</timeout><ChannelId>chan</ChannelId>";
    xml += "<AccessType>acc</AccessType><NoticeAppID>notice</NoticeAppID>";
    if (timerMs >= 0)
        xml += "<taxBureauGetActivityTime>" + std::to_string(timerMs) + "</taxBureauGetActivityTime>";
    xml += "</root>";
    fixture.module().Write("channel/channel.xml", xml);
}

void SyncTest::Pull(const wchar_t* account, const wchar_t* taxpayerNo, const wchar_t* token,
                    const wchar_t* settings) {
    proxy->GetRemoteData(account, taxpayerNo, token, 0, settings);
}

// finishedBefore is the number of "finished" events already recorded: a second cycle in the same
// test passes 1, since 0 would be satisfied by the first cycle's event. A failed ASSERT leaves
// only this function, not the calling test.
void SyncTest::Cycle(size_t finishedBefore) {
    Pull();
    ASSERT_TRUE(handler.WaitFinished(finishedBefore + 1));
    ASSERT_TRUE(WaitIdle());
}

// Polls once a millisecond and gives up after ten seconds, so a task that never stops fails the
// test instead of hanging it.
bool SyncTest::WaitIdle(const wchar_t* account, const wchar_t* taxpayerNo) {
    CChannelTask* task = CChannelProxy::GetInstance()->FindOrCreateTask(account, taxpayerNo, L"", L"", 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!task->IsStoped()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string SyncTest::DbPath(const wchar_t* account) {
    BaseLib::CTString path;
    if (!proxy->GetDBName(account, &path)) return std::string();
    return Text::ToUtf8(path.Str());
}

// A database that cannot be opened, a statement that does not compile, no row and a NULL all give
// "". The read-only open does not create a missing file.
std::string SyncTest::Scalar(const std::string& sql, const wchar_t* account) {
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(DbPath(account).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // A cycle of the timer may be committing or checkpointing: wait as the module's own readers do.
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0)) {
            // The text belongs to the statement and must be copied before sqlite3_finalize.
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
    }
    // Needed after a failed open too, since SQLite usually hands out a connection even then. The
    // statement must be finalized first, or the close is refused as busy.
    sqlite3_close(db);
    return result;
}

// Takes whatever follows "from", a where clause included. A failed query also counts as 0, because
// atoi of an empty string is 0.
int SyncTest::Count(const std::string& sql, const wchar_t* account) {
    return std::atoi(Scalar("select count(*) from " + sql, account).c_str());
}

// A const at namespace scope is private to its source file by default; the extern declarations in
// the header are what let the tests link to these.
const char* const kTaxList = "/tax/channel/v1/activity/list";
const char* const kKestrelList = "/kestrel/channel/v2/activity/list";
const char* const kTaxFeedback = "/tax/channel/v1/feedback/list";
const char* const kKestrelFeedback = "/kestrel/channel/v1/feedback/list";
const char* const kTaxFiles = "/taxfiles/file/v1/download";

// The extra text must start with its own comma, as it directly follows the last member.
// Activity(5) has the activityId 5 and the name "A5".
std::string Activity(int id, const std::string& extra) {
    return R"({"activityId":)" + std::to_string(id) + R"(,"activityName":"A)" + std::to_string(id) +
           R"(","appId":"app","opCode":"tz","publishTime":"2024-01-01 00:00:00",)"
           R"("validStart":"2024-01-01 00:00:00","validEnd":"2099-12-31 00:00:00")" +
           extra + "}";
}

// Each ruleValue is a string that itself holds JSON, hence the backslashes, which must reach the
// parser. Rule 7 decodes to {"formName":"Quarterly"}, the fileName of the first payload file.
std::string FormActivity(int id) {
    return Activity(
        id,
        R"(,"payloadFile":[{"fileName":"Quarterly","filePath":"forms/q.zip","fileType":"1","fileId":11},)"
        R"({"fileName":"guide.pdf","filePath":"docs/guide.pdf","fileType":"0","fileId":12}],)"
        R"("requirement":[{"ruleId":7,"ruleType":2,"ruleValue":"{\"formName\":\"Quarterly\"}"},)"
        R"({"ruleId":8,"ruleType":0,"ruleValue":"{\"fileName\":\"$#NSRSBH#$_report\",\"ext\":\"xls\"}"}])");
}

// Several activities must come already joined by commas; an empty text gives an empty package.
std::string List(int offset, const std::string& activities) {
    return SyncTest::Envelope(R"({"offset":)" + std::to_string(offset) + R"(,"package":[)" + activities +
                              "]}");
}

std::string Feedback(int offset, const std::string& items) {
    return SyncTest::Envelope(R"({"offset":)" + std::to_string(offset) + R"(,"feedback":[)" + items + "]}");
}

void SyncTest::ServeForms() {
    std::string archive = Zip("Quarterly.xml", "<cellformData/>");
    server.On(kTaxFiles, [archive](const httplib::Request& in, httplib::Response& out) {
        // Any name but forms/q.zip, even a missing one or docs/guide.pdf, is answered with the
        // feedback XML and not with a 404.
        std::string name = in.get_param_value("fileName");
        if (name == "forms/q.zip")
            out.set_content(archive, "application/zip");
        else
            out.set_content("<cellformData><records/></cellformData>", "text/xml");
    });
}

void SyncTest::Exec(const std::string& sql, const wchar_t* account) {
    sqlite3* db = nullptr;
    // Unlike the read-only open in Scalar, this one may write, and it creates the file when it is
    // missing.
    ASSERT_EQ(sqlite3_open(DbPath(account).c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    char* error = nullptr;
    // EXPECT rather than ASSERT, so that a failing statement still reaches the free and close
    // below. The message is printed before it is freed.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

std::string Zip(const std::string& entry, const std::string& content) {
    testing_support::TempDir dir;
    std::string path = dir.File("t.zip");
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so content
    // must stay unchanged until then, and the file is complete only after that call.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    zip_file_add(archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8);
    zip_close(archive);
    return testing_support::ReadAll(path);
}


}  // namespace synctest

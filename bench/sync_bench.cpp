// One synchronization cycle pulling 10,000 activities (2 ordinary files and
// 2 fixed-file rules each) from a loopback channel server, timed from
// GetRemoteData to OnSyncFinished, beside a floor measured in the same run:
// a bare Json::Reader parse of the same reply plus raw prepared inserts of
// the same rows (activity, rules, files, upload records) in one transaction.
// Prints both, their ratio and the peak memory. Not a test.
#include <httplib.h>
#include <json/json.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "FloorInsert.h"
#include "config/ConfigData.h"
#include "entry/ChannelProxy.h"
#include "platform/base/Text.h"

namespace {

using Clock = std::chrono::steady_clock;
// Sets the size of the package, the offset in the reply and the printed count together, so they
// can't drift apart.
const int kActivities = 10000;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Linux gives ru_maxrss in kilobytes. It is the highest value since the process began and never
// falls, so a later reading includes all earlier peaks.
long PeakKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string Reply() {
    std::string body =
        R"({"head":{"code":"00000000","msg":"ok","time":"2024-03-01 08:00:00"},"body":{"offset":)" +
        std::to_string(kActivities) + R"(,"package":[)";
    for (int i = 1; i <= kActivities; ++i) {
        // Files and rules both use 2 * i and 2 * i + 1, which gives activity 1 the numbers 2 and 3
        // and activity 2 the numbers 4 and 5, without overlap. In the raw strings the backslashes
        // stay in the text, so each ruleValue is a JSON string that itself contains JSON.
        std::string n = std::to_string(i);
        if (i > 1) body += ",";
        body +=
            R"({"activityId":)" + n + R"(,"activityName":"通知 )" + n +
            R"(","appId":"app","opCode":"tz","publisherId":"d1","publishTime":"2024-01-01 00:00:00",)"
            R"("validStart":"2024-01-01 00:00:00","validEnd":"2099-12-31 00:00:00","activityDesc":"说明 )" +
            n + R"(","payloadFile":[{"fileName":"a)" + n + R"(.pdf","filePath":"g/a)" + n +
            R"(.pdf","fileType":"0","fileId":)" + std::to_string(2 * i) + R"(},{"fileName":"b)" + n +
            R"(.doc","filePath":"g/b)" + n + R"(.doc","fileType":"0","fileId":)" + std::to_string(2 * i + 1) +
            R"(}],"requirement":[{"ruleId":)" + std::to_string(2 * i) +
            R"(,"ruleType":0,"ruleValue":"{\"fileName\":\"r1\",\"ext\":\"xls\"}"},{"ruleId":)" +
            std::to_string(2 * i + 1) +
            R"(,"ruleType":1,"ruleValue":"{\"fileName\":\"r2\",\"ext\":\"pdf\"}"}]})";
    }
    return body + "]}}";
}

// Counts the announced activities and lets main sleep until the cycle is over. main keeps it on
// its stack, so it must stay alive until the proxy has been released.
struct Finished : IChannelNotifyHandler {
    bool OnNotify(const wchar_t*, const wchar_t*, int, BaseLib::CList<CActivity>* list) override {
        // Some notifications may carry no list; they add nothing to the count.
        if (list) announced += list->GetSize();
        return true;
    }
    bool OnStateNotify(int, const wchar_t*, int, int) override { return true; }
    void OnSyncFinished(const wchar_t*) override {
        // done changes under the same mutex that the waiting side holds while testing it.
        // Otherwise the signal could fall between that test and the sleep, and main would wait
        // forever.
        std::lock_guard<std::mutex> guard(mutex);
        done = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    int announced = 0;
};

// The floor: parse, then the same rows through prepared statements in one transaction.
double Floor(const std::string& reply, const std::string& dbPath) {
    auto start = Clock::now();
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(reply, root)) std::printf("floor: parse failed\n");
    bench::InsertFloorRows(root, dbPath);
    return Seconds(start);
}

int CountRows(const std::string& dbPath, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open(dbPath.c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    // Stays at -1 if the query can't be prepared or gives no row, which tells a failure from an
    // empty table. The statement is finalized before the close because sqlite3_close refuses while
    // one is open; finalizing null does nothing.
    int n = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        n = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return n;
}

}  // namespace

int main() {
    char rootTemplate[] = "/tmp/sync_bench_XXXXXX";
    if (!mkdtemp(rootTemplate)) return 1;
    std::string root = std::string(rootTemplate) + "/";
    // Works on a copy of the module directory, because channel.xml in it is overwritten below and
    // the built one must stay as it is.
    std::string module = root + "module/";
    std::filesystem::copy(SKIFFLINE_BUILT_MODULE_DIR, module, std::filesystem::copy_options::recursive);
    setenv("SKIFFLINE_MODULE_DIR", module.c_str(), 1);
    setenv("SKIFFLINE_SYSTEM_ROOT", root.c_str(), 1);
    setenv("SKIFFLINE_LOG_DIR", (root + "log").c_str(), 1);

    const std::string reply = Reply();
    const std::string empty =
        R"({"head":{"code":"00000000","msg":"ok","time":"t"},"body":{"offset":0,"package":[],"feedback":[]}})";
    httplib::Server server;
    // The server tries its handlers in the order they were added, so the exact path has to come
    // before the pattern that matches everything. Both handlers refer to strings of main, which
    // outlive the server.
    server.Get("/tax/channel/v1/activity/list", [&](const httplib::Request&, httplib::Response& out) {
        out.set_content(reply, "application/json");
    });
    server.Get(".*", [&](const httplib::Request&, httplib::Response& out) {
        out.set_content(empty, "application/json");
    });
    // Binding comes first and separately, because the system picks the port and the configuration
    // below needs its number. The loop then waits until the server thread is really accepting.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    // Only the tax bureau's address, ending in /tax, leads to the handler with the large reply.
    // Requests to the other addresses fall through to the empty one.
    std::string xml =
        "<root><taxBureau><channelServer addr=\"" + base + "/tax\"/><fileServer addr=\"" + base +
        "/taxfiles\"/></taxBureau><kestrel><channelServer addr=\"" + base +
        "/kestrel\"/></kestrel><timeout>60000</timeout><NoticeAppID>notice</NoticeAppID></root>";
    // Written before CConfigData is used for the first time, a few lines below, so the loopback
    // addresses are in place by then.
    FILE* out = std::fopen((module + "channel/channel.xml").c_str(), "w");
    std::fputs(xml.c_str(), out);
    std::fclose(out);

    // The floor gets an account of its own, so its rows and those of the cycle can be counted
    // separately.
    std::string floorDb = Text::ToUtf8(CConfigData::GetInstance()->GetDBName(L"floor"));
    // Taken once the reply exists, so the text itself is part of the starting figure.
    long baseline = PeakKb();
    double floor = Floor(reply, floorDb);
    long floorPeak = PeakKb();

    IChannelProxy* proxy = CChannelProxy::GetInstance();
    Finished handler;
    // The same object serves both registrations: one for the lists that are announced, the other
    // for the end of the cycle.
    proxy->RegisterNotifyHandler(&handler);
    proxy->SetSyncNotifyHandler(&handler);
    auto start = Clock::now();
    proxy->GetRemoteData(L"bench", L"T1", L"tok", 0, L"productCode=x05839461728306y;appKey=k|1;");
    {
        std::unique_lock<std::mutex> lock(handler.mutex);
        // The condition is tested before sleeping, so a cycle that has already finished by now is
        // noticed too.
        handler.changed.wait(lock, [&] { return handler.done; });
    }
    double cycle = Seconds(start);
    long cyclePeak = PeakKb();
    std::string cycleDb = Text::ToUtf8(CConfigData::GetInstance()->GetDBName(L"bench"));
    // Releases the proxy while handler still exists and before the rows are counted.
    CChannelProxy::Release();

    std::printf("reply: %d activities, %.1f MB\n", kActivities, reply.size() / 1e6);
    std::printf(
        "floor (Json::Reader parse + prepared inserts, one transaction): %.3f s, %d activities, %d file "
        "rows\n",
        floor, CountRows(floorDb, "select count(*) from CONTENT_MSG"),
        CountRows(floorDb, "select count(*) from CHNL_DOWNLOAD_FILE"));
    std::printf(
        "cycle (GetRemoteData to OnSyncFinished): %.3f s, %d activities stored, %d announced, %d file rows, "
        "%d upload rows\n",
        cycle, CountRows(cycleDb, "select count(*) from CONTENT_MSG"), handler.announced,
        CountRows(cycleDb, "select count(*) from CHNL_DOWNLOAD_FILE"),
        CountRows(cycleDb, "select count(*) from CHNL_COMMON_FILE_UPLOAD"));
    std::printf("ratio cycle/floor: %.1f\n", cycle / floor);
    // As the peak can't fall, the last figure exceeds the second only if the cycle needed more
    // memory than everything before it. If both are equal, the cycle stayed below the floor's
    // peak.
    std::printf("peak RSS: %.1f MB before, %.1f MB after the floor, %.1f MB after the cycle\n",
                baseline / 1024.0, floorPeak / 1024.0, cyclePeak / 1024.0);
    // listen_after_bind returns only after the stop, so the join would hang without it. The join
    // itself is required, as destroying a thread that is still joinable ends the program.
    server.stop();
    listener.join();
    std::filesystem::remove_all(root);
    return 0;
}

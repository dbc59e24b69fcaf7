// The whole synchronization cycle as a host drives it: the built module loaded
// with dlopen, GetRemoteData to OnSyncFinished through the public header only,
// against a loopback channel server serving lists of 10,000 and 50,000
// activities (2 ordinary files and 2 fixed-file rules each). Beside it, in the
// same run, the floor: the same reply fetched from the same server with
// libcurl (asking for compression as the module does), a bare Json::Reader
// parse of it and raw prepared inserts of the same rows in one transaction.
//
// Every run is a fresh process of this program (a child re-executed with
// "--child"), with a fresh data folder, pinned to one core (the first this
// program may use), the same for cycle and floor; cycle and floor runs
// alternate, after one warm-up pair that is not counted. Beside the ratio
// of the medians, the median of the ratios of each alternating pair (the
// pair runs within a second, so a change of the machine's load touches both). Peak
// memory is the child's VmHWM less its VmRSS just before the timed part,
// both from /proc/self/status, divided by the reply size. The server serves
// a client that asks for gzip the reply gzipped (made once beforehand) and
// counts the body bytes it sends. Prints medians. Not a test.
// SKIFFLINE_BENCH_MODULE_DIR names another module folder to measure.
#include <curl/curl.h>
#include <dlfcn.h>
#include <httplib.h>
#include <json/json.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FloorInsert.h"
#include "skiffline/IChannelNotifyHandler.h"
#include "skiffline/IChannelProxy.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace fs = std::filesystem;

namespace {

using SteadyClock = std::chrono::steady_clock;
const char kListPath[] = "/channel/v1/activity/list";

double Seconds(SteadyClock::time_point since) {
    return std::chrono::duration<double>(SteadyClock::now() - since).count();
}

// A field of /proc/self/status in kB.
long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length + 1);
    return -1;
}

std::string Reply(int count) {
    std::string body =
        R"({"head":{"code":"00000000","msg":"ok","time":"2024-03-01 08:00:00"},"body":{"offset":)" +
        std::to_string(count) + R"(,"package":[)";
    for (int i = 1; i <= count; ++i) {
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

std::string Gzip(const std::string& text) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// ------------------------------------------------------------ child: the cycle

struct Finished : IChannelNotifyHandler {
    bool OnNotify(const wchar_t*, const wchar_t*, int32_t, BaseLib::CList<CActivity>* list) override {
        if (list) announced += list->GetSize();
        return true;
    }
    bool OnStateNotify(int32_t, const wchar_t*, int32_t, int32_t) override { return true; }
    void OnSyncFinished(const wchar_t*) override {
        std::lock_guard<std::mutex> guard(mutex);
        done = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    int announced = 0;
};

int CountRows(const std::string& dbPath, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open(dbPath.c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    int n = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        n = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return n;
}

std::string FindDatabase(const std::string& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename() == "content.db" &&
            entry.path().string().find("/module/") == std::string::npos)
            return entry.path().string();
    return {};
}

int ChildCycle(const std::string& module, const std::string& taxpayer) {
    void* library = dlopen((module + "libskiffline.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto get = reinterpret_cast<IChannelProxy* (*)()>(dlsym(library, "GetChannelProxy"));
    auto release = reinterpret_cast<void (*)()>(dlsym(library, "Release"));
    IChannelProxy* proxy = get();
    Finished handler;
    proxy->RegisterNotifyHandler(&handler);
    proxy->SetSyncNotifyHandler(&handler);
    std::wstring wide(taxpayer.begin(), taxpayer.end());
    long before = StatusKb("VmRSS:");
    auto start = SteadyClock::now();
    proxy->GetRemoteData(L"bench", wide.c_str(), L"tok", 0, L"productCode=x05839461728306y;appKey=k|1;");
    {
        std::unique_lock<std::mutex> lock(handler.mutex);
        handler.changed.wait(lock, [&] { return handler.done; });
    }
    double seconds = Seconds(start);
    long peak = StatusKb("VmHWM:");
    release();
    std::string db = FindDatabase(std::getenv("SKIFFLINE_SYSTEM_ROOT"));
    std::printf("%.6f %ld %ld %d %d\n", seconds, before, peak,
                CountRows(db, "select count(*) from CONTENT_MSG"), handler.announced);
    return 0;
}

// ------------------------------------------------------------ child: the floor

size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

int ChildFloor(const std::string& module, const std::string& url) {
    std::string dbPath = std::string(std::getenv("SKIFFLINE_SYSTEM_ROOT")) + "floor.db";
    fs::copy_file(module + "data/content.db", dbPath);
    curl_global_init(CURL_GLOBAL_ALL);
    long before = StatusKb("VmRSS:");
    auto start = SteadyClock::now();
    std::string body;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(body, root)) std::fprintf(stderr, "floor: parse failed\n");
    int rows = bench::InsertFloorRows(root, dbPath);
    double seconds = Seconds(start);
    long peak = StatusKb("VmHWM:");
    std::printf("%.6f %ld %ld %d %d\n", seconds, before, peak, rows, rows);
    return 0;
}

// ------------------------------------------------------------ parent

struct Run {
    double seconds = 0;
    double peakMb = 0;
    int stored = 0;
    int announced = 0;
};

// A fresh data folder per run; the module folder is shared (read only).
Run RunChild(const char* self, const std::string& root, const std::vector<std::string>& args, int index) {
    std::string data = root + "run" + std::to_string(index) + "/";
    fs::create_directories(data);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
                if (!CPU_ISSET(cpu, &allowed)) continue;
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                sched_setaffinity(0, sizeof one, &one);
                break;
            }
        }
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        setenv("SKIFFLINE_SYSTEM_ROOT", data.c_str(), 1);
        setenv("SKIFFLINE_LOG_DIR", (data + "log/").c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(self), const_cast<char*>("--child")};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(self, argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string out;
    char buffer[256];
    ssize_t got;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(got));
    close(pipeFds[0]);
    waitpid(child, nullptr, 0);
    Run run;
    long before = 0, peak = 0;
    std::istringstream in(out);
    in >> run.seconds >> before >> peak >> run.stored >> run.announced;
    run.peakMb = (peak - before) / 1024.0;
    fs::remove_all(data);
    return run;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string PrepareModule(const std::string& root, const std::string& base) {
    std::string module = root + "module/";
    fs::create_directories(module);
    // Another build's module folder may be measured instead (a before/after comparison).
    const char* from = std::getenv("SKIFFLINE_BENCH_MODULE_DIR");
    fs::copy(from ? from : SKIFFLINE_BUILT_MODULE_DIR, module,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::string xml = module + "channel/channel.xml";
    pugi::xml_document document;
    document.load_file(xml.c_str());
    for (const char* origin : {"taxBureau", "kestrel", "localTaxBureau"}) {
        document.child("root").child(origin).child("channelServer").attribute("addr").set_value(base.c_str());
        document.child("root").child(origin).child("fileServer").attribute("addr").set_value(base.c_str());
    }
    document.child("root").child("timeout").text().set(60000);
    document.save_file(xml.c_str());
    return module;
}

double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) {
        std::string module = std::getenv("SKIFFLINE_MODULE_DIR");
        if (std::strcmp(argv[2], "cycle") == 0) return ChildCycle(module, argv[3]);
        if (std::strcmp(argv[2], "floor") == 0) return ChildFloor(module, argv[3]);
        return 2;
    }
    int runs10k = argc > 1 ? std::atoi(argv[1]) : 9;
    int runs50k = argc > 2 ? std::atoi(argv[2]) : 5;

    // The program by its own path, not /proc/self/exe: a profiler that follows
    // children (valgrind --trace-children) can then run them too.
    const std::string self = fs::canonical("/proc/self/exe").string();
    std::string root =
        (fs::temp_directory_path() / ("cycle_bench_" + std::to_string(getpid()))).string() + "/";
    std::map<std::string, std::string> replies, gzipped;
    for (int count : {10, 10000, 50000}) {
        std::string taxpayer = "N" + std::to_string(count);
        replies[taxpayer] = Reply(count);
        gzipped[taxpayer] = Gzip(replies[taxpayer]);
    }
    const std::string empty =
        R"({"head":{"code":"00000000","msg":"ok","time":"t"},"body":{"offset":0,"package":[],"feedback":[]}})";
    std::atomic<long long> wireBytes{0};
    httplib::Server server;
    server.Get(kListPath, [&](const httplib::Request& request, httplib::Response& out) {
        auto found = replies.find(request.get_param_value("nsrsbh"));
        if (found == replies.end() || request.get_param_value("offset") != "0") {
            out.set_content(empty, "application/json");
            return;
        }
        // Not a type cpp-httplib compresses itself, so the body goes as given.
        const char* type = "application/json; charset=utf-8";
        if (request.get_header_value("Accept-Encoding").find("gzip") != std::string::npos) {
            out.set_header("Content-Encoding", "gzip");
            out.set_content(gzipped[found->first], type);
        } else {
            out.set_content(found->second, type);
        }
        wireBytes += static_cast<long long>(out.body.size());
    });
    server.Get(".*", [&](const httplib::Request&, httplib::Response& out) {
        out.set_content(empty, "application/json; charset=utf-8");
    });
    // A reply's headers and body go out in two writes: without this, Nagle's
    // algorithm holds the body for the client's delayed ACK (40 ms a request).
    server.set_tcp_nodelay(true);
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    std::string module = PrepareModule(root, base);
    setenv("SKIFFLINE_MODULE_DIR", module.c_str(), 1);

    std::printf(
        "whole cycle through the public header (dlopen; GetRemoteData to OnSyncFinished), beside its "
        "floor\n");
    std::printf("load average at start: %.1f\n", LoadAverage());
    int index = 0;
    // 10 activities show what a cycle costs whatever its list.
    for (int count : {10, 10000, 50000}) {
        std::string taxpayer = "N" + std::to_string(count);
        const std::string& reply = replies[taxpayer];
        std::string url = base + kListPath + "?offset=0&nsrsbh=" + taxpayer;
        std::vector<double> cycles, floors, cyclePeaks, floorPeaks, pairs;
        long long wire = 0;
        Run last;
        int runs = count <= 10000 ? runs10k : runs50k;
        if (runs <= 0) continue;
        for (int r = -1; r < runs; ++r) {  // r = -1: the warm-up pair
            wireBytes = 0;
            last = RunChild(self.c_str(), root, {"cycle", taxpayer}, index++);
            wire = wireBytes;
            Run floor = RunChild(self.c_str(), root, {"floor", url}, index++);
            if (r < 0) continue;
            cycles.push_back(last.seconds);
            cyclePeaks.push_back(last.peakMb);
            floors.push_back(floor.seconds);
            floorPeaks.push_back(floor.peakMb);
            pairs.push_back(floor.seconds > 0 ? last.seconds / floor.seconds : 0);
        }
        double mb = reply.size() / 1048576.0;
        double cycle = Median(cycles), floor = Median(floors);
        std::printf("%d activities, reply %.1f MB (%zu bytes), %d runs each after a warm-up, alternating%s\n",
                    count, mb, reply.size(), runs,
                    count == 10 ? " (what any cycle costs: four requests, the database)" : "");
        std::printf(
            "  cycle  %.3f s  (stored %d, announced %d)   floor (libcurl + Json::Reader + prepared inserts) "
            "%.3f s   ratio %.2f\n",
            cycle, last.stored, last.announced, floor, cycle / floor);
        std::printf("  median of the pairs' ratios %.2f (lowest %.2f, highest %.2f)\n", Median(pairs),
                    *std::min_element(pairs.begin(), pairs.end()),
                    *std::max_element(pairs.begin(), pairs.end()));
        std::printf("  peak memory: cycle +%.1f MB = %.1fx the reply; floor +%.1f MB = %.1fx\n",
                    Median(cyclePeaks), Median(cyclePeaks) / mb, Median(floorPeaks), Median(floorPeaks) / mb);
        std::printf("  bytes on the wire for the list (cycle): %lld = %.3f of the reply (gzip of it: %zu)\n",
                    wire, static_cast<double>(wire) / static_cast<double>(reply.size()),
                    gzipped[taxpayer].size());
    }
    std::printf("load average at end: %.1f\n", LoadAverage());
    server.stop();
    listener.join();
    fs::remove_all(root);
    return 0;
}

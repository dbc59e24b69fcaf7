// The whole synchronization cycle as a host drives it: the built module loaded
// with dlopen, GetRemoteData to OnSyncFinished through the public header only,
// against a loopback channel server serving lists of 10,000 and 50,000
// activities shaped as the demo scenario's (Element below). Beside it, in the
// same run, the floor: the same reply fetched from the same server with
// libcurl (asking for compression as the module does), a bare Json::Reader
// parse of it, the form templates fetched on the same connection, each
// saved and unpacked in a folder of its own inside a folder of its activity
// (the layout the module makes), and raw prepared inserts of the same rows in
// one transaction.
// Arguments: runs at 10,000, runs at 50,000, cores per child (1), and
// "noforms" to send the forms' templates as ordinary files: what the cycle
// costs beside the templates' fetching and unpacking; or "allforms" to give
// every element a form but the revocations and the repeat: a list that is
// mostly templates.
//
// Every run is a fresh process of this program (a child re-executed with
// "--child"), with a fresh data folder, pinned to one core (the first this
// program may use, or the first two...), the same for cycle and floor; cycle and floor runs
// alternate, after one warm-up pair that is not counted. Beside the ratio
// of the medians, the median of the ratios of each alternating pair (the
// pair runs within a second, so a change of the machine's load touches both). Peak
// memory is the child's VmHWM less its VmRSS just before the timed part,
// both from /proc/self/status, divided by the reply size. CPU time is every
// thread's of the child over the same span (getrusage): what the wall time
// holds beyond it was spent waiting. The server serves
// a client that asks for gzip the reply gzipped (made once beforehand) and
// counts the body bytes it sends. Prints medians. Not a test.
// SKIFFLINE_BENCH_MODULE_DIR names another module folder to measure;
// SKIFFLINE_BENCH_AGAINST names one whose cycle takes the floor's place in
// every pair (a before/after comparison in one sitting).
#include <curl/curl.h>
#include <dlfcn.h>
#include <httplib.h>
#include <json/json.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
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
int g_cores = 1;        // cores each child may use
bool g_forms = true;    // false: the forms' templates are sent as ordinary files (type "0")
bool g_allForms = false;  // every element but the revocations and the repeat carries a form
const char kListPath[] = "/channel/v1/activity/list";
const char kDownloadPath[] = "/file/v1/download";

// CPU time of every thread of this process so far, user and system.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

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

// One element of the list. Its shape follows the demo scenario's 27 tax-bureau
// activities (tools/sim/scenarios/demo), repeated in blocks: of every 27, four
// carry a form (a template of type "1" and its form rule, one with a notice
// file beside it), three carry ordinary files of type "0" and also one of type
// "2" (as real servers send them), two carry fixed-file rules, two revoke an
// earlier activity of the block, two have expired, one repeats an activity
// of the block, and the rest are plain notices.
std::string Element(int i) {
    const int block = (i - 1) / 27, k = (i - 1) % 27;
    const int base = block * 27;  // the ids of the block are base + 1 to base + 27
    std::string n = std::to_string(i);
    int id = k == 25 ? base + 2 : i;  // a repeat of the block's second
    int deficit = k == 24 ? base + 6 : k == 26 ? base + 12 : 0;
    const char* opCode = k == 2 || k == 3 || k == 8 || k == 17 ? "xxbs" : k == 13 || k == 18 ? "xxqr" : "tzgg";
    std::string validEnd = k == 14 || k == 21 ? "2020-01-31 23:59:59" : "2099-12-31 23:59:59";
    std::string files, rules;
    auto file = [&](const std::string& type, const std::string& path, const std::string& name, int fileId) {
        if (!files.empty()) files += ",";
        files += R"({"fileName":")" + name + R"(","filePath":")" + path + R"(","fileType":")" + type +
                 R"(","fileId":)" + std::to_string(fileId) + "}";
    };
    auto rule = [&](int type, const std::string& value, int ruleId) {
        if (!rules.empty()) rules += ",";
        rules += R"({"ruleId":)" + std::to_string(ruleId) + R"(,"ruleType":)" + std::to_string(type) +
                 R"(,"ruleValue":")" + value + R"("})";
    };
    if (g_allForms ? k < 24 : k == 2 || k == 3 || k == 8 || k == 17) {
        std::string form = "表单" + std::to_string(k);
        file(g_forms ? "1" : "0", "forms/2026/form" + std::to_string(k) + ".zip", form, 3 * i);
        if (k == 2) file("0", "notices/2026/shuoming" + n + ".txt", "填报说明" + n + ".txt", 3 * i + 1);
        rule(2, R"({\"formName\":\")" + form + R"(\"})", 3 * i);
    }
    if (k == 0 || k == 6 || k == 12) {
        file("0", "notices/2026/zhiyin" + n + ".pdf", "指引" + n + ".pdf", 3 * i);
        if (k == 12) file("0", "notices/2026/wenti" + n + ".txt", "问题" + n + ".txt", 3 * i + 1);
        file("2", "notices/2026/tupian" + n + ".png", "图片" + n + ".png", 3 * i + 2);
    }
    if (k == 13) {
        rule(0, R"({\"fileName\":\"$#NSRSBH#$_营业执照副本\",\"ext\":\"pdf\"})", 3 * i);
        rule(1, R"({\"fileName\":\"法定代表人身份证明\",\"ext\":\"jpg\"})", 3 * i + 1);
    }
    if (k == 18) rule(0, R"({\"fileName\":\"满意度调查问卷\",\"ext\":\"docx\"})", 3 * i);
    return R"({"activityId":)" + std::to_string(id) + R"(,"activityName":"关于做好第)" + n +
           R"(期申报工作的通知","appId":"TAX-CHANNEL","opCode":")" + opCode +
           R"(","publisherId":"13301000000","publishTime":"2026-03-01 09:00:00",)"
           R"("validStart":"2026-03-01 00:00:00","validEnd":")" + validEnd + R"(","deficitActivityId":)" +
           std::to_string(deficit) + R"(,"activityDesc":"请各位纳税人在申报期内完成第)" + n +
           R"(期的申报与缴款，逾期将影响纳税信用。","payloadFile":[)" + files + R"(],"requirement":[)" + rules +
           "]}";
}

std::string Reply(int count) {
    std::string body =
        R"({"head":{"code":"00000000","msg":"ok","time":"2024-03-01 08:00:00"},"body":{"offset":)" +
        std::to_string(count) + R"(,"package":[)";
    for (int i = 1; i <= count; ++i) {
        if (i > 1) body += ",";
        body += Element(i);
    }
    return body + "]}}";
}

// A form template as a file server sends it: a small archive of one form.
std::string TemplateArchive() {
    zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, nullptr);
    zip_source_keep(source);
    zip_t* archive = zip_open_from_source(source, ZIP_TRUNCATE, nullptr);
    static const char kForm[] = "<cellformData><records><record error=\"0\">1</record></records></cellformData>";
    zip_file_add(archive, "form.xml", zip_source_buffer(archive, kForm, sizeof kForm - 1, 0), ZIP_FL_ENC_UTF_8);
    zip_close(archive);
    std::string bytes;
    zip_stat_t stat;
    if (zip_source_stat(source, &stat) == 0 && zip_source_open(source) == 0) {
        bytes.resize(stat.size);
        zip_source_read(source, &bytes[0], stat.size);
        zip_source_close(source);
    }
    zip_source_free(source);
    return bytes;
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
    double cpu = CpuSeconds();
    auto start = SteadyClock::now();
    proxy->GetRemoteData(L"bench", wide.c_str(), L"tok", 0, L"productCode=x05839461728306y;appKey=k|1;");
    {
        std::unique_lock<std::mutex> lock(handler.mutex);
        handler.changed.wait(lock, [&] { return handler.done; });
    }
    double seconds = Seconds(start);
    cpu = CpuSeconds() - cpu;
    long peak = StatusKb("VmHWM:");
    release();
    std::string db = FindDatabase(std::getenv("SKIFFLINE_SYSTEM_ROOT"));
    std::printf("%.6f %ld %ld %d %d %.6f\n", seconds, before, peak,
                CountRows(db, "select count(*) from CONTENT_MSG"), handler.announced, cpu);
    return 0;
}

// ------------------------------------------------------------ child: the floor

size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Writes each entry of the archive into the folder, as any unpacker would.
void Unpack(const std::string& bytes, const std::string& folder) {
    zip_error_t error;
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        if (source) zip_source_free(source);
        return;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (!entry || zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0) continue;
        std::string content(stat.size, '\0');
        zip_fread(entry, &content[0], stat.size);
        zip_fclose(entry);
        std::ofstream(folder + stat.name, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    zip_close(archive);
}

int ChildFloor(const std::string& module, const std::string& url) {
    std::string dbPath = std::string(std::getenv("SKIFFLINE_SYSTEM_ROOT")) + "floor.db";
    fs::copy_file(module + "data/content.db", dbPath);
    curl_global_init(CURL_GLOBAL_ALL);
    long before = StatusKb("VmRSS:");
    double cpu = CpuSeconds();
    auto start = SteadyClock::now();
    std::string body;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(easy);
    Json::Value root;
    {
        Json::Reader reader;
        if (!reader.parse(body, root)) std::fprintf(stderr, "floor: parse failed\n");
    }
    // The form templates of the activities it keeps, fetched and unpacked before the inserts.
    std::map<std::string, std::string> folders;
    std::string base = url.substr(0, url.find(kListPath));
    bench::FloorFilter filter(root["body"]["package"]);
    int fetched = 0;
    for (const Json::Value& a : root["body"]["package"]) {
        if (!filter.Stored(a) || a["deficitActivityId"].asInt() > 0) continue;
        for (const Json::Value& f : a["payloadFile"]) {
            if (f["fileType"].asString() != "1") continue;
            // The layout the module must make: a folder per activity, in it one per template.
            std::string folder = std::string(std::getenv("SKIFFLINE_SYSTEM_ROOT")) + "form/202701/" +
                                 std::to_string(fetched++) + "/template/";
            fs::create_directories(folder);
            std::string archive;
            std::string path = f["filePath"].asString();
            curl_easy_setopt(easy, CURLOPT_URL, (base + kDownloadPath + "?fileName=" + path).c_str());
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &archive);
            curl_easy_perform(easy);
            // The archive is kept beside what it holds, as the module keeps it.
            std::ofstream(folder + "template.zip", std::ios::binary)
                .write(archive.data(), static_cast<std::streamsize>(archive.size()));
            Unpack(archive, folder);
            folders[path] = folder;
        }
    }
    curl_easy_cleanup(easy);
    int rows = bench::InsertFloorRows(root, dbPath, folders);
    double seconds = Seconds(start);
    cpu = CpuSeconds() - cpu;
    long peak = StatusKb("VmHWM:");
    std::printf("%.6f %ld %ld %d %d %.6f\n", seconds, before, peak, rows, rows, cpu);
    return 0;
}

// ------------------------------------------------------------ parent

struct Run {
    double seconds = 0;
    double cpuSeconds = 0;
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
            cpu_set_t first;  // the first cores this program may use
            CPU_ZERO(&first);
            for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < g_cores; ++cpu) {
                if (!CPU_ISSET(cpu, &allowed)) continue;
                CPU_SET(cpu, &first);
                ++taken;
            }
            sched_setaffinity(0, sizeof first, &first);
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
    in >> run.seconds >> before >> peak >> run.stored >> run.announced >> run.cpuSeconds;
    run.peakMb = (peak - before) / 1024.0;
    fs::remove_all(data);
    return run;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string PrepareModule(const std::string& module, const char* from, const std::string& base) {
    fs::create_directories(module);
    fs::copy(from, module,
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
        std::string module = argc >= 5 ? argv[4] : std::getenv("SKIFFLINE_MODULE_DIR");
        if (std::strcmp(argv[2], "cycle") == 0) return ChildCycle(module, argv[3]);
        if (std::strcmp(argv[2], "floor") == 0) return ChildFloor(module, argv[3]);
        return 2;
    }
    int runs10k = argc > 1 ? std::atoi(argv[1]) : 9;
    int runs50k = argc > 2 ? std::atoi(argv[2]) : 5;
    g_cores = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    g_forms = !(argc > 4 && std::strcmp(argv[4], "noforms") == 0);
    g_allForms = argc > 4 && std::strcmp(argv[4], "allforms") == 0;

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
    const std::string archive = TemplateArchive();
    server.Get(kDownloadPath, [&](const httplib::Request&, httplib::Response& out) {
        out.set_content(archive, "application/zip");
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
    // Another build's module folder may be measured instead (a before/after comparison).
    const char* from = std::getenv("SKIFFLINE_BENCH_MODULE_DIR");
    std::string module = PrepareModule(root + "module/", from ? from : SKIFFLINE_BUILT_MODULE_DIR, base);
    setenv("SKIFFLINE_MODULE_DIR", module.c_str(), 1);
    const char* againstFrom = std::getenv("SKIFFLINE_BENCH_AGAINST");
    const std::string against = againstFrom ? PrepareModule(root + "against/", againstFrom, base) : "";

    std::printf(
        "whole cycle through the public header (dlopen; GetRemoteData to OnSyncFinished), beside its "
        "floor\n");
    std::printf("each child pinned to %d core%s%s; load average at start: %.1f\n", g_cores, g_cores > 1 ? "s" : "",
                g_allForms ? "; a form in every element but revocations and the repeat"
                : g_forms  ? ""
                           : "; no forms (their files sent as type \"0\")",
                LoadAverage());
    if (!against.empty()) std::printf("the floor's place is the cycle of %s\n", againstFrom);
    int index = 0;
    // 10 activities show what a cycle costs whatever its list.
    for (int count : {10, 10000, 50000}) {
        std::string taxpayer = "N" + std::to_string(count);
        const std::string& reply = replies[taxpayer];
        std::string url = base + kListPath + "?offset=0&nsrsbh=" + taxpayer;
        std::vector<double> cycles, floors, cyclePeaks, floorPeaks, pairs, cycleCpu, floorCpu;
        long long wire = 0;
        Run last;
        int runs = count <= 10000 ? runs10k : runs50k;
        if (runs <= 0) continue;
        for (int r = -1; r < runs; ++r) {  // r = -1: the warm-up pair
            wireBytes = 0;
            last = RunChild(self.c_str(), root, {"cycle", taxpayer}, index++);
            wire = wireBytes;
            Run floor = against.empty() ? RunChild(self.c_str(), root, {"floor", url}, index++)
                                        : RunChild(self.c_str(), root, {"cycle", taxpayer, against}, index++);
            if (r < 0) continue;
            cycles.push_back(last.seconds);
            cyclePeaks.push_back(last.peakMb);
            floors.push_back(floor.seconds);
            floorPeaks.push_back(floor.peakMb);
            pairs.push_back(floor.seconds > 0 ? last.seconds / floor.seconds : 0);
            cycleCpu.push_back(last.cpuSeconds);
            floorCpu.push_back(floor.cpuSeconds);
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
        // Beside the wall time, what the process itself computed: the rest is waiting (for the server).
        std::printf("  CPU time of all threads: cycle %.3f s, floor %.3f s\n", Median(cycleCpu), Median(floorCpu));
        std::printf("  peak memory: cycle +%.1f MB = %.2fx the reply; floor +%.1f MB = %.2fx\n",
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

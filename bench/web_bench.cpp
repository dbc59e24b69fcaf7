// Web service figures on loopback against the bench server (a forked child,
// so the client's memory is measured alone): download throughput of a 200 MB
// file through HttpDownLoadFile beside `curl -o`, the client's peak memory
// during that download, and 1,000 small requests with a new connection each
// beside one curl process that keeps its connection. The upload and the small
// requests on kept connections are rows of bench_speed. Prints figures; asserts nothing.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "BenchServer.h"
#include "config/ConfigData.h"
#include "platform/base/Text.h"
#include "shared/ShareInfo.h"
#include "web/WebService.h"

namespace fs = std::filesystem;

namespace {
// The session of the user the benchmark set as current.
UserSession BenchSession() {
    return CConfigData::GetInstance()->MakeSession(CShareInfo::GetInstance()->GetUserInfo(), L"");
}
}  // namespace

namespace {

using bench::kDownloadBytes;
using bench::kMiB;
constexpr int kSmallRequests = 1000;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long RssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

void BenchDownload(CWebService& web, const std::string& root, const std::string& url) {
    std::wstring target = Text::FromUtf8(root + "download.bin");
    long baseline = RssKiB();
    std::atomic<bool> running{true};
    std::atomic<long> peak{baseline};
    std::thread sampler([&] {
        while (running) {
            peak = std::max(peak.load(), RssKiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto start = Clock::now();
    bool ok = web.DownloadFile(BenchSession(), L"big", 0, target);
    double ours = Seconds(start);
    running = false;
    sampler.join();
    ok = ok && fs::file_size(root + "download.bin") == kDownloadBytes;
    std::printf("download 200 MB, HttpDownLoadFile: %s, %.2f s, %.0f MB/s\n", ok ? "ok" : "FAILED", ours,
                kDownloadBytes / kMiB / ours);
    std::printf("  client RSS: %.1f MB before, peak %.1f MB during (+%.1f MB)\n", baseline / 1024.0,
                peak / 1024.0, (peak - baseline) / 1024.0);
    std::string command = "curl -s -o '" + root + "curl.bin' '" + url + "'";
    start = Clock::now();
    int rc = std::system(command.c_str());
    double theirs = Seconds(start);
    if (rc == 0 && fs::file_size(root + "curl.bin") != kDownloadBytes) rc = -1;
    std::printf("download 200 MB, curl -o:          %s, %.2f s, %.0f MB/s\n", rc == 0 ? "ok" : "FAILED",
                theirs, kDownloadBytes / kMiB / theirs);
    fs::remove(root + "download.bin");
    fs::remove(root + "curl.bin");
}

// newConnections: every request asks the server to close, as if no connection were kept.
void BenchSmallRequests(CWebService& web, bool newConnections) {
    std::wstring reply;
    int failures = 0;
    auto start = Clock::now();
    for (int i = 0; i < kSmallRequests; ++i) {
        CWebService::CHttpClient client;
        client.AddParam(L"activityId", L"1", 0);
        if (newConnections) client.AddHeader(L"Connection", L"close");
        if (!web.HttpRequest(L"GET_HISTORY", client, 0, reply)) ++failures;
    }
    double seconds = Seconds(start);
    std::printf("1000 small HttpRequest calls%s: %d failed, mean %.0f us per request\n",
                newConnections ? " (a new connection each)" : " (connections reused)", failures,
                seconds * 1e6 / kSmallRequests);
}

// The same 1,000 requests from one curl process, which keeps its connection.
void BenchSmallCurl(const std::string& root, const std::string& url) {
    std::string list = root + "urls.txt";
    {
        std::ofstream out(list);
        for (int i = 0; i < kSmallRequests; ++i) out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    }
    auto start = Clock::now();
    int rc = std::system(("curl -s -K '" + list + "'").c_str());
    double seconds = Seconds(start);
    std::printf("1000 small requests from one curl process: %s, mean %.0f us per request\n",
                rc == 0 ? "ok" : "FAILED", seconds * 1e6 / kSmallRequests);
}

}  // namespace

int main() {
    std::string base;
    pid_t child = bench::StartServer(base);
    std::string root = bench::PrepareModule(base, "web_bench");
    CShareInfo::GetInstance()->SetUserInfo(L"bench", L"91330100MA27XYZ12K", L"", L"", L"", L"bench-token",
                                           L"k|1");
    CWebService web;
    BenchSmallRequests(web, true);
    std::string small =
        base + Text::ToUtf8(CConfigData::GetInstance()->GetWebApi(L"GET_HISTORY")) + "?activityId=1";
    BenchSmallCurl(root, small);
    BenchDownload(
        web, root,
        base + Text::ToUtf8(CConfigData::GetInstance()->GetWebApi(L"DOWNLOAD_FILE")) + "?fileName=big");
    bench::StopServer(child);
    fs::remove_all(root);
    return 0;
}

// Web service figures on loopback against one server (a forked child, so the
// client's memory is measured alone): download throughput of a 200 MB file
// through HttpDownLoadFile beside `curl -o`, the client's peak memory during
// that download, upload throughput of a 50 MB package, and the mean time of
// 1,000 small HttpRequest calls. Prints figures; asserts nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <thread>

#include "config/ConfigData.h"
#include "platform/Text.h"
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

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kDownloadBytes = 200 * kMiB;
constexpr size_t kUploadBytes = 50 * kMiB;
constexpr int kSmallRequests = 1000;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// One keep-alive connection of the bench server: a path with "download" gets
// the big body, a POST has its body read and dropped, anything else a small envelope.
void ServeConnection(int fd) {
    static const std::string block(kMiB, 'd');
    static const std::string small = R"({"head":{"code":"00000000","msg":"ok","time":""},"body":[]})";
    std::string buffer;
    char chunk[65536];
    for (;;) {
        size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
            if (got <= 0) return;
            buffer.append(chunk, static_cast<size_t>(got));
        }
        std::string head = buffer.substr(0, end);
        buffer.erase(0, end + 4);
        size_t length = 0;
        size_t at = head.find("Content-Length: ");
        if (at != std::string::npos) length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
        size_t drop = std::min(length, buffer.size());
        buffer.erase(0, drop);
        for (length -= drop; length > 0;) {
            ssize_t got = ::recv(fd, chunk, std::min(sizeof(chunk), length), 0);
            if (got <= 0) return;
            length -= static_cast<size_t>(got);
        }
        bool big = head.compare(0, 4, "GET ") == 0 &&
                   head.substr(0, head.find("\r\n")).find("download") != std::string::npos;
        size_t bodySize = big ? kDownloadBytes : small.size();
        bool close = head.find("\r\nConnection: close") != std::string::npos;
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                            std::to_string(bodySize) + (close ? "\r\nConnection: close" : "") + "\r\n\r\n";
        if (!big) reply += small;
        if (!SendAll(fd, reply.data(), reply.size())) return;
        for (size_t sent = 0; big && sent < kDownloadBytes; sent += block.size())
            if (!SendAll(fd, block.data(), block.size())) return;
        if (close) return;
    }
}

[[noreturn]] void RunServer(int listener) {
    for (;;) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        std::thread([fd] {
            ServeConnection(fd);
            ::close(fd);
        }).detach();
    }
}

int Listen(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::listen(fd, 64);
    port = ntohs(address.sin_port);
    return fd;
}

long RssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// A module folder copied from the built one, every server pointed at base.
std::string PrepareModule(const std::string& base) {
    std::string root =
        (fs::temp_directory_path() / ("web_bench_" + std::to_string(::getpid()))).string() + "/";
    fs::create_directories(root + "module");
    fs::copy(SKIFFLINE_BUILT_MODULE_DIR, root + "module",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    ::setenv("SKIFFLINE_MODULE_DIR", (root + "module/").c_str(), 1);
    ::setenv("SKIFFLINE_SYSTEM_ROOT", (root + "sys/").c_str(), 1);
    ::setenv("SKIFFLINE_LOG_DIR", (root + "log/").c_str(), 1);
    std::string xml = root + "module/channel/channel.xml";
    pugi::xml_document document;
    document.load_file(xml.c_str());
    for (const char* origin : {"taxBureau", "kestrel", "localTaxBureau"}) {
        document.child("root").child(origin).child("channelServer").attribute("addr").set_value(base.c_str());
        document.child("root").child(origin).child("fileServer").attribute("addr").set_value(base.c_str());
    }
    document.child("root").child("timeout").text().set(10000);
    document.save_file(xml.c_str());
    return root;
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

void BenchUpload(CWebService& web, const std::string& root) {
    {
        std::ofstream out(root + "package.bin", std::ios::binary);
        std::string block(kMiB, 'u');
        for (size_t i = 0; i < kUploadBytes / kMiB; ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    BaseLib::CList<CFileInfo> files;
    auto* file = new CFileInfo;
    file->storedName = L"package.bin";
    file->filePath = Text::FromUtf8(root).c_str();
    file->fileType = L"1";
    file->ruleId = 1;
    files.Add(file);
    std::wstring reply;
    auto start = Clock::now();
    bool ok = web.UploadFilePackage(BenchSession(), files, 1, L"R", 0, reply);
    double seconds = Seconds(start);
    std::printf("upload 50 MB package, HttpUploadFile: %s, %.2f s, %.0f MB/s\n", ok ? "ok" : "FAILED",
                seconds, kUploadBytes / kMiB / seconds);
    fs::remove(root + "package.bin");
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

// The same requests through the HTTP client alone: what the request core adds
// on top (channel.xml and proxy.ini read per request, log lines) shows beside it.
void BenchSmallClient(const std::string& url) {
    int failures = 0;
    auto start = Clock::now();
    for (int i = 0; i < kSmallRequests; ++i) {
        try {
            HttpLib::CHttpClientW client;
            std::unique_ptr<HttpLib::CHttpResponseW> reply(client.RequestGet(Text::FromUtf8(url), 0));
            char buffer[10240];
            while (reply->ReadContent(buffer, 10239)) {
            }
        } catch (const HttpLib::httpclientexceptionW&) {
            ++failures;
        }
    }
    double seconds = Seconds(start);
    std::printf("1000 small requests through CHttpClientT alone: %d failed, mean %.0f us per request\n",
                failures, seconds * 1e6 / kSmallRequests);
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
    int port = 0;
    int listener = Listen(port);
    pid_t child = ::fork();
    if (child == 0) RunServer(listener);
    ::close(listener);
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    std::string root = PrepareModule(base);
    CShareInfo::GetInstance()->SetUserInfo(L"bench", L"91330100MA27XYZ12K", L"", L"", L"", L"bench-token",
                                           L"k|1");
    CWebService web;
    BenchSmallRequests(web, true);
    BenchSmallRequests(web, false);
    std::string small =
        base + Text::ToUtf8(CConfigData::GetInstance()->GetWebApi(L"GET_HISTORY")) + "?activityId=1";
    BenchSmallClient(small);
    BenchSmallCurl(root, small);
    BenchDownload(
        web, root,
        base + Text::ToUtf8(CConfigData::GetInstance()->GetWebApi(L"DOWNLOAD_FILE")) + "?fileName=big");
    BenchUpload(web, root);
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    fs::remove_all(root);
    return 0;
}

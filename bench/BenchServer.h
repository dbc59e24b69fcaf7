// The loopback server of the web benchmarks, run in a forked child so the
// client's memory and threads are measured alone: keep-alive connections, a
// thread each; a GET whose path holds "download" gets a 200 MB body, a request
// body is read and dropped, anything else gets a small success envelope. Also
// the module folder the benchmarks point at it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <thread>

namespace bench {

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kDownloadBytes = 200 * kMiB;

inline bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

inline void ServeConnection(int fd) {
    static const std::string block(kMiB, 'd');
    static const std::string small = R"({"head":{"code":"00000000","msg":"ok","time":""},"body":[]})";
    std::string buffer;
    static thread_local char chunk[256 * 1024];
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
        for (const char* name : {"Content-Length: ", "content-length: "}) {
            size_t at = head.find(name);
            if (at != std::string::npos) length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
        }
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
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(bodySize) + (close ? "\r\nConnection: close" : "") + "\r\n\r\n";
        if (!big) reply += small;
        if (!SendAll(fd, reply.data(), reply.size())) return;
        for (size_t sent = 0; big && sent < kDownloadBytes; sent += block.size())
            if (!SendAll(fd, block.data(), block.size())) return;
        if (close) return;
    }
}

[[noreturn]] inline void RunServer(int listener) {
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

// Forks the server; base receives "http://127.0.0.1:port". Call before any thread starts.
inline pid_t StartServer(std::string& base) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::listen(fd, 64);
    pid_t child = ::fork();
    if (child == 0) RunServer(fd);
    ::close(fd);
    base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    return child;
}

inline void StopServer(pid_t child) {
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
}

// A module folder copied from the built one with every server pointed at
// base, and the system root and log folder beside it; returns the root ("/"-ended).
inline std::string PrepareModule(const std::string& base, const std::string& name) {
    namespace fs = std::filesystem;
    std::string root = (fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()))).string() + "/";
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

}  // namespace bench

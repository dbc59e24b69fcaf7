// Memory and time of text replies on loopback: a reply just under the text
// reply cap (64 MB by default) and a 1 GB reply over it, each read through
// HttpRequest in a process of its own, whose peak resident size is reported.
// Prints figures; asserts nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pugixml.hpp>
#include <string>

#include "config/ConfigData.h"
#include "web/WebService.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMiB = 1024 * 1024;

// send may accept fewer bytes than offered, so the loop advances by what was taken. MSG_NOSIGNAL
// turns a client that hangs up mid-reply into a false return instead of a SIGPIPE that would end
// the server process.
bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// Answers every connection with one 200 reply of size bytes of JSON-ish text.
[[noreturn]] void Serve(int listener, size_t size) {
    // One block is sent over and over, so a 1 GB reply never has to exist in the server's memory.
    static const std::string block(kMiB, 'x');
    for (;;) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        char request[65536];
        // The request is read once and not parsed: whatever path is asked for gets the same reply.
        // A connection that closes without sending gets none.
        if (::recv(fd, request, sizeof request, 0) > 0) {
            std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(size) + "\r\nConnection: close\r\n\r\n";
            bool ok = SendAll(fd, head.data(), head.size());
            for (size_t sent = 0; ok && sent < size; sent += block.size())
                ok = SendAll(fd, block.data(), std::min(block.size(), size - sent));
        }
        ::close(fd);
    }
}

// The port is left at 0, so the kernel picks a free one and getsockname reads it back. Listening
// starts before the fork, so a client that connects before the server child reaches accept waits
// in the backlog.
int Listen(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::listen(fd, 16);
    port = ntohs(address.sin_port);
    return fd;
}

// Works on a copy of the built module, so the address written into channel.xml never touches the
// build tree. The environment variables are set in the parent and inherited by the client fork, so
// this must run before that fork.
std::string PrepareModule(const std::string& base) {
    std::string root =
        (fs::temp_directory_path() / ("reply_memory_" + std::to_string(::getpid()))).string() + "/";
    fs::create_directories(root + "module");
    fs::copy(SKIFFLINE_BUILT_MODULE_DIR, root + "module",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    ::setenv("SKIFFLINE_MODULE_DIR", (root + "module/").c_str(), 1);
    ::setenv("SKIFFLINE_SYSTEM_ROOT", (root + "sys/").c_str(), 1);
    ::setenv("SKIFFLINE_LOG_DIR", (root + "log/").c_str(), 1);
    std::string xml = root + "module/channel/channel.xml";
    pugi::xml_document document;
    document.load_file(xml.c_str());
    document.child("root")
        .child("taxBureau")
        .child("channelServer")
        .attribute("addr")
        .set_value(base.c_str());
    document.save_file(xml.c_str());
    return root;
}

void Measure(size_t size) {
    std::fflush(stdout);  // nothing buffered may be printed again by a child
    int port = 0;
    int listener = Listen(port);
    pid_t server = ::fork();
    // Serve never returns, so the child cannot fall through into the parent's code. The parent
    // then closes its own copy of the listener.
    if (server == 0) Serve(listener, size);
    ::close(listener);
    std::string root = PrepareModule("http://127.0.0.1:" + std::to_string(port));
    pid_t client = ::fork();
    if (client == 0) {
        auto start = std::chrono::steady_clock::now();
        CWebService web;
        CWebService::CHttpClient http;
        std::wstring text;
        // Any failure prints as "refused", not just a reply over the cap.
        bool ok = web.HttpRequest(L"GET_HISTORY", http, 0, text);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("reply %6zu MB: %s (%zu characters) in %.2f s\n", size / kMiB, ok ? "read" : "refused",
                    text.size(), seconds);
        // _exit skips the stdio flush, so without this line the figures could be lost when stdout
        // is a pipe or file.
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    rusage usage{};
    ::wait4(client, &status, 0, &usage);
    // Linux gives ru_maxrss in kilobytes, so 61440 prints as 60 MB. The usage comes from wait4 on
    // the client alone, so the server's memory is not in it.
    std::printf("               peak resident size of the reading process %.0f MB\n",
                usage.ru_maxrss / 1024.0);
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    fs::remove_all(root);
}

}  // namespace

int main() {
    Measure(60 * kMiB);
    Measure(1024 * kMiB);
    return 0;
}

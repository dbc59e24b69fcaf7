#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "ToolOs.h"

namespace toolos {
namespace {

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

char** Utf8Argv(int, char** argv) { return argv; }

std::string ExecutableDir() {
    char self[PATH_MAX];
    // readlink adds no terminating zero, so the path is built from the returned length.
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return std::string();
    std::string path(self, static_cast<size_t>(length));
    // Keeps the last slash: "/opt/bin/tool" has it at index 8, so the first 9 characters,
    // "/opt/bin/", are returned.
    return path.substr(0, path.rfind('/') + 1);
}

std::string ModuleFileName() { return "libskiffline.so"; }

bool LocalTime(std::time_t t, std::tm& out) { return ::localtime_r(&t, &out) != nullptr; }

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

void DiscardStandardOutput() {
    if (!std::freopen("/dev/null", "w", stdout)) std::fclose(stdout);
}

int ProcessId() { return static_cast<int>(::getpid()); }

std::string ResolveProblem(const std::string& host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (found) freeaddrinfo(found);
    return code == 0 ? "" : gai_strerror(code);
}

// Tries the host's addresses in turn until one connects. Each gets the full timeoutMs, so three
// silent addresses at 2000 ms take about 6 seconds.
std::string ConnectProblem(const std::string& host, int port, int timeoutMs) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (code != 0) return gai_strerror(code);
    // Stays the answer when no socket could be made for any address.
    std::string problem = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        int s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s < 0) continue;
        // Without O_NONBLOCK, connect would wait for the system's own limit instead of timeoutMs.
        fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
        int result = connect(s, a->ai_addr, a->ai_addrlen);
        int error = result == 0 ? 0 : errno;
        if (error == EINPROGRESS) {
            // The socket turns writable when the attempt ends, whether it worked or not; SO_ERROR
            // then tells which.
            pollfd wait{s, POLLOUT, 0};
            int ready = poll(&wait, 1, timeoutMs);
            socklen_t length = sizeof error;
            if (ready <= 0)
                error = ETIMEDOUT;
            else
                getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
        }
        close(s);
        if (error == 0) {
            problem.clear();
            break;
        }
        // A later address overwrites this, so the last failure is the one reported.
        problem = error == ETIMEDOUT ? "no answer within " + std::to_string(timeoutMs) + " ms"
                                     : std::strerror(error);
    }
    freeaddrinfo(found);
    return problem;
}

void UseBinaryStandardStreams() {}

bool SetInputEcho(bool on) {
    termios mode{};
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &mode) != 0) return false;
    if (on)
        mode.c_lflag |= ECHO;
    else
        mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also drops typed input that was not read yet, so keys pressed before the switch do
    // not end up in the answer.
    return ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode) == 0;
}

std::string GetEnv(const char* name) {
    const char* value = ::getenv(name);
    return value ? value : "";
}

void SetEnv(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

std::string DefaultSystemRoot() {
    std::string home = GetEnv("HOME");
    if (home.empty()) return "/";
    return home.back() == '/' ? home : home + "/";
}

std::string MakeTempDir(const std::string& prefix) {
    // mkdtemp replaces the six X in place, so pattern holds the real name afterwards.
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

void BlockStopSignals() {
    // Threads inherit the mask of the thread that starts them. A blocked signal stays pending, so
    // one that arrives before the wait is not lost.
    sigset_t signals = StopSignals();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void WaitForStopSignal() {
    sigset_t signals = StopSignals();
    int signal = 0;
    ::sigwait(&signals, &signal);
}

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer's check at exit walks the dynamic TLS it recorded for each
// thread, also that of the libraries dlclose unloaded; now and then it meets
// a stale entry there and the checker itself crashes ("Tracer caught signal
// 11", no report before it). The address-sanitizer build keeps the module
// mapped, so what it recorded stays valid; the other builds unload it.
constexpr int kKeepMapped = RTLD_NODELETE;
#else
constexpr int kKeepMapped = 0;
#endif

void* OpenLibrary(const std::string& path, std::string& error) {
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | kKeepMapped);
    if (!library) {
        const char* reason = ::dlerror();
        error = reason ? reason : "unknown reason";
    }
    return library;
}

void* LibrarySymbol(void* library, const char* name) { return ::dlsym(library, name); }

void CloseLibrary(void* library) { ::dlclose(library); }

}  // namespace toolos

namespace toolos {

long long FreeBytes(const std::string& path) {
    struct statvfs disk {};
    if (::statvfs(path.c_str(), &disk) != 0) return -1;
    return static_cast<long long>(disk.f_bavail) * static_cast<long long>(disk.f_frsize);
}

std::string ModuleVersion(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string mark = "@(#)Skiffline module ";
    size_t at = bytes.find(mark);
    if (at == std::string::npos) return "";
    at += mark.size();
    return bytes.substr(at, bytes.find('\0', at) - at);
}

}  // namespace toolos

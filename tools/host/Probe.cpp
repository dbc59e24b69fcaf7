#include "Probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace host {

bool ParseEndpoint(const std::string& url, Endpoint& e) {
    size_t colon = url.find("://");
    if (colon == std::string::npos) return false;
    e.scheme = url.substr(0, colon);
    if (e.scheme != "http" && e.scheme != "https") return false;
    size_t start = colon + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t portAt = authority.rfind(':');
    e.port = e.scheme == "https" ? 443 : 80;
    if (portAt != std::string::npos) {
        e.port = std::atoi(authority.c_str() + portAt + 1);
        authority.resize(portAt);
    }
    e.host = authority;
    return !e.host.empty() && e.port > 0 && e.port < 65536;
}

std::string ResolveProblem(const std::string& host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (found) freeaddrinfo(found);
    return code == 0 ? "" : gai_strerror(code);
}

std::string ConnectProblem(const Endpoint& e, int timeoutMs) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string port = std::to_string(e.port);
    int code = getaddrinfo(e.host.c_str(), port.c_str(), &hints, &found);
    if (code != 0) return gai_strerror(code);
    std::string problem = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        int s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s < 0) continue;
        fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
        int result = connect(s, a->ai_addr, a->ai_addrlen);
        int error = result == 0 ? 0 : errno;
        if (error == EINPROGRESS) {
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
        problem = error == ETIMEDOUT ? "no answer within " + std::to_string(timeoutMs) + " ms"
                                     : std::strerror(error);
    }
    freeaddrinfo(found);
    return problem;
}

std::string WritableProblem(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return "cannot create it: " + ec.message();
    std::string probe =
        folder + (folder.back() == '/' ? "" : "/") + ".skiffline-doctor-" + std::to_string(getpid());
    {
        std::ofstream out(probe);
        if (!(out << "probe")) return std::string("cannot write in it: ") + std::strerror(errno);
    }
    std::filesystem::remove(probe, ec);
    return "";
}

bool IsTerminal(int fd) { return isatty(fd) != 0; }

void DiscardStandardOutput() {
    if (!std::freopen("/dev/null", "w", stdout)) std::fclose(stdout);
}

}  // namespace host

#include "RawServer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace reliability {

RawServer::RawServer(Responder responder) : m_responder(std::move(responder)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listen, 16) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("raw server: no loopback port");
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
}

RawServer::~RawServer() {
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
}

bool RawServer::Send(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size() && !m_stop) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return sent == bytes.size();
}

std::vector<std::string> RawServer::Heads() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_heads;
}

void RawServer::Serve() {
    while (!m_stop) {
        pollfd ready{m_listen, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && !m_stop) {
            pollfd in{fd, POLLIN, 0};
            if (::poll(&in, 1, 50) <= 0) continue;
            ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0) break;
            head.append(buffer, static_cast<size_t>(n));
        }
        bool close = true;
        if (head.find("\r\n\r\n") != std::string::npos) {
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_heads.push_back(head);
            }
            close = m_responder(head, *this, fd);
        }
        if (!close) {
            linger reset{1, 0};  // closing now sends a reset
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        }
        ::close(fd);
    }
}

std::string PathOf(const std::string& head) {
    size_t start = head.find(' ');
    if (start == std::string::npos) return std::string();
    size_t end = head.find_first_of(" ?", start + 1);
    return head.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

std::string HttpReply(int status, const std::string& body, const std::string& extraHeaders) {
    return "HTTP/1.1 " + std::to_string(status) +
           " Reply\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

}  // namespace reliability

/*
 * One background thread serves connections in turn: Serve accepts a client, gathers bytes until
 * the blank line that ends the headers, records that head and lets the responder write its answer
 * through Send. The responder's result then picks a plain close or a reset. The loops poll m_stop,
 * with waits of 50 ms, so the destructor can end them without help from a client. The test thread
 * reads the recorded heads while the server thread adds to them, hence the mutex and the copy in
 * Heads.
 */
#include "RawServer.h"

#include <stdexcept>

#include "LoopbackSocket.h"

namespace reliability {

using namespace testing_support;

RawServer::RawServer(Responder responder) : m_responder(std::move(responder)) {
    m_listen = ListenOn(kLoopback, 0, 16, m_port);
    if (m_listen < 0) throw std::runtime_error("raw server: no loopback port");
    m_thread = std::thread([this] { Serve(); });
}

RawServer::~RawServer() {
    // The thread uses the listening socket until it is joined, so the socket is closed last.
    m_stop = true;
    m_thread.join();
    CloseSocket(m_listen);
}

bool RawServer::Send(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size() && !m_stop) {
        // One call may take part of the bytes; the loop goes on from there.
        long n = SendSome(fd, bytes.data() + sent, bytes.size() - sent);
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
        if (WaitReadable(m_listen, 50) <= 0) continue;
        int fd = AcceptFrom(m_listen);
        if (fd < 0) continue;
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && !m_stop) {
            if (WaitReadable(fd, 50) <= 0) continue;
            long n = RecvSome(fd, buffer, sizeof(buffer));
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
        if (!close) ResetOnClose(fd);
        CloseSocket(fd);
    }
}

std::string PathOf(const std::string& head) {
    size_t start = head.find(' ');
    if (start == std::string::npos) return std::string();
    // "GET /list?offset=3 HTTP/1.1" gives "/list": the path ends at the query or at the next
    // space.
    size_t end = head.find_first_of(" ?", start + 1);
    return head.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

std::string HttpReply(int status, const std::string& body, const std::string& extraHeaders) {
    return "HTTP/1.1 " + std::to_string(status) +
           " Reply\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

}  // namespace reliability

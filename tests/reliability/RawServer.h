// A loopback server that writes whatever bytes its test gives it: the faults
// no well-behaved HTTP server can produce (resets, cut bodies, broken status
// lines, endless drips). One connection at a time; each request is read up to
// the end of its headers and answered by the responder, then the connection
// is closed (with a reset when the responder asks for one).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace reliability {

class RawServer {
public:
    // The request's head (request line and headers); returns false for a reset instead of a close.
    using Responder = std::function<bool(const std::string& head, RawServer& server, int fd)>;

    explicit RawServer(Responder responder);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int Port() const { return m_port; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    bool Stopping() const { return m_stop; }
    // Writes all of it; false once the peer is gone or the server stops.
    bool Send(int fd, const std::string& bytes);
    std::vector<std::string> Heads() const;

private:
    void Serve();

    Responder m_responder;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_heads;
    std::thread m_thread;
};

// The path of a request head ("/tax/channel/..." without the query).
std::string PathOf(const std::string& head);
// A whole HTTP/1.1 reply with a length and "Connection: close".
std::string HttpReply(int status, const std::string& body, const std::string& extraHeaders = "");

}  // namespace reliability

// A channel server for tests: a small HTTP/1.1 server (keep-alive, one thread
// per connection) on 127.0.0.1 and a free port. It records every request whole (method, path, query and form
// fields in the order sent, headers, multipart parts with names, file names and bytes, and the peer) and
// answers each path as the test told it, by default with a success envelope. Started by the constructor,
// stopped by the destructor.
#pragma once

#include <strings.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace webtest {

struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const {
        return ::strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};
using Headers = std::multimap<std::string, std::string, NoCase>;

using Fields = std::vector<std::pair<std::string, std::string>>;

struct RecordedPart {
    std::string name;
    std::string filename;
    std::string content;
};

struct RecordedRequest {
    std::string method;
    std::string path;
    Fields query;  // decoded, in order
    Fields form;   // decoded x-www-form-urlencoded body, in order
    std::vector<RecordedPart> parts;
    Headers headers;
    std::string body;  // raw
    std::string remoteAddr;
    int remotePort = 0;

    bool HasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
    std::string Header(const std::string& name) const;
};

struct Reply {
    int status = 200;
    std::string body = R"({"head":{"code":"00000000","msg":"ok","time":"2024-03-01 08:00:00"},"body":{}})";
    std::string contentType = "application/json";
    int delayMs = 0;        // before answering
    std::string location;   // a Location header
    std::string retryAfter; // a Retry-After header
    int64_t cutAfter = -1;  // announce the whole body but close after this many bytes
    int dripEveryMs = 0;    // send the body one byte at a time, this far apart
    std::string contentEncoding;  // sent as Content-Encoding; the body is given already encoded
};

class RecordingServer {
public:
    RecordingServer();
    ~RecordingServer();
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    int port() const { return m_port; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    void Answer(const std::string& path, Reply reply);
    std::vector<RecordedRequest> Requests() const;
    size_t Count() const;
    RecordedRequest Last() const;  // empty record when none came

private:
    void AcceptLoop();
    void Serve(int fd, const std::string& peerAddress, int peerPort);
    // False when the connection is to be closed.
    bool Respond(int fd, const RecordedRequest& request, bool keepAlive);
    // Sends the body a byte at a time until it ends or the server stops.
    bool Drip(int fd, const std::string& body, int everyMs);

    int m_listen = -1;
    int m_port = 0;
    std::thread m_acceptor;
    std::vector<std::thread> m_connections;  // under m_mutex
    std::set<int> m_open;                    // sockets of live connections, under m_mutex
    mutable std::mutex m_mutex;
    std::condition_variable m_stopping;
    bool m_stopped = false;
    std::map<std::string, Reply> m_replies;
    std::vector<RecordedRequest> m_requests;
};

// Fields of a query or form body, percent-decoded, in order.
Fields DecodeFields(const std::string& text);
// A socket bound to a free port on 127.0.0.1 and listening with the backlog
// (0: bound only); the port is written to port. -1 on failure.
int ListenOnLoopback(int backlog, int& port);
// A port on 127.0.0.1 that nothing listens on (it was free a moment ago), for
// a program to listen on.
int FreePort();

// A port on 127.0.0.1 held bound without listening while the object lives: a
// connection to it is refused, and no server of a test running beside can take it.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>".
    std::string Url() const;

private:
    int m_port = 0;
    int m_fd = -1;
};
// Polls until something accepts on 127.0.0.1:port, up to the deadline.
bool WaitForPort(int port, int timeoutMs);

}  // namespace webtest

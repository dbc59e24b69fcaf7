#include "RecordingServer.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "LoopbackSocket.h"
#include "TestOs.h"

namespace webtest {

using namespace testing_support;

namespace {

// Bounds the wait for the blank line that ends a head. Once this much is buffered without one,
// Serve gives up the connection. Bodies are not held to it.
constexpr size_t kMaxHead = 64 * 1024;

// Requests of these tests go to loopback only: a proxy of the machine's
// environment (which the client honours by default) must not take them.
const bool kNoEnvironmentProxies = [] {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        SetEnvVar(name, nullptr);
    // The value itself carries nothing. It gives the lambda a place to run during static
    // initialization, ahead of the test bodies.
    return true;
}();

// Turns + into a space and %XX into its byte, so "a%2Bb+c" gives "a+b c". A % without two hex
// digits after it is kept as it stands, so "100%" is unchanged.
std::string PercentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Loops because one send may take only part of the data. False means the connection failed,
// possibly after some of the bytes had gone out.
bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        long sent = SendSome(fd, data, size);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// Reads until the buffer holds at least want bytes; false when the peer is gone.
bool Fill(int fd, std::string& buffer, size_t want) {
    char chunk[65536];
    while (buffer.size() < want) {
        // Takes whatever has arrived, so the buffer may end up with more than want. The surplus
        // belongs to what follows, and callers must therefore erase only the bytes they used.
        long got = RecvSome(fd, chunk, sizeof(chunk));
        if (got <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(got));
    }
    return true;
}

// A parameter of a part header, e.g. name="x".
std::string HeaderParam(const std::string& header, const std::string& key) {
    size_t at = 0;
    while ((at = header.find(key + "=\"", at)) != std::string::npos) {
        // The key must start the text or follow a space or semicolon. Otherwise a search for name
        // would stop inside filename="a.txt" and return the file's name.
        if (at == 0 || header[at - 1] == ' ' || header[at - 1] == ';') {
            size_t start = at + key.size() + 2;
            size_t end = header.find('"', start);
            return header.substr(start, end - start);
        }
        at += key.size();
    }
    return {};
}

// Walks from delimiter to delimiter and collects a part for each. It stops at the closing
// delimiter or at the first incomplete part, and returns the parts gathered so far.
std::vector<RecordedPart> ParseMultipart(const std::string& contentType, const std::string& body) {
    std::vector<RecordedPart> parts;
    size_t at = contentType.find("boundary=");
    if (at == std::string::npos) return parts;
    // The 9 skips "boundary=". For a boundary X the parts are separated by "--X" and the list ends
    // with "--X--", which the check for two more dashes below detects.
    std::string delimiter = "--" + contentType.substr(at + 9);
    size_t pos = body.find(delimiter);
    while (pos != std::string::npos) {
        pos += delimiter.size();
        if (body.compare(pos, 2, "--") == 0) break;
        size_t headEnd = body.find("\r\n\r\n", pos);
        if (headEnd == std::string::npos) break;
        std::string head = body.substr(pos, headEnd - pos);
        // The line break before a delimiter belongs to the delimiter, so it is searched for
        // together with it and stays out of the content. Starting right after the blank line lets
        // an empty part be found too.
        size_t next = body.find("\r\n" + delimiter, headEnd + 4);
        if (next == std::string::npos) break;
        parts.push_back({HeaderParam(head, "name"), HeaderParam(head, "filename"),
                         body.substr(headEnd + 4, next - headEnd - 4)});
        // Skips only the line break, so that pos is on the delimiter again, as the top of the loop
        // expects.
        pos = next + 2;
    }
    return parts;
}

// Request line and headers; false on a malformed head.
bool ParseHead(const std::string& head, RecordedRequest& request, std::string& version) {
    size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    size_t first = line.find(' ');
    // The target is what lies between the first and the last space. In "GET /a?b=1 HTTP/1.1" these
    // are at 3 and 10, which gives "/a?b=1". A line with a single space has no version and is
    // refused.
    size_t second = line.rfind(' ');
    if (first == std::string::npos || second == first) return false;
    request.method = line.substr(0, first);
    std::string target = line.substr(first + 1, second - first - 1);
    version = line.substr(second + 1);
    if (target.compare(0, 7, "http://") == 0) {  // absolute form, as a proxy may send it
        size_t slash = target.find('/', 7);
        target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    size_t mark = target.find('?');
    // The path is kept as sent, still percent-encoded and without the query. Answer must be given
    // the same form, since Respond looks replies up by this string.
    request.path = target.substr(0, mark);
    if (mark != std::string::npos) request.query = DecodeFields(target.substr(mark + 1));
    size_t pos = lineEnd + 2;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        // The caller cuts the head before its blank line, so the last header has no line break of
        // its own and ends with the text.
        if (end == std::string::npos) end = head.size();
        std::string header = head.substr(pos, end - pos);
        size_t colon = header.find(':');
        if (colon != std::string::npos) {
            size_t valueStart = header.find_first_not_of(' ', colon + 1);
            // A multimap keeps repeated headers as separate entries. Spaces before the value are
            // dropped, and a line without a colon is skipped.
            request.headers.emplace(header.substr(0, colon),
                                    valueStart == std::string::npos ? "" : header.substr(valueStart));
        }
        pos = end + 2;
    }
    return true;
}

// A status that is not listed still gets a phrase, so 503 goes out as "HTTP/1.1 503 Status".
const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

// An absent header and an empty one both give an empty string; HasHeader tells them apart. Names
// match without regard to case.
std::string RecordedRequest::Header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

// Splits before decoding, so an encoded & or = inside a value does not separate anything. Only the
// first = of a pair counts: "k=a=b" gives k with "a=b". Empty text gives no fields, while "a=1&"
// gives a second, empty field, because the loop also runs with start at the very end.
Fields DecodeFields(const std::string& text) {
    Fields fields;
    size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        std::string pair = text.substr(start, end - start);
        size_t equals = pair.find('=');
        if (equals == std::string::npos)
            fields.emplace_back(PercentDecode(pair), "");
        else
            fields.emplace_back(PercentDecode(pair.substr(0, equals)),
                                PercentDecode(pair.substr(equals + 1)));
        start = end + 1;
    }
    return fields;
}

RecordingServer::RecordingServer() {
    // The socket and port must be set before the thread starts, because AcceptLoop reads m_listen
    // without a lock. A client that connects before the first accept waits in the backlog.
    m_listen = ListenOnLoopback(128, m_port);
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

RecordingServer::~RecordingServer() {
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopped = true;
        // Sockets are shut down here but not closed. Each Serve thread still uses its descriptor
        // and closes it itself.
        for (int fd : m_open) ShutdownSocket(fd);
    }
    m_stopping.notify_all();
    ShutdownSocket(m_listen);
    // Joining before the close keeps AcceptLoop from calling accept on a descriptor number the
    // system may have given out again. After the join no connection thread can be added.
    if (m_acceptor.joinable()) m_acceptor.join();
    CloseSocket(m_listen);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The threads are moved out so they can be joined without the mutex. Serve takes it before
        // it ends, so a join with the mutex held would deadlock.
        connections.swap(m_connections);
    }
    for (auto& connection : connections) connection.join();
}

void RecordingServer::AcceptLoop() {
    for (;;) {
        std::string address;
        int port = 0;
        int fd = AcceptFrom(m_listen, &address, &port);
        if (fd < 0) return;
        std::lock_guard<std::mutex> guard(m_mutex);
        // Checked under the same lock that adds the socket. A connection accepted during the stop
        // is therefore either already in m_open when the destructor shuts those down, or is closed
        // here.
        if (m_stopped) {
            CloseSocket(fd);
            return;
        }
        SetNoDelay(fd);
        m_open.insert(fd);
        m_connections.emplace_back([this, fd, host = address, port] { Serve(fd, host, port); });
    }
}

// Handles one request per turn, with the buffer kept across turns because it may already hold the
// start of the next request. Every way out of the loop leads to the cleanup at the end.
void RecordingServer::Serve(int fd, const std::string& peerAddress, int peerPort) {
    std::string buffer;
    for (bool open = true; open;) {
        size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos && buffer.size() < kMaxHead) {
            // Asking for one byte more than is buffered means waiting for any new data.
            if (!Fill(fd, buffer, buffer.size() + 1)) {
                open = false;
                break;
            }
        }
        if (!open || headEnd == std::string::npos) break;
        RecordedRequest request;
        std::string version;
        if (!ParseHead(buffer.substr(0, headEnd), request, version)) break;
        buffer.erase(0, headEnd + 4);
        request.remoteAddr = peerAddress;
        request.remotePort = peerPort;
        // Must precede the read of the body, since a client that sent this header may hold the
        // body back until it gets the interim reply. The 25 is the length of that text.
        if (request.Header("Expect") == "100-continue") SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n", 25);
        // A missing header converts to 0, so the request gets an empty body without waiting.
        size_t length = static_cast<size_t>(std::atoll(request.Header("Content-Length").c_str()));
        if (!Fill(fd, buffer, length)) break;
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);
        std::string type = request.Header("Content-Type");
        if (type.compare(0, 19, "multipart/form-data") == 0)
            request.parts = ParseMultipart(type, request.body);
        else if (request.method == "POST")
            request.form = DecodeFields(request.body);
        bool keepAlive =
            version == "HTTP/1.1" && ::strcasecmp(request.Header("Connection").c_str(), "close") != 0;
        {
            // Recorded before the reply is sent, so a test that has its reply also finds the
            // request.
            std::lock_guard<std::mutex> guard(m_mutex);
            m_requests.push_back(request);
        }
        open = Respond(fd, request, keepAlive) && keepAlive;
    }
    // Removal and close happen under one lock. Otherwise the destructor could shut down a number
    // that was closed here and reused elsewhere.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_open.erase(fd);
    CloseSocket(fd);
}

bool RecordingServer::Respond(int fd, const RecordedRequest& request, bool keepAlive) {
    Reply reply;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The reply is copied under the lock, so Answer may replace it while this one is being
        // sent. A path with no entry gets the default Reply.
        auto found = m_replies.find(request.path);
        if (found != m_replies.end()) reply = found->second;
        // The wait releases the mutex, so a delayed reply does not hold up other connections, and
        // a stop ends it early.
        if (reply.delayMs > 0)
            m_stopping.wait_for(lock, std::chrono::milliseconds(reply.delayMs), [this] { return m_stopped; });
        if (m_stopped) return false;
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) +
                       "\r\nContent-Type: " + reply.contentType +
                       "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (!reply.location.empty()) head += "Location: " + reply.location + "\r\n";
    if (!reply.retryAfter.empty()) head += "Retry-After: " + reply.retryAfter + "\r\n";
    if (!reply.contentEncoding.empty()) head += "Content-Encoding: " + reply.contentEncoding + "\r\n";
    if (!keepAlive) head += "Connection: close\r\n";
    head += "\r\n";
    // With a body of 10 bytes and cutAfter 4, the head announces 10, 4 are sent and the connection
    // closes. A negative value sends everything, and one beyond the body is capped below.
    size_t bodyBytes = reply.cutAfter < 0 ? reply.body.size() : static_cast<size_t>(reply.cutAfter);
    if (!SendAll(fd, head.data(), head.size())) return false;
    // The reply to HEAD announces the body's length but carries none of its bytes.
    if (request.method == "HEAD") return reply.cutAfter < 0;
    bodyBytes = std::min(bodyBytes, reply.body.size());
    if (reply.dripEveryMs > 0)
        return Drip(fd, reply.body.substr(0, bodyBytes), reply.dripEveryMs) && reply.cutAfter < 0;
    if (!SendAll(fd, reply.body.data(), bodyBytes)) return false;
    return reply.cutAfter < 0;  // a cut reply ends the connection
}

// Pauses after each byte, the last included, so 5 bytes at 20 ms take at least about 100 ms. The
// mutex is held around the wait, not the send.
bool RecordingServer::Drip(int fd, const std::string& body, int everyMs) {
    for (char c : body) {
        if (!SendAll(fd, &c, 1)) return false;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_stopping.wait_for(lock, std::chrono::milliseconds(everyMs), [this] { return m_stopped; }))
            return false;
    }
    return true;
}

void RecordingServer::Answer(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_replies[path] = std::move(reply);
}

std::vector<RecordedRequest> RecordingServer::Requests() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_requests;
}

size_t RecordingServer::Count() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_requests.size();
}

RecordedRequest RecordingServer::Last() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_requests.empty() ? RecordedRequest() : m_requests.back();
}

int ListenOnLoopback(int backlog, int& port) {
    return ListenOn(kLoopback, 0, backlog, port);
}

// Binds without listening to learn a free port, then releases it. Nothing reserves the port
// afterwards.
int FreePort() {
    int port = 0;
    int fd = ListenOnLoopback(0, port);
    if (fd >= 0) CloseSocket(fd);
    return port;
}

ClosedPort::ClosedPort() : m_fd(ListenOnLoopback(0, m_port)) {}

ClosedPort::~ClosedPort() {
    if (m_fd >= 0) CloseSocket(m_fd);
}

std::string ClosedPort::Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

// Each try is a real connection that is closed at once; a RecordingServer accepts it but records
// nothing, as no head arrives. With a timeout of 0 no try is made.
bool WaitForPort(int port, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ConnectTo(kLoopback, port);
        if (fd >= 0) {
            CloseSocket(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace webtest

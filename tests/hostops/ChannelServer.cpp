/*
 * Runs a real HTTP server on a loopback port inside the test process, records each request and
 * answers it with the handler the test has set. The library's callback turns a request into the
 * plain Request form, and Serve stores it and asks the handler for the reply. One mutex guards the
 * handler and the recorded requests, which the test and the server's threads share.
 */
#include "ChannelServer.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace {

std::string Lower(std::string text) {
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 can have.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A missing key gives an empty text, so callers cannot tell it from a key with an empty value.
std::string Lookup(const std::multimap<std::string, std::string>& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
}

ChannelServer::Request Record(const httplib::Request& in) {
    ChannelServer::Request request;
    request.method = in.method;
    request.path = in.path;
    for (const auto& param : in.params) request.fields.emplace(param.first, param.second);
    // Names are stored in lower case and Header lowers its argument, so "Content-Type" and
    // "content-type" find the same value.
    for (const auto& header : in.headers) request.headers.emplace(Lower(header.first), header.second);
    for (const auto& file : in.files) {
        // A multipart part without a file name is an ordinary form value and joins the fields; one
        // with a name is kept as a file.
        if (file.second.filename.empty())
            request.fields.emplace(file.second.name, file.second.content);
        else
            request.files.push_back({file.second.name, file.second.filename, file.second.content});
    }
    return request;
}

}  // namespace

std::string ChannelServer::Request::Field(const std::string& name) const { return Lookup(fields, name); }
std::string ChannelServer::Request::Header(const std::string& name) const {
    return Lookup(headers, Lower(name));
}

ChannelServer::ChannelServer() : m_server(new httplib::Server()) {
    // One request per connection, so stopping never waits on a kept-alive client.
    m_server->set_keep_alive_max_count(1);
    auto serve = [this](const httplib::Request& in, httplib::Response& out) {
        std::string body;
        // Stays in force when no handler is set, since Serve then returns without touching status
        // or body.
        int status = 404;
        Serve(Record(in), body, status);
        out.status = status;
        out.set_content(body, "application/octet-stream");
    };
    m_server->Get(".*", serve);
    m_server->Post(".*", serve);
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("channel server: no loopback port");
    // The port is already bound, so the thread only has to accept. The constructor waits until the
    // server runs, so a test can connect as soon as it has the object.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ChannelServer::~ChannelServer() {
    // Has to come before the join: the thread stays in its listen call until the server is
    // stopped.
    m_server->stop();
    m_thread.join();
}

void ChannelServer::Answer(Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

void ChannelServer::AnswerAll(const std::string& body) {
    Answer([body](const Request&) { return Reply{200, body}; });
}

std::vector<ChannelServer::Request> ChannelServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy made under the lock, so the caller can go through it while more requests
    // arrive.
    return m_requests;
}

void ChannelServer::Serve(const Request& request, std::string& body, int& status) {
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded before the handler runs, so requests that get the default 404 are listed as
        // well.
        m_requests.push_back(request);
        // Copied so that it can run after the lock is released. A handler may then call Requests
        // or Answer without deadlock, and a slow one does not hold up other requests.
        handler = m_handler;
    }
    if (!handler) return;
    Reply reply = handler(request);
    status = reply.status;
    body = reply.body;
}

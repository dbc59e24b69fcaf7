/*
 * Serves GET requests on a thread of its own. The constructor returns only once the server is
 * running, so Address() can be used at once; the destructor stops the server before it joins the
 * thread, as the join would otherwise never end.
 */
#include "FileServer.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

FileServer::FileServer(Handler handler) : m_handler(std::move(handler)), m_server(new httplib::Server()) {
    m_server->set_keep_alive_max_count(1);
    m_server->Get(".*", [this](const httplib::Request& in, httplib::Response& out) {
        ++m_requests;
        Request request;
        request.path = in.path;
        // If a parameter is repeated, the last value wins.
        for (const auto& param : in.params) request.query[param.first] = param.second;
        std::string body;
        out.status = m_handler(request, body);
        out.set_content(body, "application/octet-stream");
    });
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("file server: no loopback port");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only ends a server that already runs.
    while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FileServer::~FileServer() {
    m_server->stop();
    m_thread.join();
}

// A file server for store tests on 127.0.0.1 and a free port. Each GET is
// answered by the handler with a status and a body. Started by the
// constructor, stopped by the destructor.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

class FileServer {
public:
    struct Request {
        std::string path;
        std::map<std::string, std::string> query;  // decoded
    };
    using Handler = std::function<int(const Request&, std::string& body)>;  // returns the status

    explicit FileServer(Handler handler);
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    std::string Address() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int Requests() const { return m_requests; }

private:
    Handler m_handler;
    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

// A channel and file server for host-operation tests on 127.0.0.1 and a free
// port: every GET and POST is recorded (path, query or form fields,
// headers, multipart parts) and answered by the test's handler (404 until
// one is set). Started by the constructor, stopped by the destructor.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

class ChannelServer {
public:
    struct Part {
        std::string name;
        std::string filename;
        std::string content;
    };
    struct Request {
        std::string method;
        std::string path;
        std::multimap<std::string, std::string> fields;    // query, form or multipart text fields
        std::multimap<std::string, std::string> headers;   // names in lower case
        std::vector<Part> files;                           // multipart parts that carry a file name
        std::string Field(const std::string& name) const;  // "" when absent
        std::string Header(const std::string& name) const;
    };
    struct Reply {
        int status = 404;
        std::string body;
    };
    using Handler = std::function<Reply(const Request&)>;

    ChannelServer();
    ~ChannelServer();
    ChannelServer(const ChannelServer&) = delete;
    ChannelServer& operator=(const ChannelServer&) = delete;

    void Answer(Handler handler);
    // Answers every request with status 200 and the body.
    void AnswerAll(const std::string& body);
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::vector<Request> Requests() const;

private:
    void Serve(const Request& request, std::string& body, int& status);

    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
    mutable std::mutex m_mutex;
    Handler m_handler;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

// One line per request on standard output: time, method, path, the origin and
// API id the path stands for, masked credentials, what was asked and what was
// answered, injected faults and the time taken. Thread-safe.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace sim {

struct LogEntry {
    std::string method;
    std::string path;
    std::string api;     // API id, or "?" for an unknown path
    int origin = -1;     // -1 when the path names none
    std::string auth;    // masked
    std::string detail;  // what the route did
    int status = 0;
    std::string fault;
    double milliseconds = 0;
};

class RequestLog {
public:
    explicit RequestLog(FILE* out = stdout) : m_out(out) {}
    void Write(const LogEntry& entry);

private:
    FILE* m_out;
    std::mutex m_mutex;
};

}  // namespace sim

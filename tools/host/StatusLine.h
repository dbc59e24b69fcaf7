// A live status line on standard error while a cycle or a transfer runs:
// elapsed time and what the describe function reports, redrawn ten times a
// second, erased when stopped. Nothing is drawn when standard error is not a
// terminal, so pipes and logs stay clean.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace host {

class StatusLine {
public:
    explicit StatusLine(std::function<std::string()> describe);
    ~StatusLine() { Stop(); }
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    void Stop();
    double ElapsedSeconds() const;
    // No line is drawn from now on (--quiet).
    static void Silence() { s_silenced = true; }

private:
    std::function<std::string()> m_describe;
    std::chrono::steady_clock::time_point m_start;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    static inline std::atomic<bool> s_silenced{false};
};

}  // namespace host

/*
 * Polls the log every 200 milliseconds on its own thread and prints what lies beyond m_shown, the
 * count of lines already printed.
 */
#include "LogFollower.h"

#include <chrono>
#include <cstdio>

namespace host {

LogFollower::LogFollower(const ModuleLog& log, bool enabled) : m_log(log) {
    if (!enabled) return;
    m_running = true;
    m_thread = std::thread([this] {
        while (m_running) {
            Show();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
}

LogFollower::~LogFollower() {
    if (!m_thread.joinable()) return;
    m_running = false;
    // After the join m_shown belongs to this thread alone, so the last Show needs no lock.
    m_thread.join();
    Show();  // the module's last lines, written out by its release
}

void LogFollower::Show() {
    std::vector<std::string> lines = m_log.NewLines();
    for (; m_shown < lines.size(); ++m_shown) std::fprintf(stderr, "  | %s\n", lines[m_shown].c_str());
    std::fflush(stderr);
}

}  // namespace host

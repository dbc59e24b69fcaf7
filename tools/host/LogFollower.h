// With --verbose: the module's log lines of this command on standard error as
// they reach the file (the module writes its log out within a second, and a
// failure line at once). Does nothing when not asked.
#pragma once

#include <atomic>
#include <thread>

#include "ModuleLog.h"

namespace host {

class LogFollower {
public:
    LogFollower(const ModuleLog& log, bool enabled);
    ~LogFollower();
    LogFollower(const LogFollower&) = delete;
    LogFollower& operator=(const LogFollower&) = delete;

private:
    void Show();

    const ModuleLog& m_log;
    size_t m_shown = 0;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

}  // namespace host

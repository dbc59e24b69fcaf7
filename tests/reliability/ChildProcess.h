// A child process running synchronization cycles (reliability/child): its
// standard output reports "S" (started) and "F" (a cycle ended). Killed and
// reaped by the destructor when still running.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    // Waits for the child to report the character; false on time-out or its end.
    bool WaitFor(char wanted, int timeoutMs);
    // SIGKILL and reap; true when the child was still running (it died of the kill).
    bool Kill();

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

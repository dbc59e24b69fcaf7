// A child process running synchronization cycles (reliability/child): its
// standard output reports "S" (started) and "F" (a cycle ended). Killed and
// reaped when it goes while still running.
#pragma once

#include <string>
#include <vector>

#include "TestOs.h"

class CycleChild {
public:
    explicit CycleChild(const std::vector<std::string>& args);
    CycleChild(const CycleChild&) = delete;
    CycleChild& operator=(const CycleChild&) = delete;

    bool Started() const { return m_started; }
    // Waits for the child to report the character; false on time-out or its end.
    bool WaitFor(char wanted, int timeoutMs);
    // Killed at once (SIGKILL, TerminateProcess) and reaped; true when it was still running.
    bool Kill() { return m_process.Kill(); }

private:
    testing_support::ChildProcess m_process;
    bool m_started = false;
};

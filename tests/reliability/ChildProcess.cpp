/*
 * Starts the child with its output piped and reads the reports one character at a time, dropping
 * those not asked for.
 */
#include "ChildProcess.h"

#include <chrono>

CycleChild::CycleChild(const std::vector<std::string>& args) {
    m_started = m_process.Start(args, testing_support::ChildProcess::Output::Pipe);
}

bool CycleChild::WaitFor(char wanted, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Recomputed for each read, so unwanted characters cannot stretch the total wait.
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (left <= 0) return false;
        char c = 0;
        if (!m_process.ReadChar(c, left)) return false;
        if (c == wanted) return true;
    }
}

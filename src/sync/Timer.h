// A periodic timer on a thread of its own: the first OnTimer one whole
// interval after Start, then one every interval. A tick runs on the timer's
// thread; the next deadline follows the previous one, so a tick that takes
// long delays only itself. Stop (and the destructor of a derived class,
// which must call it) wakes the thread and waits for a tick in progress; no
// tick runs after it returns. Start and Stop are called from one owner
// thread at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class CTimer {
public:
    CTimer() = default;
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;
    virtual ~CTimer();

    // False when already started, the interval is not positive or no thread could be made.
    bool StartTimer(int32_t intervalMs);
    void Stop();
    bool IsStarted() const;

protected:
    virtual void OnTimer() {}

private:
    void Loop(std::chrono::milliseconds interval);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

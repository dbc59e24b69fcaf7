/*
 * Runs OnTimer on one thread between StartTimer and Stop, with m_stopping under m_mutex as the
 * signal that ends it.
 */
#include "sync/Timer.h"

#include "platform/base/Log.h"
#include "sync/WorkerMark.h"

CTimer::~CTimer() { Stop(); }

bool CTimer::StartTimer(int32_t intervalMs) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_thread.joinable() || intervalMs <= 0) return false;
    m_stopping = false;
    try {
        m_thread = std::thread(&CTimer::Loop, this, std::chrono::milliseconds(intervalMs));
    } catch (...) {
        SKLOG(L"CTimer::StartTimer", L"%s", L"timer thread could not be created");
        return false;
    }
    return true;
}

void CTimer::Stop() {
    std::thread running;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = true;
        // A tick that calls Stop cannot join its own thread; the flag ends the loop after that
        // tick, and the thread stays joinable until a Stop from elsewhere.
        if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id()) return;
        running = std::move(m_thread);
    }
    m_wake.notify_all();
    running.join();
}

bool CTimer::IsStarted() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_thread.joinable();
}

void CTimer::Loop(std::chrono::milliseconds interval) {
    WorkerMark::MarkCurrentThread();
    auto deadline = std::chrono::steady_clock::now() + interval;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (m_wake.wait_until(lock, deadline, [this] { return m_stopping; })) break;
        lock.unlock();
        try {
            OnTimer();
        } catch (...) {
            SKLOG(L"CTimer::OnTimer", L"%s", L"unexpected exception");
        }
        lock.lock();
        deadline += interval;
        // After a long tick, the next comes one interval after it rather than at once.
        auto now = std::chrono::steady_clock::now();
        // With a 1000 ms interval, a 400 ms tick begun at 1000 is followed by one at 2000, while a
        // 2500 ms tick ends at 3500 and moves the next to 4500.
        if (deadline < now) deadline = now + interval;
    }
}

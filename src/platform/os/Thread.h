// One worker thread per object. Start() runs Run() on a new thread, then
// OnExit() on the same thread; OnExit may delete the object, after which the
// thread touches nothing of it. A derived class that can be destroyed while
// running calls Wait() in its own destructor, before its members go.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace ThreadLib {

class CThread {
public:
    CThread() = default;
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
    virtual ~CThread();

    // False when still running or the thread could not be made.
    bool Start();
    // True when not running its work, so it may be started again.
    bool IsStoped() const { return !m_running.load(); }
    // Blocks until a running Run/OnExit is over; no-op on the worker thread itself.
    void Wait();

protected:
    virtual void Run() = 0;
    virtual void OnExit() {}

private:
    static void Main(CThread* self);

    std::atomic<bool> m_running{false};
    std::mutex m_mutex;
    std::thread m_thread;
};

}  // namespace ThreadLib

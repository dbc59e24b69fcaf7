#include "platform/os/Thread.h"

#include "platform/base/Log.h"
#include "platform/os/ComScope.h"

namespace ThreadLib {

CThread::~CThread() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_thread.joinable()) return;
    // Deleted by its own OnExit: the thread must not wait for itself.
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

bool CThread::Start() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_running.load()) return false;
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
    m_running.store(true);
    try {
        m_thread = std::thread(&CThread::Main, this);
    } catch (...) {
        m_running.store(false);
        SKLOG(L"CThread::Start", L"%s", L"thread could not be created");
        return false;
    }
    return true;
}

void CThread::Wait() {
    std::thread finished;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id()) return;
        finished = std::move(m_thread);
    }
    finished.join();
}

// COM spans the work and the exit step: the running flag is cleared inside it.
void CThread::Main(CThread* self) {
    CComScope com;
    try {
        self->Run();
    } catch (...) {
        SKLOG(L"CThread::Run", L"%s", L"unhandled exception in worker thread");
    }
    self->m_running.store(false);
    try {
        self->OnExit();  // may delete self: nothing of it is used afterwards
    } catch (...) {
    }
}

}  // namespace ThreadLib

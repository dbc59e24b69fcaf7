// The two small lock families of the module, both on a recursive mutex so they
// can be used from static initialisation and re-entered by the owning thread.
#pragma once

#include <mutex>

class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    virtual ~Mutex() = default;

    void Enter() { m_mutex.lock(); }
    void Leave() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

// Scoped: enters on construction, leaves on destruction.
class Lock {
public:
    explicit Lock(Mutex* mutex) : m_mutex(mutex) {
        if (m_mutex) m_mutex->Enter();
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    virtual ~Lock() {
        if (m_mutex) m_mutex->Leave();
    }

private:
    Mutex* m_mutex;
};

class CLock {
public:
    CLock() = default;
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;
    virtual ~CLock() = default;

    void Enter() { m_mutex.lock(); }
    void Leave() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

class CLockGuard {
public:
    explicit CLockGuard(CLock* lock) : m_lock(lock) {
        if (m_lock) m_lock->Enter();
    }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;
    virtual ~CLockGuard() {
        if (m_lock) m_lock->Leave();
        m_lock = nullptr;
    }

private:
    CLock* m_lock;
};

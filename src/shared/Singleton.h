// Base of the four process-wide objects. GetInstance() creates the object on
// first use with a second test under the class's Mutex; the instance pointer is
// atomic so the unlocked first test is no data race. DeleteInstance() is used
// by the proxy's destructor and by Release().
#pragma once

#include <atomic>

#include "shared/Lock.h"

template <typename T>
class Singleton {
public:
    virtual ~Singleton() = default;

    static T* GetInstance() {
        T* instance = s_instance.load(std::memory_order_acquire);
        if (instance) return instance;
        Lock guard(&s_mutex);
        instance = s_instance.load(std::memory_order_relaxed);
        if (!instance) {
            instance = new T();
            s_instance.store(instance, std::memory_order_release);
        }
        return instance;
    }

    // The instance if it exists; never creates one.
    static T* PeekInstance() { return s_instance.load(std::memory_order_acquire); }

    static void DeleteInstance() {
        T* instance = s_instance.exchange(nullptr, std::memory_order_acq_rel);
        delete instance;
    }

protected:
    Singleton() = default;

private:
    static std::atomic<T*> s_instance;
    static Mutex s_mutex;
};

template <typename T>
std::atomic<T*> Singleton<T>::s_instance{nullptr};
template <typename T>
Mutex Singleton<T>::s_mutex;

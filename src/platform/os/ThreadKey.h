// One pointer per thread with a function called on it when the thread exits
// (a POSIX thread-specific key; fiber-local storage on Windows). Unlike a
// thread_local object with a destructor, it does not keep the module loaded:
// deleting the key detaches the function, so no later thread exit calls into
// unloaded code. Any thread.
#pragma once

namespace ThreadLib {

class CThreadKey {
public:
    using AtExit = void (*)(void* value);

    explicit CThreadKey(AtExit atExit);
    // Deletes the key. POSIX calls atExit on no value; Windows (FlsFree) calls
    // it on every value still set, from the deleting thread, so atExit must
    // not take the calling thread for the value's own.
    ~CThreadKey();
    CThreadKey(const CThreadKey&) = delete;
    CThreadKey& operator=(const CThreadKey&) = delete;

    // False when the system had no key to give; Get then returns null and Set fails.
    bool Ready() const { return m_ready; }
    void* Get() const;
    bool Set(void* value);

private:
    AtExit m_atExit;
    unsigned long m_key = 0;
    bool m_ready = false;
};

}  // namespace ThreadLib

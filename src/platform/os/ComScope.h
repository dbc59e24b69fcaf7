// COM initialised on the calling thread for the life of the object
// (CoInitialize / CoUninitialize on Windows, where a worker thread runs its
// work inside one; nothing elsewhere). Construct and destroy on one thread.
#pragma once

namespace ThreadLib {

class CComScope {
public:
    CComScope();
    ~CComScope();
    CComScope(const CComScope&) = delete;
    CComScope& operator=(const CComScope&) = delete;

private:
    bool m_initialised = false;  // only a successful CoInitialize is paired with CoUninitialize
};

}  // namespace ThreadLib

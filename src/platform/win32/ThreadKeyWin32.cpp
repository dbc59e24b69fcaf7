#include <windows.h>

#include "platform/ThreadKey.h"

namespace ThreadLib {

// Fiber-local storage rather than TLS: only its slots call a function when a thread exits.
CThreadKey::CThreadKey(AtExit atExit) {
    DWORD key = ::FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(atExit));
    m_ready = key != FLS_OUT_OF_INDEXES;
    if (m_ready) m_key = key;
}

CThreadKey::~CThreadKey() {
    if (!m_ready) return;
    // FlsFree calls the function on the values still set; the owner has
    // already taken the values it can reach, so clear this thread's first.
    ::FlsSetValue(m_key, nullptr);
    ::FlsFree(m_key);
}

void* CThreadKey::Get() const { return m_ready ? ::FlsGetValue(m_key) : nullptr; }

bool CThreadKey::Set(void* value) { return m_ready && ::FlsSetValue(m_key, value); }

}  // namespace ThreadLib

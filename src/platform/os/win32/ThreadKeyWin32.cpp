#include <windows.h>

#include <memory>
#include <new>

#include "platform/os/ThreadKey.h"

namespace ThreadLib {

namespace {

// What the slot holds: the value with its function. The system calls back a
// WINAPI function with the slot's value only, so the function travels with it.
struct Slot {
    CThreadKey::AtExit atExit;
    void* value;
};

void WINAPI OnThreadExit(void* data) {
    std::unique_ptr<Slot> slot(static_cast<Slot*>(data));
    if (slot && slot->value) slot->atExit(slot->value);
}

}  // namespace

// Fiber-local storage rather than TLS: only its slots call a function when a thread exits.
CThreadKey::CThreadKey(AtExit atExit) : m_atExit(atExit) {
    DWORD key = ::FlsAlloc(&OnThreadExit);
    m_ready = key != FLS_OUT_OF_INDEXES;
    if (m_ready) m_key = key;
}

// FlsFree calls back every slot still set, this thread's too: a value the
// owner has cleared only frees its slot.
CThreadKey::~CThreadKey() {
    if (m_ready) ::FlsFree(m_key);
}

void* CThreadKey::Get() const {
    if (!m_ready) return nullptr;
    auto* slot = static_cast<Slot*>(::FlsGetValue(m_key));
    return slot ? slot->value : nullptr;
}

bool CThreadKey::Set(void* value) {
    if (!m_ready) return false;
    auto* slot = static_cast<Slot*>(::FlsGetValue(m_key));
    if (!slot) {
        if (!value) return true;
        slot = new (std::nothrow) Slot{m_atExit, nullptr};
        if (!slot) return false;
        if (!::FlsSetValue(m_key, slot)) {
            delete slot;
            return false;
        }
    }
    slot->value = value;
    return true;
}

}  // namespace ThreadLib

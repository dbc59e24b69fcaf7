#include <objbase.h>
#include <windows.h>

#include "platform/os/ComScope.h"

namespace ThreadLib {

// S_FALSE (already initialised on this thread) counts as well: it too is paired.
CComScope::CComScope() : m_initialised(SUCCEEDED(::CoInitialize(nullptr))) {}

CComScope::~CComScope() {
    if (m_initialised) ::CoUninitialize();
}

}  // namespace ThreadLib

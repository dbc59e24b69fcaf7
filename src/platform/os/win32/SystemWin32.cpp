#include <windows.h>

#include <cstdlib>
#include <ctime>

#include "platform/os/System.h"

namespace Sys {

bool LocalTime(std::time_t t, std::tm& out) { return localtime_s(&out, &t) == 0; }

int64_t ThreadId() { return static_cast<int64_t>(::GetCurrentThreadId()); }

int32_t ProcessId() { return static_cast<int32_t>(::GetCurrentProcessId()); }

// The wide environment, so values outside the ANSI code page survive.
std::wstring GetEnv(const char* name) {
    std::wstring wide;
    for (const char* p = name; *p; ++p) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    const wchar_t* value = ::_wgetenv(wide.c_str());
    return value ? std::wstring(value) : std::wstring();
}

bool AnsiToWide(const std::string& bytes, std::wstring& out) {
    out.clear();
    if (bytes.empty()) return true;
    const int size = static_cast<int>(bytes.size());
    const int n = ::MultiByteToWideChar(CP_THREAD_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (n <= 0) return false;
    out.resize(static_cast<size_t>(n));
    if (::MultiByteToWideChar(CP_THREAD_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, &out[0], n) == n) return true;
    out.clear();
    return false;
}

void AtFork(void (*)(), void (*)(), void (*)()) {}

namespace {
HMODULE g_held = nullptr;
}

void HoldModule() {
    if (g_held) return;
    HMODULE module = nullptr;
    if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&HoldModule),
                             &module))
        g_held = module;
}

// The host holds its own reference from LoadLibrary, so this never unloads the
// module while its code is running here.
void LetModuleGo() {
    if (!g_held) return;
    HMODULE module = g_held;
    g_held = nullptr;
    ::FreeLibrary(module);
}

void PinModule() {
    static const bool pinned = [] {
        HMODULE module = nullptr;
        return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                    reinterpret_cast<LPCWSTR>(&PinModule), &module) != 0;
    }();
    (void)pinned;
}

bool CanJoinAtUnload() { return false; }

}  // namespace Sys

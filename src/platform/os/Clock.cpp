#include "platform/os/Clock.h"

#include <atomic>
#include <cstdint>
#include <cwchar>
#include <type_traits>

#include "platform/os/System.h"

namespace Clock {

namespace {
std::atomic<std::time_t> g_fixed{0};
std::atomic<bool> g_isFixed{false};
std::atomic<int64_t> g_monotonicOffsetMs{0};
}  // namespace

std::time_t Now() { return g_isFixed.load() ? g_fixed.load() : std::time(nullptr); }

bool LocalNow(std::tm& out) {
    std::time_t now = Now();
    return Sys::LocalTime(now, out);
}

void SetFixed(std::time_t now) {
    g_fixed.store(now);
    g_isFixed.store(true);
}

void Clear() {
    g_isFixed.store(false);
    g_monotonicOffsetMs.store(0);
}

std::chrono::steady_clock::time_point Monotonic() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(g_monotonicOffsetMs.load());
}

void AdvanceMonotonic(std::chrono::milliseconds by) { g_monotonicOffsetMs.fetch_add(by.count()); }

}  // namespace Clock

std::wstring GetNowText() {
    std::tm tm{};
    // A list stores thousands of rows within a second: the text is made once
    // per second and thread. Plain values only: a thread_local with a
    // destructor is mishandled at thread exit by the Windows runtime.
    thread_local std::time_t last = -1;
    thread_local wchar_t lastText[128];
    thread_local size_t lastLength = 0;
    static_assert(std::is_trivially_destructible<std::time_t>::value &&
                      std::is_trivially_destructible<wchar_t[128]>::value &&
                      std::is_trivially_destructible<size_t>::value,
                  "nothing of the cache may run at thread exit");
    std::time_t now = Clock::Now();
    if (now == last && lastLength > 0) return std::wstring(lastText, lastLength);
    if (!Sys::LocalTime(now, tm)) return std::wstring();
    size_t n = std::wcsftime(lastText, 128, L"%Y-%m-%d %H:%M:%S", &tm);
    last = n == 0 ? -1 : now;
    lastLength = n;
    return std::wstring(lastText, n);
}

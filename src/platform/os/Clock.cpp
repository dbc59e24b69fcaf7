#include "platform/os/Clock.h"

#include <atomic>
#include <cstdint>
#include <cwchar>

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
    if (!Clock::LocalNow(tm)) return std::wstring();
    wchar_t text[128];
    size_t n = std::wcsftime(text, 128, L"%Y-%m-%d %H:%M:%S", &tm);
    return n == 0 ? std::wstring() : std::wstring(text, n);
}

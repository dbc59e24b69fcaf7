/*
 * Supplies the current time, which a caller can pin to a chosen value, to every function here, the
 * time text included.
 */
#include "platform/Clock.h"

#include <atomic>
#include <cwchar>

#include "platform/System.h"

namespace Clock {

namespace {
std::atomic<std::time_t> g_fixed{0};
std::atomic<bool> g_isFixed{false};
}  // namespace

std::time_t Now() { return g_isFixed.load() ? g_fixed.load() : std::time(nullptr); }

bool LocalNow(std::tm& out) {
    std::time_t now = Now();
    return Sys::LocalTime(now, out);
}

void SetFixed(std::time_t now) {
    // The time is stored before the flag, so a thread that sees the flag set never reads the
    // initial 0.
    g_fixed.store(now);
    g_isFixed.store(true);
}

void Clear() { g_isFixed.store(false); }

}  // namespace Clock

std::wstring GetNowText() {
    std::tm tm{};
    if (!Clock::LocalNow(tm)) return std::wstring();
    wchar_t text[128];
    size_t n = std::wcsftime(text, 128, L"%Y-%m-%d %H:%M:%S", &tm);
    return n == 0 ? std::wstring() : std::wstring(text, n);
}

// The one source of "now" for the module; tests may fix it.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace Clock {

std::time_t Now();
// Local calendar time of Now(); false when it cannot be computed.
bool LocalNow(std::tm& out);
void SetFixed(std::time_t now);  // tests only
void Clear();                    // back to the system clock (and no monotonic offset)

// Monotonic time for intervals (cache checks, log flushes); tests may move it on.
std::chrono::steady_clock::time_point Monotonic();
void AdvanceMonotonic(std::chrono::milliseconds by);  // tests only

}  // namespace Clock

// Current local time as "%Y-%m-%d %H:%M:%S", or empty when it cannot be made.
std::wstring GetNowText();

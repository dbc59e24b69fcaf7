/*
 * Formats a LogEntry as one line stamped with the local time of writing, which is the end of the
 * request. The text is prepared before the lock is taken; the lock covers print and flush, so
 * lines of parallel requests do not mix.
 */
#include "RequestLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "ToolOs.h"

namespace sim {

void RequestLog::Write(const LogEntry& entry) {
    auto now = std::chrono::system_clock::now();
    // strftime has no field for milliseconds, so the remainder within the second is printed
    // separately.
    long millis = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    toolos::LocalTime(std::chrono::system_clock::to_time_t(now), local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::string origin = entry.origin < 0 ? "" : " origin=" + std::to_string(entry.origin);
    std::string fault = entry.fault.empty() ? "" : " [" + entry.fault + "]";
    std::lock_guard<std::mutex> guard(m_mutex);
    std::fprintf(m_out, "%s.%03ld %s %s %s%s (%s) %s -> %d%s %.1f ms\n", stamp,
                 millis, entry.method.c_str(), entry.path.c_str(),
                 entry.api.c_str(), origin.c_str(), entry.auth.c_str(), entry.detail.c_str(), entry.status,
                 fault.c_str(), entry.milliseconds);
    // Without the flush, lines would wait in the buffer when the output is a pipe or file.
    std::fflush(m_out);
}

}  // namespace sim

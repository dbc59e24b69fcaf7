#include "RequestLog.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace sim {

void RequestLog::Write(const LogEntry& entry) {
    timeval now{};
    gettimeofday(&now, nullptr);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::string origin = entry.origin < 0 ? "" : " origin=" + std::to_string(entry.origin);
    std::string fault = entry.fault.empty() ? "" : " [" + entry.fault + "]";
    std::lock_guard<std::mutex> guard(m_mutex);
    std::fprintf(m_out, "%s.%03ld %s %s %s%s (%s) %s -> %d%s %.1f ms\n", stamp,
                 static_cast<long>(now.tv_usec / 1000), entry.method.c_str(), entry.path.c_str(),
                 entry.api.c_str(), origin.c_str(), entry.auth.c_str(), entry.detail.c_str(), entry.status,
                 fault.c_str(), entry.milliseconds);
    std::fflush(m_out);
}

}  // namespace sim

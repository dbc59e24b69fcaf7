// Process-level facts from the operating system: local time, thread and
// process ids, environment values. Implemented once per platform (posix/,
// win32/). Stateless; any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace Sys {

// Local calendar time of t; false when it cannot be computed.
bool LocalTime(std::time_t t, std::tm& out);
// The system's id of the calling thread, as the log shows it.
int64_t ThreadId();
int32_t ProcessId();
// The value of an environment variable as wide text; empty when unset.
std::wstring GetEnv(const char* name);
// Functions run around fork() (pthread_atfork); Windows has no fork, so nothing is registered.
void AtFork(void (*before)(), void (*inParent)(), void (*inChild)());

}  // namespace Sys

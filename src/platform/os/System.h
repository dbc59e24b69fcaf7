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
// Bytes of the ANSI code page as wide text; false (out empty) when they are
// not valid text of it. Windows: the thread's code page (CP_THREAD_ACP).
// POSIX has none of its own: the character set the locale names (LC_ALL,
// else LC_CTYPE, else LANG, as "zh_CN.GBK"), and false when it names none or
// UTF-8, which has its own reader.
bool AnsiToWide(const std::string& bytes, std::wstring& out);
// Functions run around fork() (pthread_atfork); Windows has no fork, so nothing is registered.
void AtFork(void (*before)(), void (*inParent)(), void (*inChild)());

// While a proxy lives the module's code must stay mapped: its threads run in
// it. Windows: HoldModule takes one more reference to the module, so a host
// that calls FreeLibrary without Release leaves it loaded instead of pulling
// the code from under the workers; LetModuleGo drops that reference. POSIX:
// nothing (unloading releases the proxy, see CanJoinAtUnload). Not
// thread-safe: the exports pair them under a lock.
void HoldModule();
void LetModuleGo();
// Keeps the module mapped until the process ends, whatever the host unloads
// (Windows: GET_MODULE_HANDLE_EX_FLAG_PIN; POSIX: nothing). Any thread; once is enough.
void PinModule();
// Whether the module's unload runs where threads may be joined: POSIX yes;
// Windows no, it runs under the loader lock, where a join never returns.
bool CanJoinAtUnload();

}  // namespace Sys

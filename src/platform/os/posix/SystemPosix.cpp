/*
 * Answers the process-level questions with C library calls and the gettid system call; the
 * functions that hold the module are empty here.
 */
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/os/System.h"
#include "platform/base/Text.h"

namespace Sys {

// localtime_r fills the caller's own tm, where localtime would share one buffer between threads.
bool LocalTime(std::time_t t, std::tm& out) { return localtime_r(&t, &out) != nullptr; }

int64_t ThreadId() { return static_cast<int64_t>(::syscall(SYS_gettid)); }

int32_t ProcessId() { return static_cast<int32_t>(::getpid()); }

std::wstring GetEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? Text::FromUtf8(value) : std::wstring();
}

void AtFork(void (*before)(), void (*inParent)(), void (*inChild)()) {
    pthread_atfork(before, inParent, inChild);
}

void HoldModule() {}

void LetModuleGo() {}

void PinModule() {}

bool CanJoinAtUnload() { return true; }

}  // namespace Sys

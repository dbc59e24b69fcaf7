/*
 * Turns each message into one line of a log file that stays open between calls. Both entry points
 * end in Write, which holds the mutex while it captures, opens the file if needed and prints, so
 * lines from different threads do not mix. LogEx first asks LogBudget whether to accept the
 * message; LogError does not. Exceptions end inside the entry points.
 */
#include "platform/Log.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/FileSystem.h"
#include "platform/LogBudget.h"
#include "platform/Text.h"

CLog* CLog::Instance() {
    // Static storage rather than a heap object, so unloading the module frees it.
    static CLog instance;
    return &instance;
}

CLog::~CLog() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

void CLog::LogEx(int /*level*/, const wchar_t* function, int line, const wchar_t* format, ...) {
    try {
        // A message turned down here is neither formatted nor captured.
        if (!LogBudget::Admit(function, format)) return;
        va_list args;
        va_start(args, format);
        std::wstring message = Text::FormatV(format, args);
        va_end(args);
        Write(function, line, message);
    } catch (...) {
        // Logging never fails the caller.
    }
}

void CLog::LogError(const wchar_t* file, int line, const wchar_t* function, const wchar_t* message) {
    try {
        std::wstring text = std::wstring(file ? file : L"") + L": " + (message ? message : L"");
        Write(function, line, text);
    } catch (...) {
    }
}

void CLog::StartCapture() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_captured.clear();
    m_capturing = true;
}

void CLog::StopCapture() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_capturing = false;
    m_captured.clear();
}

std::vector<LogRecord> CLog::Captured() {
    std::lock_guard<std::mutex> guard(m_mutex);
    // The copy is made under the lock, so the caller can read it while other threads go on
    // logging.
    return m_captured;
}

std::string CLog::LogFolder() const {
    const char* dir = std::getenv("SKIFFLINE_LOG_DIR");
    if (!dir || !*dir) return FileSys::ToNative(FileSys::GetSystemRoot()) + "quarvel/log/";
    std::string folder = dir;
    if (folder.back() != '/') folder += '/';
    return folder;
}

// Reopened when the folder setting changes, so each test run logs where it asked.
void CLog::OpenFile(const std::string& folder) {
    if (m_file) std::fclose(m_file);
    // Remembered even if opening fails below, so a folder that cannot be used is not tried again
    // for each message, only after the setting changes.
    m_folder = folder;
    FileSys::CreateDirs(Text::FromUtf8(folder));
    std::string path = folder + "skiffline.log";
    m_file = std::fopen(path.c_str(), "a");
    if (m_file) chmod(path.c_str(), 0600);
}

void CLog::Write(const wchar_t* function, int line, const std::wstring& message) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Capture comes before the file is touched, so it also works when no log file can be opened.
    if (m_capturing) m_captured.push_back(LogRecord{function ? function : L"", message});
    std::string folder = LogFolder();
    if (folder != m_folder) OpenFile(folder);
    if (!m_file) return;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::fprintf(m_file, "%s [%ld] %s(%d): %s\n", stamp, static_cast<long>(syscall(SYS_gettid)),
                 Text::ToUtf8(function ? function : L"").c_str(), line, Text::ToUtf8(message).c_str());
    // Flushed per line, so lines already logged survive a crash of the process.
    std::fflush(m_file);
}

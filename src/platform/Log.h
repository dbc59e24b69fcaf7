// The process-wide logger. Lines are UTF-8 with time, thread, function and
// line, appended to skiffline.log in $SKIFFLINE_LOG_DIR or ~/quarvel/log/.
// Tests can capture what is logged instead of (or as well as) writing it.
// Safe to call from any thread; logging never fails the caller.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct LogRecord {
    std::wstring function;
    std::wstring message;
};

class CLog {
public:
    static CLog* Instance();

    void LogEx(int level, const wchar_t* function, int line, const wchar_t* format, ...);
    void LogError(const wchar_t* file, int line, const wchar_t* function, const wchar_t* message);

    // Capture for tests: while on, every message is also kept in memory.
    void StartCapture();
    void StopCapture();
    std::vector<LogRecord> Captured();

private:
    CLog() = default;
    ~CLog();
    void Write(const wchar_t* function, int line, const std::wstring& message);
    std::string LogFolder() const;
    void OpenFile(const std::string& folder);

    std::mutex m_mutex;
    bool m_capturing = false;
    std::vector<LogRecord> m_captured;
    std::FILE* m_file = nullptr;
    std::string m_folder;  // the folder m_file was opened in
};

#define SKLOG(function, ...) CLog::Instance()->LogEx(1, function, __LINE__, __VA_ARGS__)

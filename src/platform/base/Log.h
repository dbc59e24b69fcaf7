// The process-wide logger. Lines are UTF-8 with time, thread, function and
// line, appended to skiffline.log in $SKIFFLINE_LOG_DIR or quarvel/log/ under
// the system root (FileSys::GetSystemRoot), in the platform's form.
// Tests can capture what is logged instead of (or as well as) writing it.
//
// Lines are buffered, not flushed one by one: a small background thread
// flushes them within a second, and Flush, Stop (the module's Release) and the
// logger's end (unload or a normal exit) write out the rest. The file is
// capped: past $SKIFFLINE_LOG_MAX_BYTES (default 10 MiB) it is rotated to
// skiffline.log.1 .. .3, the oldest dropped. When the file cannot be opened,
// one line says so on standard error, once per path; so does a write that
// fails (a full disk). Any one value of a line
// is capped (kMaxLoggedValueChars). A child made by fork
// starts no thread: it flushes every line.
// Safe to call from any thread; logging never fails the caller.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The longest "%s" value a line holds: the first characters and the count of
// the rest (LogError's message likewise).
constexpr size_t kMaxLoggedValueChars = 4096;

struct LogRecord {
    std::wstring function;
    std::wstring message;
};

class CLog {
public:
    static CLog* Instance();

    void LogEx(int level, const wchar_t* function, int line, const wchar_t* format, ...);
    void LogError(const wchar_t* file, int line, const wchar_t* function, const wchar_t* message);
    // A text logged as it is, never capped: only for what a debug setting
    // asked to see whole (a reply under SKIFFLINE_LOG_WHOLE_REPLY).
    void LogWhole(const wchar_t* function, int line, const std::wstring& text);

    // Writes out what is buffered.
    void Flush();
    // Flushes and stops the background flusher; a later line starts it again.
    void Stop();
    // From here on each line is flushed as it is written and no thread is
    // started: the module is being unloaded where a thread can neither start
    // nor be joined (Windows). A flusher still there (the process is ending
    // and the system has ended it) is forgotten, never joined.
    void NoMoreThreads();
    // The file lines go to under the current settings.
    std::wstring FilePath() const;

    // Capture for tests: while on, every message is also kept in memory.
    void StartCapture();
    void StopCapture();
    std::vector<LogRecord> Captured();

private:
    CLog();
    ~CLog();
    static void BeforeFork();
    static void AfterForkInParent();
    static void AfterForkInChild();
    void Write(const wchar_t* function, int line, const std::wstring& message);
    void OpenFile(const std::string& folder);
    void Rotate();
    void StartFlusher();
    void FlusherLoop();
    // Flushes the stream; a failure is told like an unopenable file.
    void FlushFile();
    // Tells a failed write on standard error once per path (a full disk, a file-size limit).
    void WriteFailed();

    std::mutex m_mutex;
    bool m_capturing = false;
    std::vector<LogRecord> m_captured;
    std::FILE* m_file = nullptr;
    std::string m_folder;  // the folder m_file was opened in
    std::string m_path;
    std::string m_failedPath;  // the last path that could not be opened, told on stderr
    std::string m_writeFailedPath;  // the last path a write to which failed, told on stderr
    long long m_size = 0;      // bytes in the current file
    long long m_maxBytes = 0;
    bool m_dirty = false;          // lines written since the last flush
    bool m_flushEachLine = false;  // no flusher thread could be started
    bool m_stopping = false;
    std::unique_ptr<std::condition_variable> m_wake;
    std::unique_ptr<std::thread> m_flusher;
};

#define SKLOG(function, ...) CLog::Instance()->LogEx(1, function, __LINE__, __VA_ARGS__)

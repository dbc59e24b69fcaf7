#include "platform/base/Log.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/os/FileSystem.h"
#include "platform/base/LogBudget.h"
#include "platform/os/System.h"
#include "platform/base/Text.h"

namespace {

constexpr long long kDefaultMaxBytes = 10LL * 1024 * 1024;
constexpr int kKeptFiles = 3;  // skiffline.log.1 .. .3
constexpr std::chrono::seconds kFlushInterval(1);

// What a child made by fork inherits of its parent's flusher: kept, never destroyed.
std::thread* volatile g_orphanedFlusher = nullptr;  // volatile: stores kept, so the objects stay reachable
std::condition_variable* volatile g_orphanedWake = nullptr;

std::string LogFolder() {
    std::wstring dir = Sys::GetEnv("SKIFFLINE_LOG_DIR");
    if (dir.empty())
        return FileSys::ToNative(FileSys::GetSystemRoot() + FileSys::PlatformPath(L"quarvel/log/"));
    return FileSys::ToNative(FileSys::WithSeparator(FileSys::PlatformPath(dir)));
}

long long MaxBytes() {
    const char* text = std::getenv("SKIFFLINE_LOG_MAX_BYTES");
    if (!text || !*text) return kDefaultMaxBytes;
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    // Anything else, or a cap too small for a line, is not a cap.
    return *end == '\0' && value >= 1024 ? value : kDefaultMaxBytes;
}

// The system's id of the calling thread, asked once per thread.
int64_t ThreadId() {
    thread_local const int64_t id = Sys::ThreadId();
    return id;
}

std::string Line(const wchar_t* function, int line, const std::wstring& message) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    Sys::LocalTime(now, tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(stamp) + " [" + std::to_string(ThreadId()) + "] " +
           Text::ToUtf8(function ? function : L"") + "(" + std::to_string(line) +
           "): " + Text::ToUtf8(message) + "\n";
}

// A line that tells of a failure is written out at once, with every line
// before it: a host that sees an operation fail reads the log next.
bool TellsFailure(const std::wstring& message) {
    for (const wchar_t* mark : {L"失败", L"错误", L"异常", L"failed", L"unexpected"})
        if (message.find(mark) != std::wstring::npos) return true;
    return false;
}

}  // namespace

CLog* CLog::Instance() {
    // Static storage rather than a heap object, so unloading the module frees it.
    static CLog instance;
    return &instance;
}

CLog::CLog() : m_wake(std::make_unique<std::condition_variable>()) {
    // The lock is held across a fork, so the child never inherits it taken
    // by a thread it does not have; nor does it inherit the flusher thread.
    Sys::AtFork(&CLog::BeforeFork, &CLog::AfterForkInParent, &CLog::AfterForkInChild);
}

void CLog::BeforeFork() {
    CLog* log = Instance();
    log->m_mutex.lock();
    // Written out first, or parent and child would each write the buffered lines.
    if (log->m_file) std::fflush(log->m_file);
    log->m_dirty = false;
}

void CLog::AfterForkInParent() { Instance()->m_mutex.unlock(); }

void CLog::AfterForkInChild() {
    CLog* log = Instance();
    // The thread is not there in the child: its object is forgotten, never joined,
    // and so is the condition it may have been waiting on (destroying it would wait for it).
    g_orphanedFlusher = log->m_flusher.release();
    g_orphanedWake = log->m_wake.release();
    log->m_wake = std::make_unique<std::condition_variable>();
    // A forked child starts no thread (it may be about to exec): each line is flushed instead.
    log->m_flushEachLine = true;
    log->m_mutex.unlock();
}

CLog::~CLog() {
    Stop();
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

void CLog::LogEx(int /*level*/, const wchar_t* function, int line, const wchar_t* format, ...) {
    try {
        if (!LogBudget::Admit(function, format)) return;
        va_list args;
        va_start(args, format);
        std::wstring message = Text::FormatCappedV(format, args, kMaxLoggedValueChars);
        va_end(args);
        Write(function, line, message);
    } catch (...) {
        // Logging never fails the caller.
    }
}

void CLog::LogError(const wchar_t* file, int line, const wchar_t* function, const wchar_t* message) {
    try {
        std::wstring text = std::wstring(file ? file : L"") + L": " +
                            Text::Capped(message ? message : L"", kMaxLoggedValueChars);
        Write(function, line, text);
    } catch (...) {
    }
}

void CLog::LogWhole(const wchar_t* function, int line, const std::wstring& text) {
    try {
        Write(function, line, text);
    } catch (...) {
    }
}

void CLog::Flush() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_file && m_dirty) FlushFile();
    m_dirty = false;
}

void CLog::FlushFile() {
    if (std::fflush(m_file) != 0) WriteFailed();
}

void CLog::WriteFailed() {
    int error = errno;
    // Lines are lost while the disk is full; say it once where a person sees it.
    if (m_writeFailedPath != m_path)
        std::fprintf(stderr, "skiffline: cannot write the log file %s: %s\n", m_path.c_str(),
                     std::strerror(error));
    m_writeFailedPath = m_path;
    std::clearerr(m_file);  // the next line tries again
}

void CLog::Stop() {
    std::unique_ptr<std::thread> flusher;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = true;
        flusher = std::move(m_flusher);
    }
    m_wake->notify_all();
    if (flusher) flusher->join();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = false;
    }
    Flush();
}

std::wstring CLog::FilePath() const { return Text::FromUtf8(LogFolder() + "skiffline.log"); }

void CLog::StartCapture() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_captured.clear();
    m_capturing = true;
}

void CLog::NoMoreThreads() {
    // At process exit the system may have ended a thread holding the lock.
    bool locked = m_mutex.try_lock();
    if (m_file && m_dirty) std::fflush(m_file);
    m_dirty = false;
    m_flushEachLine = true;
    if (m_flusher) {
        g_orphanedFlusher = m_flusher.release();
        g_orphanedWake = m_wake.release();
        m_wake = std::make_unique<std::condition_variable>();
    }
    if (locked) m_mutex.unlock();
}

void CLog::StopCapture() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_capturing = false;
    m_captured.clear();
}

std::vector<LogRecord> CLog::Captured() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_captured;
}

// Reopened when the folder setting changes, so each test run logs where it asked.
void CLog::OpenFile(const std::string& folder) {
    if (m_file) std::fclose(m_file);
    m_folder = folder;
    m_path = folder + "skiffline.log";
    m_maxBytes = MaxBytes();
    FileSys::CreateDirs(Text::FromUtf8(folder));
    m_file = FileSys::OpenStream(Text::FromUtf8(m_path), "ab");  // binary: lines end in "\n" on Windows too
    if (!m_file) {
        // Nobody reads a log that is not there: say it once where a person sees it.
        if (m_failedPath != m_path)
            std::fprintf(stderr, "skiffline: cannot open the log file %s: %s\n", m_path.c_str(),
                         std::strerror(errno));
        m_failedPath = m_path;
        return;
    }
    FileSys::SetPrivate(Text::FromUtf8(m_path));
    std::fseek(m_file, 0, SEEK_END);
    m_size = std::ftell(m_file);
    if (m_size < 0) m_size = 0;
}

void CLog::Rotate() {
    std::fclose(m_file);
    m_file = nullptr;
    // Each move replaces the older file at its target, on every platform.
    std::wstring path = Text::FromUtf8(m_path);
    for (int i = kKeptFiles - 1; i >= 1; --i)
        FileSys::MoveTo(path + L"." + std::to_wstring(i), path + L"." + std::to_wstring(i + 1));
    FileSys::MoveTo(path, path + L".1");
    OpenFile(m_folder);
}

void CLog::StartFlusher() {
    if (m_flushEachLine || m_stopping || m_flusher) return;
    try {
        m_flusher = std::make_unique<std::thread>([this] { FlusherLoop(); });
    } catch (...) {
        m_flushEachLine = true;  // no thread: the old way, a flush per line
    }
}

void CLog::FlusherLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        m_wake->wait_for(lock, kFlushInterval);
        if (m_file && m_dirty) FlushFile();
        m_dirty = false;
    }
}

void CLog::Write(const wchar_t* function, int line, const std::wstring& message) {
    std::string text = Line(function, line, message);
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_capturing) m_captured.push_back(LogRecord{function ? function : L"", message});
    std::string folder = LogFolder();
    if (folder != m_folder) OpenFile(folder);
    if (!m_file) return;
    if (m_size > 0 && m_size + static_cast<long long>(text.size()) > m_maxBytes) {
        Rotate();
        if (!m_file) return;
    }
    if (std::fwrite(text.data(), 1, text.size(), m_file) == text.size())
        m_size += static_cast<long long>(text.size());
    else
        WriteFailed();
    m_dirty = true;
    if (m_flushEachLine || TellsFailure(message)) {
        FlushFile();
        m_dirty = false;
    }
    StartFlusher();
}

// One deployment file, parsed only when it changed. Its identity (device,
// inode, size, modification time to the nanosecond) is looked at no more than
// once per check interval, so a lookup in between costs no system call; an
// edit takes effect within the interval. A file changed within the last two
// seconds is parsed again at every check until it settles, since a second edit
// of the same size inside one timestamp tick would keep its identity. A
// version that could not be read is tried again at the next check. A file
// that is there but cannot be opened (another program holds it without
// sharing: a virus scanner, an editor) leaves the version read before in use,
// with one line naming the file and why, and is read again at the next check;
// while it is parsed the file is kept open, so no program takes it in between.
//
// The interval is $SKIFFLINE_CONFIG_CHECK_MS (0: check at every use), else
// one second; it is read when the object is made. What a parser finds wrong
// with a file (missing, broken, empty) is logged in one line naming the file,
// once per version of it.
// Safe between threads: readers share one immutable parsed version; a new
// version is parsed outside the lock and published whole.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/base/Log.h"
#include "platform/os/Clock.h"

struct FileIdentity {
    std::wstring path;
    bool exists = false;  // a regular file is there
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = -1;
    long long mtimeSec = 0;
    long long mtimeNsec = 0;

    static FileIdentity Of(const std::wstring& path);
    bool operator==(const FileIdentity& other) const;
    // Old enough that an unseen edit would have changed the identity.
    bool Settled() const;
};

// The check interval of deployment files.
std::chrono::milliseconds ConfigCheckInterval();

// The file opened for reading and kept open while its version is parsed; it
// is not open when the file cannot be opened, and Error() gives errno then.
class FileOpenedForParsing {
public:
    explicit FileOpenedForParsing(const std::wstring& path);
    ~FileOpenedForParsing();
    FileOpenedForParsing(const FileOpenedForParsing&) = delete;
    FileOpenedForParsing& operator=(const FileOpenedForParsing&) = delete;
    bool IsOpen() const { return m_file != nullptr; }
    int Error() const { return m_error; }

private:
    std::FILE* m_file = nullptr;
    int m_error = 0;
};

// One line for a file that cannot be opened: its path and the system's reason.
void LogUnreadable(const wchar_t* function, const std::wstring& path, int error, bool kept);

template <typename T>
class CWatchedFile {
public:
    // The parsed version of the file at path; exists false means there is no
    // file (a version like any other). Null when the file could not be read.
    // problem receives what is wrong with the file, empty when nothing is.
    using Parser =
        std::function<std::shared_ptr<const T>(const std::wstring& path, bool exists, std::wstring& problem)>;

    // function names the problem lines.
    explicit CWatchedFile(Parser parse, const wchar_t* function = L"CConfigData")
        : m_parse(std::move(parse)), m_function(function), m_interval(ConfigCheckInterval()) {}

    // The current version; pathOf() gives the file's path and is called only
    // when a check is due, so a setting that moves the file counts at the next check.
    template <typename PathOf>
    std::shared_ptr<const T> Get(PathOf&& pathOf) {
        auto now = Clock::Monotonic();
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_checked && now < m_nextCheck) return m_current;
        }
        return Check(pathOf(), now);
    }

private:
    std::shared_ptr<const T> Check(const std::wstring& path, std::chrono::steady_clock::time_point now) {
        FileIdentity identity = FileIdentity::Of(path);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_checked && m_trusted && identity == m_identity) {
                m_nextCheck = now + m_interval;
                return m_current;
            }
        }
        std::unique_ptr<FileOpenedForParsing> opened;
        if (identity.exists) {
            opened = std::make_unique<FileOpenedForParsing>(path);
            if (!opened->IsOpen()) return KeepCurrent(path, opened->Error(), now);
        }
        // The identity is taken before the file is read, so a file changed in
        // between is parsed again at the next check rather than kept under a stale version.
        std::wstring problem;
        std::shared_ptr<const T> parsed = m_parse(path, identity.exists, problem);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_unreadableTold = false;
        Tell(identity, problem);
        m_identity = identity;
        m_current = parsed;
        m_trusted = parsed && identity.Settled();
        m_checked = true;
        m_nextCheck = now + m_interval;
        return parsed;
    }

    // The file is there but cannot be opened: what was read before stays, and
    // the next check tries again. Told once until the file is read again.
    std::shared_ptr<const T> KeepCurrent(const std::wstring& path, int error,
                                         std::chrono::steady_clock::time_point now) {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_unreadableTold) LogUnreadable(m_function, path, error, m_checked);
        m_unreadableTold = true;
        m_trusted = false;
        m_checked = true;  // not tried again before the next check is due
        m_nextCheck = now + m_interval;
        return m_current;
    }

    // Once per version: a broken file read again at every check is told once.
    void Tell(const FileIdentity& identity, const std::wstring& problem) {
        if (problem.empty()) {
            m_told = false;
            return;
        }
        if (m_told && identity == m_toldIdentity) return;
        SKLOG(m_function, L"%s cannot be used: %s", identity.path.c_str(), problem.c_str());
        m_told = true;
        m_toldIdentity = identity;
    }

    const Parser m_parse;
    const wchar_t* const m_function;
    const std::chrono::milliseconds m_interval;
    bool m_told = false;
    FileIdentity m_toldIdentity;
    bool m_unreadableTold = false;
    std::mutex m_mutex;
    bool m_checked = false;
    bool m_trusted = false;
    FileIdentity m_identity;
    std::shared_ptr<const T> m_current;
    std::chrono::steady_clock::time_point m_nextCheck;
};

// Kept connections: one per database file and thread, opened at its first use
// and handed to that thread's operations one at a time, so an operation pays
// neither the open (the schema read) nor the close (the log clean-up of the
// last connection) and finds its statements prepared. A connection handed
// back is cleaned (statements ended, a transaction left open rolled back);
// its log is left to SQLite's own checkpoints and emptied when it closes.
// Before each use the file is checked: a file that was deleted, replaced or
// rewritten by something else gets a new connection (a deleted one fails to
// open, it is never created anew), and the log that the pool's connections
// wrote for a file that is gone (deleted, or another file renamed over it) is
// removed first, so it is never replayed into the file that stands there now.
//
// A thread's connections close when the thread exits; CloseAll closes the
// rest (module release) and keeps none afterwards. Any thread may call any
// member. Owned through shared_ptr (threads hold weak references to it).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CppSQLite3Connection;

class CppSQLite3Pool : public std::enable_shared_from_this<CppSQLite3Pool> {
public:
    CppSQLite3Pool() = default;
    CppSQLite3Pool(const CppSQLite3Pool&) = delete;
    CppSQLite3Pool& operator=(const CppSQLite3Pool&) = delete;
    ~CppSQLite3Pool();

    // The calling thread's kept connection to the file, marked in use (kept is
    // true); while that one is already in use further up the same thread, or
    // after CloseAll, a connection of the caller's own (kept is false). Raises
    // CppSQLite3Exception when the file cannot be opened.
    std::shared_ptr<CppSQLite3Connection> Acquire(const std::wstring& path, bool& kept);
    // Takes back a connection Acquire gave as kept; never throws.
    void GiveBack(std::shared_ptr<CppSQLite3Connection> connection);
    // Closes the calling thread's connections.
    void CloseThread();
    // Closes every idle connection now and each one in use when it is given
    // back; from now on nothing is kept.
    void CloseAll();
    // Closes the idle connections of every thread to the file (one in use
    // stays); those threads open new ones at their next use.
    void CloseIdle(const std::wstring& path);
    // The connections kept (idle or in use).
    size_t KeptCount() const;

private:
    using Key = std::pair<std::wstring, std::thread::id>;
    struct Entry {
        std::shared_ptr<CppSQLite3Connection> connection;
        bool inUse = false;
    };

    // The files of a path when a connection was last opened on it.
    struct FileIds {
        uint64_t device = 0, id = 0;
        bool known = false;
        bool operator==(const FileIds& other) const {
            return known && other.known && device == other.device && id == other.id;
        }
    };
    struct Opened {
        FileIds file, log;
    };
    static FileIds IdsOf(const std::wstring& path);

    std::shared_ptr<CppSQLite3Connection> Reuse(const Key& key, bool& nested);
    std::shared_ptr<CppSQLite3Connection> Open(const std::wstring& path);
    // With m_mutex held: takes the idle connections (to path only, when given) out of the pool.
    std::vector<std::shared_ptr<CppSQLite3Connection>> TakeIdle(const std::wstring* path);
    void Drop(const Key& key, const std::shared_ptr<CppSQLite3Connection>& connection);

    mutable std::mutex m_mutex;
    std::map<Key, Entry> m_entries;
    bool m_closed = false;
    std::mutex m_openMutex;  // one new connection at a time, with its check of the log
    std::map<std::wstring, Opened> m_opened;
};

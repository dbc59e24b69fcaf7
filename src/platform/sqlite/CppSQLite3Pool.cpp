#include "platform/sqlite/CppSQLite3Pool.h"

#include <algorithm>
#include <vector>

#include "platform/sqlite/CppSQLite3Connection.h"
#include "platform/os/FileSystem.h"
#include "platform/os/ThreadKey.h"

namespace {

// The pools a thread has connections in, closed when the thread exits.
struct ThreadPools {
    std::vector<std::weak_ptr<CppSQLite3Pool>> pools;
    std::thread::id owner = std::this_thread::get_id();
};

void CloseAtThreadExit(void* value) {
    std::unique_ptr<ThreadPools> pools(static_cast<ThreadPools*>(value));
    if (pools->owner != std::this_thread::get_id()) return;  // freed at unload, from another thread
    for (auto& weak : pools->pools) {
        if (std::shared_ptr<CppSQLite3Pool> pool = weak.lock()) pool->CloseThread();
    }
}

// A thread-specific key rather than a thread_local object: a thread_local with
// a destructor would keep the module loaded until every thread that used it
// has exited. The key is removed when the module unloads, so no thread exit
// calls into unloaded code; threads still running then keep their connections
// until the pool closes them.
class ThreadExit {
public:
    ThreadExit() : m_key(&CloseAtThreadExit) {}
    ~ThreadExit() {
        if (!m_key.Ready()) return;
        delete static_cast<ThreadPools*>(m_key.Get());
        m_key.Set(nullptr);
    }

    void Watch(const std::shared_ptr<CppSQLite3Pool>& pool) {
        if (!m_key.Ready()) return;
        auto* pools = static_cast<ThreadPools*>(m_key.Get());
        if (!pools) {
            pools = new ThreadPools();
            if (!m_key.Set(pools)) {
                delete pools;
                return;
            }
        }
        auto& list = pools->pools;
        list.erase(std::remove_if(list.begin(), list.end(), [](const auto& weak) { return weak.expired(); }),
                   list.end());
        for (const auto& weak : list) {
            if (weak.lock() == pool) return;
        }
        list.push_back(pool);
    }

private:
    ThreadLib::CThreadKey m_key;
};

ThreadExit& Exits() {
    static ThreadExit exits;
    return exits;
}

}  // namespace

CppSQLite3Pool::~CppSQLite3Pool() = default;

std::shared_ptr<CppSQLite3Connection> CppSQLite3Pool::Acquire(const std::wstring& path, bool& kept) {
    kept = false;
    Key key{path, std::this_thread::get_id()};
    bool ownOnly = false;
    if (std::shared_ptr<CppSQLite3Connection> reused = Reuse(key, ownOnly)) {
        kept = true;
        return reused;
    }
    std::shared_ptr<CppSQLite3Connection> fresh = Open(path);
    if (ownOnly) return fresh;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_closed) return fresh;
        Entry& entry = m_entries[key];  // only this thread adds or replaces its own key
        entry.connection = fresh;
        entry.inUse = true;
    }
    Exits().Watch(shared_from_this());
    kept = true;
    return fresh;
}

std::shared_ptr<CppSQLite3Connection> CppSQLite3Pool::Reuse(const Key& key, bool& ownOnly) {
    std::shared_ptr<CppSQLite3Connection> candidate;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto found = m_entries.find(key);
        if (m_closed || (found != m_entries.end() && found->second.inUse)) {
            ownOnly = true;
            return nullptr;
        }
        if (found == m_entries.end()) return nullptr;
        found->second.inUse = true;
        candidate = found->second.connection;
    }
    if (candidate->SameFile()) return candidate;
    Drop(key, candidate);
    if (FileSys::IsPathFind(key.first)) {
        // Another file stands at the path now: the log files there may already be its own.
        candidate->LeaveLogOnClose();
        return nullptr;
    }
    // SQLite keeps the log files of a deleted database; they belong to no file
    // now and must not be taken for the log of one copied in later.
    candidate.reset();
    if (!FileSys::IsPathFind(key.first)) {
        for (const wchar_t* suffix : {L"-wal", L"-shm"}) FileSys::DeleteFileAt(key.first + suffix);
    }
    return nullptr;
}

CppSQLite3Pool::FileIds CppSQLite3Pool::IdsOf(const std::wstring& path) {
    FileIds ids;
    FileSys::FileStat info;
    if (!FileSys::StatPath(path, info)) return ids;
    ids.device = info.device;
    ids.id = info.fileId;
    ids.known = true;
    return ids;
}

std::shared_ptr<CppSQLite3Connection> CppSQLite3Pool::Open(const std::wstring& path) {
    std::lock_guard<std::mutex> guard(m_openMutex);
    auto opened = m_opened.find(path);
    if (opened != m_opened.end()) {
        // Another file at the path, beside the log the pool's connections
        // wrote for the one before: that log holds the pages of a file that is
        // gone. (A log that came with the new file is another file; it stays.)
        FileIds file = IdsOf(path), log = IdsOf(path + L"-wal");
        if (file.known && !(file == opened->second.file) && log == opened->second.log) {
            for (const wchar_t* suffix : {L"-wal", L"-shm"}) FileSys::DeleteFileAt(path + suffix);
        }
    }
    auto fresh = std::make_shared<CppSQLite3Connection>(path);
    m_opened[path] = Opened{IdsOf(path), IdsOf(path + L"-wal")};
    return fresh;
}

void CppSQLite3Pool::Drop(const Key& key, const std::shared_ptr<CppSQLite3Connection>& connection) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_entries.find(key);
    if (found != m_entries.end() && found->second.connection == connection) m_entries.erase(found);
}

void CppSQLite3Pool::GiveBack(std::shared_ptr<CppSQLite3Connection> connection) {
    if (!connection) return;
    bool usable = connection->Clean();
    connection->SetStop(nullptr);
    // Only a commit of its own changes the file under it (a checkpoint); any
    // other change is someone else's and is found before the next use.
    if (usable && connection->CommittedSinceRemembered()) connection->RememberFile();
    // Erasing drops the pool's reference only; the argument still holds one, so
    // a connection being closed closes after the lock is released.
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_entries.find(Key{connection->Path(), std::this_thread::get_id()});
    if (found == m_entries.end() || found->second.connection != connection) {
        found = std::find_if(m_entries.begin(), m_entries.end(),
                             [&](const auto& entry) { return entry.second.connection == connection; });
    }
    if (found == m_entries.end()) return;
    if (m_closed || !usable) {
        m_entries.erase(found);
        return;
    }
    found->second.inUse = false;
}

void CppSQLite3Pool::CloseThread() {
    std::vector<std::shared_ptr<CppSQLite3Connection>> closing;  // closed after the lock is released
    std::lock_guard<std::mutex> guard(m_mutex);
    std::thread::id self = std::this_thread::get_id();
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        if (entry->first.second != self) {
            ++entry;
            continue;
        }
        closing.push_back(std::move(entry->second.connection));
        entry = m_entries.erase(entry);
    }
}

void CppSQLite3Pool::CloseAll() {
    std::vector<std::shared_ptr<CppSQLite3Connection>> closing;  // closed after the lock is released
    std::lock_guard<std::mutex> guard(m_mutex);
    m_closed = true;
    closing = TakeIdle(nullptr);
}

void CppSQLite3Pool::CloseIdle(const std::wstring& path) {
    std::vector<std::shared_ptr<CppSQLite3Connection>> closing;
    std::lock_guard<std::mutex> guard(m_mutex);
    closing = TakeIdle(&path);
}

std::vector<std::shared_ptr<CppSQLite3Connection>> CppSQLite3Pool::TakeIdle(const std::wstring* path) {
    std::vector<std::shared_ptr<CppSQLite3Connection>> taken;
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        if (entry->second.inUse || (path && entry->first.first != *path)) {
            ++entry;
            continue;
        }
        taken.push_back(std::move(entry->second.connection));
        entry = m_entries.erase(entry);
    }
    return taken;
}

size_t CppSQLite3Pool::KeptCount() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_entries.size();
}

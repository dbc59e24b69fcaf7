// A parsed id -> value catalog (rows with "id" and "value" attributes) kept
// for as long as its file stays the same version. The version is the file's
// identity: device, inode, size and modification time to the nanosecond, so
// an edited or replaced file is parsed again at the next lookup. A file
// changed within the last two seconds is parsed at every lookup until it
// settles, because a second edit of the same size inside one timestamp tick
// would keep its identity. A version that could not be read or parsed is
// tried again at every lookup.
// Safe between threads: lookups share one immutable parsed table; a new
// version is parsed outside the lock and published whole.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class CCatalogCache {
public:
    // The value of the first row whose id equals id exactly; empty when the
    // file is missing or unreadable, no row carries the id, or its value is empty.
    std::wstring Lookup(const std::wstring& path, const std::wstring& id);

private:
    struct Identity {
        std::wstring path;
        unsigned long long device = 0;
        unsigned long long inode = 0;
        long long size = -1;
        long long mtimeSec = 0;
        long long mtimeNsec = 0;
        bool operator==(const Identity& other) const;
    };
    struct Table {
        Identity identity;
        bool settled = false;  // old enough that an unseen edit would change the identity
        std::unordered_map<std::wstring, std::wstring> rows;
    };

    static bool Stat(const std::wstring& path, Identity& identity);
    static std::shared_ptr<const Table> Parse(const Identity& identity);

    std::mutex m_mutex;
    std::shared_ptr<const Table> m_table;
};

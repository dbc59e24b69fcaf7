#include "config/CatalogCache.h"

#include <ctime>

#include "platform/FileSystem.h"
#include "platform/Xml.h"

bool CCatalogCache::Identity::operator==(const Identity& other) const {
    return path == other.path && device == other.device && inode == other.inode && size == other.size &&
           mtimeSec == other.mtimeSec && mtimeNsec == other.mtimeNsec;
}

bool CCatalogCache::Stat(const std::wstring& path, Identity& identity) {
    FileSys::FileStat st;
    if (!FileSys::StatPath(path, st) || !st.regular) return false;
    identity.path = path;
    identity.device = st.device;
    identity.inode = st.fileId;
    identity.size = st.size;
    identity.mtimeSec = st.modifiedNs / 1000000000;
    identity.mtimeNsec = st.modifiedNs % 1000000000;
    return true;
}

// The identity is taken before the file is read, so a file changed in between
// is parsed again at the next lookup rather than kept under a stale version.
std::shared_ptr<const CCatalogCache::Table> CCatalogCache::Parse(const Identity& identity) {
    auto table = std::make_shared<Table>();
    table->identity = identity;
    // Timestamps move in kernel ticks; two seconds leave a wide margin over any tick.
    table->settled = std::time(nullptr) - identity.mtimeSec >= 2;
    Generic::CXml document;
    if (!document.Open(identity.path)) {
        // Empty for now, but never trusted: the failure may pass (no descriptor
        // left, a permission fixed) without the file changing.
        table->settled = false;
        return table;
    }
    Generic::CXmlNodes rows = document.SelectNodes(L"//row");
    for (int i = 0; i < rows.GetCount(); ++i) {
        Generic::CXmlNode row = rows.GetItem(i);
        std::wstring id = row.GetAttribute(L"id", L"");
        if (id.empty()) continue;
        table->rows.emplace(id, row.GetAttribute(L"value", L""));  // the first row of an id wins
    }
    return table;
}

std::wstring CCatalogCache::Lookup(const std::wstring& path, const std::wstring& id) {
    Identity identity;
    if (id.empty() || !Stat(path, identity)) return L"";
    std::shared_ptr<const Table> table;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        table = m_table;
    }
    if (!table || !table->settled || !(table->identity == identity)) {
        table = Parse(identity);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_table = table;
    }
    auto found = table->rows.find(id);
    return found == table->rows.end() ? std::wstring() : found->second;
}

#include "store/StoreSupport.h"

#include "config/ConfigData.h"
#include "platform/os/FileSystem.h"

namespace Store {

std::wstring Encoded(std::wstring text) {
    EncodeString(text);
    return text;
}

std::wstring Decoded(std::wstring text) {
    DecodeString(text);  // leaves the text unchanged when it is no encoding
    return text;
}

std::wstring Reroot(const std::wstring& path, const std::wstring& dataPath) {
    if (path.empty() || dataPath.empty()) return path;
    std::wstring old = path.substr(0, dataPath.size());
    std::wstring out;
    size_t from = 0;
    for (size_t at = path.find(old); at != std::wstring::npos; at = path.find(old, from)) {
        out.append(path, from, at - from);
        out += dataPath;
        from = at + old.size();
    }
    out.append(path, from, std::wstring::npos);
    return out;
}

std::wstring RerootMissing(const std::wstring& path) {
    if (path.empty()) return path;
    // Without a data path nothing is re-rooted: the file need not be looked for.
    const std::wstring dataPath = CConfigData::GetInstance()->GetDataPath();
    if (dataPath.empty() || FileSys::IsPathFind(path)) return path;
    return Reroot(path, dataPath);
}

std::wstring Sql(const wchar_t* id) { return id ? CConfigData::GetInstance()->GetSQL(id) : std::wstring(); }

bool Open(const wchar_t* function, const UserSession& session, CppSQLite3DBU& db) {
    if (CDBHelper::OpenDB(session.dbPath, db, session.connections, session.stop)) return true;
    SKLOG(function, L"数据库打开失败,数据库文件名=%s", session.dbPath.c_str());
    return false;
}

}  // namespace Store

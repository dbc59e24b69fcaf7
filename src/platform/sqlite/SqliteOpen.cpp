#include "platform/sqlite/SqliteOpen.h"

#include <cerrno>
#include <cstdio>

#include "platform/os/FileSystem.h"
#include "platform/base/Text.h"

namespace {

#ifdef _WIN32
constexpr const char* kFileLayer = "win32-longpath";  // takes "\\?\" names beyond 260 characters
#else
constexpr const char* kFileLayer = nullptr;
#endif

}  // namespace

int SqliteOpen(const std::wstring& path, sqlite3** db, int flags) {
    return sqlite3_open_v2(FileSys::ToLibraryPath(path).c_str(), db, flags, kFileLayer);
}

std::string SqliteOpenError(const std::wstring& path, sqlite3* db, int rc) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if ((rc & 0xFF) != SQLITE_CANTOPEN || !FileSys::IsPathFind(path)) return message;
    std::FILE* file = FileSys::OpenStream(path, "rb");
    if (file) {
        std::fclose(file);
        return message;
    }
    return message + " (" + Text::ToUtf8(FileSys::ErrorText(errno)) + ")";
}

#include "platform/sqlite/SqliteOpen.h"

#include "platform/os/FileSystem.h"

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

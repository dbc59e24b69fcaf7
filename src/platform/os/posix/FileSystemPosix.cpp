#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <vector>

#include "platform/os/FileSystem.h"
#include "platform/os/System.h"
#include "platform/base/Text.h"

namespace FileSys {

namespace {

std::wstring EnvFolder(const char* name) {
    std::wstring value = Sys::GetEnv(name);
    return value.empty() ? value : WithSeparator(value);
}

}  // namespace

std::wstring GetDllPath(const wchar_t* /*moduleFileName*/) {
    std::wstring fromEnv = EnvFolder("SKIFFLINE_MODULE_DIR");
    if (!fromEnv.empty()) return fromEnv;
    Dl_info info{};
    // dladdr finds the loaded object that contains this very function, so the folder is the
    // module's own even when the host program lives elsewhere.
    if (dladdr(reinterpret_cast<void*>(&GetDllPath), &info) == 0 || !info.dli_fname) return L"./";
    std::string file = info.dli_fname;
    size_t slash = file.rfind('/');
    if (slash == std::string::npos) return L"./";
    // The slash stays on: "/opt/app/libx.so" gives "/opt/app/".
    return Text::FromUtf8(file.substr(0, slash + 1));
}

std::wstring GetSystemRoot() {
    std::wstring root = EnvFolder("SKIFFLINE_SYSTEM_ROOT");
    if (!root.empty()) return root;
    root = EnvFolder("HOME");
    return root.empty() ? L"/" : root;
}

bool StatPath(const std::wstring& path, FileStat& out) {
    struct stat st;
    if (path.empty() || ::stat(ToNative(path).c_str(), &st) != 0) return false;
    out.directory = S_ISDIR(st.st_mode);
    out.regular = S_ISREG(st.st_mode);
    out.size = static_cast<int64_t>(st.st_size);
    // Seconds and nanoseconds join into one count: 2 s and 5 ns give 2000000005.
    out.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out.device = static_cast<uint64_t>(st.st_dev);
    out.fileId = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool SetModified(const std::wstring& path, int64_t nanoseconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    if (nanoseconds < 0) {
        times[1].tv_sec = 0;
        times[1].tv_nsec = UTIME_NOW;
    } else {
        times[1].tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
        times[1].tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    }
    return !path.empty() && ::utimensat(AT_FDCWD, ToNative(path).c_str(), times, 0) == 0;
}

bool IsPathFind(const std::wstring& path) {
    FileStat st;
    return StatPath(path, st);
}

bool IsDirectory(const std::wstring& path) {
    FileStat st;
    return StatPath(path, st) && st.directory;
}

namespace {

// The path without trailing separators: one would make lstat look through a link.
std::wstring WithoutTrailingSeparators(const std::wstring& path) {
    std::wstring name = path;
    while (name.size() > 1 && IsSeparator(name.back())) name.pop_back();
    return name;
}

}  // namespace

bool IsLink(const std::wstring& path) {
    const std::wstring name = WithoutTrailingSeparators(path);
    struct stat st;
    return !name.empty() && ::lstat(ToNative(name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsTaken(const std::wstring& path) {
    const std::wstring name = WithoutTrailingSeparators(path);
    struct stat st;
    if (name.empty()) return false;
    // Anything but "not there" may be something there.
    return ::lstat(ToNative(name).c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

std::wstring AbsolutePath(const std::wstring& path) {
    if (path.empty() || path[0] == L'/') return path;
    std::vector<char> buffer(4096);
    while (!::getcwd(buffer.data(), buffer.size())) {
        // Only a buffer that is too small (ERANGE) is worth another try. It doubles from 4096
        // bytes up to 1 MiB, after which the path is returned as given.
        if (errno != ERANGE || buffer.size() >= (1u << 20)) return path;
        buffer.resize(buffer.size() * 2);
    }
    std::wstring relative = path;
    while (relative.compare(0, 2, L"./") == 0) relative.erase(0, 2);
    return WithSeparator(Text::FromUtf8(buffer.data())) + relative;
}

bool IsRelativePath(const std::wstring& path) { return !path.empty() && path[0] != L'/'; }

bool CreateDir(const std::wstring& path, bool* made) {
    if (made) *made = false;
    if (path.empty()) return false;
    if (::mkdir(ToNative(path).c_str(), 0700) == 0) {
        if (made) *made = true;
        return true;
    }
    return errno == EEXIST && IsDirectory(path);
}

bool SetPrivate(const std::wstring& path) { return ::chmod(ToNative(path).c_str(), 0600) == 0; }

bool DeleteFileAt(const std::wstring& path) { return ::unlink(ToNative(path).c_str()) == 0; }

bool MoveTo(const std::wstring& source, const std::wstring& target) {
    return ::rename(ToNative(source).c_str(), ToNative(target).c_str()) == 0;
}

bool RemoveTree(const std::wstring& path) {
    std::error_code error;
    std::filesystem::remove_all(ToNative(path), error);
    // remove_all reports no error for a missing path, so that counts as removed.
    return !error;
}

bool RemoveEmptyDir(const std::wstring& path) { return ::rmdir(ToNative(path).c_str()) == 0; }

int64_t FileSize(const std::wstring& path) {
    FileStat st;
    return StatPath(path, st) ? st.size : -1;
}

std::FILE* OpenStream(const std::wstring& path, const char* mode) {
    return std::fopen(ToNative(path).c_str(), mode);
}

int64_t FreeSpace(const std::wstring& folder) {
    struct statvfs space {};
    if (::statvfs(ToNative(folder).c_str(), &space) != 0) return -1;
    // f_bavail is the number of blocks open to unprivileged users, in units of f_frsize; widening
    // before the product keeps it from overflowing 32 bits.
    return static_cast<int64_t>(static_cast<uint64_t>(space.f_bavail) * space.f_frsize);
}

bool ListFolder(const std::wstring& folder, std::vector<std::wstring>& names) {
    names.clear();
    DIR* dir = ::opendir(ToNative(folder).c_str());
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(Text::FromUtf8(name));
    }
    ::closedir(dir);
    return true;
}

// Unicode's simple upper case, as Windows folds names, whatever the
// process's own locale is.
namespace {
// Freed when the module is unloaded, so a host that loads it again leaks nothing.
struct UnicodeLocale {
    locale_t handle = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    ~UnicodeLocale() {
        if (handle) ::freelocale(handle);
    }
};
}  // namespace

std::wstring FoldCase(const std::wstring& name) {
    std::wstring folded = name;
    for (wchar_t& c : folded) {
        if (c < 0x80) {
            // The locale (some 200 KB of tables) is loaded only for a name that needs it.
            if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
            continue;
        }
        static const UnicodeLocale unicode;
        c = static_cast<wchar_t>(unicode.handle ? ::towupper_l(c, unicode.handle) : std::towupper(c));
    }
    return folded;
}

std::wstring ErrorText(int error) { return Text::FromUtf8(std::strerror(error)); }

std::string ToLibraryPath(const std::wstring& path) { return ToNative(path); }

std::wstring MakeTempDir(const std::wstring& prefix) {
    std::string pattern = ToNative(prefix) + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    // mkdtemp writes the chosen characters into its argument, so it gets a writable copy ending in
    // a null.
    name.push_back('\0');
    if (!::mkdtemp(name.data())) return std::wstring();  // 0700
    return Text::FromUtf8(name.data());
}

}  // namespace FileSys

std::wstring AllocNewUUID() {
    uuid_t id;
    uuid_generate(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return Text::FromUtf8(text);
}

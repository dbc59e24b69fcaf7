#include <rpc.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <random>
#include <vector>

#include "platform/os/FileSystem.h"
#include "platform/os/System.h"
#include "platform/base/Text.h"
#include "platform/os/win32/Win32Error.h"
#include "platform/os/win32/Win32Path.h"

namespace FileSys {

namespace {

// An override given with "/" comes out in Windows form like every other folder.
std::wstring EnvFolder(const char* name) {
    std::wstring value = Sys::GetEnv(name);
    return value.empty() ? value : WithSeparator(PlatformPath(value));
}

// For a link these are the attributes of the link itself, whereas the handle opened in StatPath
// follows it to the target.
bool Attributes(const std::wstring& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    return !path.empty() && ::GetFileAttributesExW(Win32Path(path).c_str(), GetFileExInfoStandard, &data);
}

// low is unsigned, so it widens without sign bits and fills the lower half: high 1 and low 5 give
// 4294967301.
int64_t Join(DWORD high, DWORD low) { return (static_cast<int64_t>(high) << 32) | low; }

// FILETIME counts 100 ns from 1601.
int64_t UnixNanoseconds(const FILETIME& time) {
    // The ticks up to 1970 come off first, then the rest is scaled: 116444736010000000 is 10000000
    // ticks past 1970, which gives 1000000000 ns, one second.
    const int64_t kFrom1601 = 116444736000000000LL;
    return (Join(time.dwHighDateTime, time.dwLowDateTime) - kFrom1601) * 100;
}

std::wstring ModuleFile(HMODULE module) {
    std::vector<wchar_t> buffer(MAX_PATH);
    while (true) {
        DWORD n = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::wstring();
        // A name that does not fit is cut and the count equals the buffer size, so only a smaller
        // count proves the name whole. The buffer doubles from 260 characters (520, 1040 and so
        // on) to 33280; a name that fills even that gives an empty result.
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        if (buffer.size() >= 32768) return std::wstring();
        buffer.resize(buffer.size() * 2);
    }
}

// The drive the system lives on: the first three characters of the system
// folder ("C:\\"), where the host's other components keep their files.
std::wstring SystemDrive() {
    wchar_t buffer[MAX_PATH] = {};
    UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH);
    // A length of MAX_PATH or more is the size needed, with no path in the buffer; under three
    // characters there is no drive to take.
    if (length < 3 || length >= MAX_PATH) return std::wstring();
    return std::wstring(buffer, 3);
}

}  // namespace

std::wstring GetDllPath(const wchar_t* /*moduleFileName*/) {
    std::wstring fromEnv = EnvFolder("SKIFFLINE_MODULE_DIR");
    if (!fromEnv.empty()) return fromEnv;
    // The module holding this function, whatever the host named the file.
    HMODULE module = nullptr;
    // The reference count is left unchanged, so there is nothing to release afterwards and the
    // lookup does not keep the module loaded.
    if (!::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&GetDllPath), &module))
        return L".\\";
    std::wstring file = ModuleFile(module);
    size_t slash = LastSeparator(file);
    return slash == std::wstring::npos ? L".\\" : file.substr(0, slash + 1);
}

std::wstring GetSystemRoot() {
    std::wstring root = EnvFolder("SKIFFLINE_SYSTEM_ROOT");
    if (!root.empty()) return root;
    root = SystemDrive();
    return root.empty() ? L"C:\\" : root;
}

// The handle gives the volume and file index as well; a file another process
// holds without sharing is still described by its attributes.
bool StatPath(const std::wstring& path, FileStat& out) {
    if (path.empty()) return false;
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. Only attributes are
    // requested, so no right to read the contents is needed.
    HANDLE handle = ::CreateFileW(Win32Path(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    WIN32_FILE_ATTRIBUTE_DATA data;
    DWORD attributes, sizeHigh, sizeLow;
    FILETIME written;
    if (handle != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(handle, &info)) {
        attributes = info.dwFileAttributes;
        sizeHigh = info.nFileSizeHigh;
        sizeLow = info.nFileSizeLow;
        written = info.ftLastWriteTime;
        out.device = info.dwVolumeSerialNumber;
        out.fileId = static_cast<uint64_t>(Join(info.nFileIndexHigh, info.nFileIndexLow));
    } else if (Attributes(path, data)) {
        attributes = data.dwFileAttributes;
        sizeHigh = data.nFileSizeHigh;
        sizeLow = data.nFileSizeLow;
        written = data.ftLastWriteTime;
        // Zero in both fields means that the identity is unknown: two files described this way
        // cannot be told apart by them.
        out.device = out.fileId = 0;
    } else {
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
        return Win32Failed();
    }
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    out.directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out.regular = !out.directory && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
    // The system gives no meaningful size for a folder, so 0 is reported in its place.
    out.size = out.directory ? 0 : Join(sizeHigh, sizeLow);
    out.modifiedNs = UnixNanoseconds(written);
    return true;
}

bool IsPathFind(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return Attributes(path, data) || Win32Failed();
}

bool IsDirectory(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!Attributes(path, data)) return Win32Failed();
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsLink(const std::wstring& path) {
    std::wstring name = path;
    while (name.size() > 1 && IsSeparator(name.back())) name.pop_back();
    if (name.empty()) return false;
    DWORD attributes = ::GetFileAttributesW(Win32Path(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The attributes are those of a link itself, never of what it names.
bool IsTaken(const std::wstring& path) { return IsPathFind(path); }

std::wstring AbsolutePath(const std::wstring& path) {
    if (path.empty()) return path;
    std::vector<wchar_t> buffer(MAX_PATH);
    while (true) {
        DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (n == 0) return path;
        // A count below the buffer size is the length written. Otherwise it is the size needed,
        // and the next round checks again, since the current folder can change between two calls.
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        buffer.resize(n + 1);
    }
}

bool IsRelativePath(const std::wstring& path) {
    if (path.empty() || IsSeparator(path[0])) return false;
    return !(path.size() > 2 && path[1] == L':' && IsSeparator(path[2]));
}

bool CreateDir(const std::wstring& path, bool* made) {
    if (made) *made = false;
    if (path.empty()) return false;
    if (::CreateDirectoryW(Win32Path(path).c_str(), nullptr)) {
        if (made) *made = true;
        return true;
    }
    DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS && IsDirectory(path)) return true;
    SetErrnoFromWin32(error);
    return false;
}

bool SetModified(const std::wstring& path, int64_t nanoseconds) {
    if (path.empty()) return false;
    FILETIME written;
    if (nanoseconds < 0) {
        ::GetSystemTimeAsFileTime(&written);
    } else {
        const uint64_t ticks = static_cast<uint64_t>(nanoseconds / 100) + 116444736000000000ULL;
        written.dwLowDateTime = static_cast<DWORD>(ticks);
        written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    }
    HANDLE handle = ::CreateFileW(Win32Path(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Win32Failed();
    const bool set = ::SetFileTime(handle, nullptr, nullptr, &written) != 0;
    ::CloseHandle(handle);
    return set;
}

// With no mode to set, the result tells only whether the path exists.
bool SetPrivate(const std::wstring& path) { return IsPathFind(path); }  // no permission bits

namespace {

// Replacing or deleting a file another program holds open says only "access
// denied"; asking for the right to delete it, sharing everything, tells a held
// file (a sharing violation) from one that may not be touched.
bool FailedOn(const std::wstring& path) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
        HANDLE handle = ::CreateFileW(Win32Path(path).c_str(), DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
        } else if (::GetLastError() == ERROR_SHARING_VIOLATION) {
            SetErrnoFromWin32(ERROR_SHARING_VIOLATION);
            return false;
        }
    }
    SetErrnoFromWin32(error);
    return false;
}

}  // namespace

bool DeleteFileAt(const std::wstring& path) { return ::DeleteFileW(Win32Path(path).c_str()) || FailedOn(path); }

// MoveFileExW replaces files but not folders: an empty target folder is
// removed first, as rename(2) would replace it.
bool MoveTo(const std::wstring& source, const std::wstring& target) {
    if (IsDirectory(source) && IsDirectory(target)) ::RemoveDirectoryW(Win32Path(target).c_str());
    return ::MoveFileExW(Win32Path(source).c_str(), Win32Path(target).c_str(), MOVEFILE_REPLACE_EXISTING) ||
           FailedOn(target);
}

// Own walk rather than std::filesystem, which refuses long paths here. A
// linked folder (a reparse point) is removed itself, never followed. A
// missing path is nothing to remove.
bool RemoveTree(const std::wstring& path) {
    DWORD attributes = ::GetFileAttributesW(Win32Path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError() == ERROR_FILE_NOT_FOUND ||
                                                      ::GetLastError() == ERROR_PATH_NOT_FOUND;
    // The read-only attribute can make Windows refuse the deletion, so it is cleared first.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        ::SetFileAttributesW(Win32Path(path).c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileAt(path);
    bool ok = true;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        std::wstring folder = WithSeparator(path);
        WIN32_FIND_DATAW data;
        HANDLE find = ::FindFirstFileW(Win32Path(folder + L"*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = data.cFileName;
                // RemoveTree stands before ok in the condition, so one failure does not stop the
                // walk: the other entries are still removed and ok stays false. Without the test
                // for "." and ".." the walk would enter the folder itself again and its parent.
                if (name != L"." && name != L"..") ok = RemoveTree(folder + name) && ok;
            } while (::FindNextFileW(find, &data));
            ::FindClose(find);
        }
    }
    // Comes after the walk because a folder must be empty to be removed. The attempt is made even
    // when an entry failed, and that earlier failure still decides the result.
    return (::RemoveDirectoryW(Win32Path(path).c_str()) || Win32Failed()) && ok;
}

bool RemoveEmptyDir(const std::wstring& path) { return ::RemoveDirectoryW(Win32Path(path).c_str()) || Win32Failed(); }

int64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!Attributes(path, data)) {
        Win32Failed();
        return -1;
    }
    return Join(data.nFileSizeHigh, data.nFileSizeLow);
}

namespace {

// A reader shares everything, so replacing the file (MoveFileExW) is never
// held up by it; a reader that meets the moment of a replacement tries again
// for a little while instead of taking the file for unreadable.
std::FILE* OpenForReading(const std::wstring& path) {
    for (int attempt = 0;; ++attempt) {
        HANDLE handle = ::CreateFileW(Win32Path(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            // Ownership moves up step by step: the descriptor takes over the handle, then the
            // stream takes over the descriptor. A failure therefore closes only the newest owner,
            // and fclose on the returned stream closes everything.
            int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
            if (fd < 0) {
                ::CloseHandle(handle);
                return nullptr;
            }
            std::FILE* stream = ::_fdopen(fd, "rb");
            if (!stream) ::_close(fd);
            return stream;
        }
        const DWORD error = ::GetLastError();
        // Only these two errors can come from a replacement under way; a missing file fails at
        // once. Attempts 0 to 19 each sleep 5 ms, about 100 ms in all, and the failure of attempt
        // 20 is final. A file denied for good costs the same wait.
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || attempt >= 20) {
            Win32Failed();
            return nullptr;
        }
        ::Sleep(5);
    }
}

}  // namespace

std::FILE* OpenStream(const std::wstring& path, const char* mode) {
    // Only the exact text "rb" gets the sharing and the retries; "r" or "rb+" goes to _wfopen.
    if (std::string(mode) == "rb") return OpenForReading(path);
    std::wstring wideMode;
    for (const char* p = mode; *p; ++p) wideMode.push_back(static_cast<wchar_t>(*p));
    return ::_wfopen(Win32Path(path).c_str(), wideMode.c_str());
}

int64_t FreeSpace(const std::wstring& folder) {
    ULARGE_INTEGER available;
    // This figure is what the calling user may still use, which a quota can make smaller than the
    // disk's free space.
    if (!::GetDiskFreeSpaceExW(Win32Path(folder).c_str(), &available, nullptr, nullptr)) return -1;
    return static_cast<int64_t>(available.QuadPart);
}

bool ListFolder(const std::wstring& folder, std::vector<std::wstring>& names) {
    names.clear();
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW(Win32Path(WithSeparator(folder) + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND || Win32Failed();
    do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return true;
}

// Without linguistic casing LCMapStringEx folds by the file system's rules.
std::wstring FoldCase(const std::wstring& name) {
    if (name.empty()) return name;
    std::wstring folded(name.size(), L'\0');
    int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(), static_cast<int>(name.size()),
                            &folded[0], static_cast<int>(folded.size()), nullptr, nullptr, 0);
    return n == static_cast<int>(name.size()) ? folded : name;
}

std::wstring ErrorText(int error) {
    if (error == EBUSY) return L"held by another program";
    return Text::FromUtf8(std::strerror(error));
}

std::string ToLibraryPath(const std::wstring& path) { return Text::ToUtf8(Win32Path(path)); }

std::wstring MakeTempDir(const std::wstring& prefix) {
    static const wchar_t kChars[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring path = prefix;
        // The 36 leaves out the terminating null of kChars: 0 picks "a" and 35 picks "9".
        for (int i = 0; i < 6; ++i) path.push_back(kChars[device() % 36]);
        // Creating the folder is itself the test of the name, so no other process can take it
        // between a check and the creation. A taken name draws six new characters; another error,
        // such as a missing parent, ends the loop, since a new name would not cure it.
        if (::CreateDirectoryW(Win32Path(path).c_str(), nullptr)) return path;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    Win32Failed();
    return std::wstring();
}

}  // namespace FileSys

std::wstring AllocNewUUID() {
    UUID id;
    RPC_WSTR text = nullptr;
    // Only RPC_S_OK passes, so an id that UuidCreate reports as unique to this machine alone gives
    // an empty result too.
    if (::UuidCreate(&id) != RPC_S_OK || ::UuidToStringW(&id, &text) != RPC_S_OK || !text)
        return std::wstring();
    // Copied before the system's own string is freed, which has to be done with RpcStringFreeW.
    std::wstring out(reinterpret_cast<const wchar_t*>(text));
    ::RpcStringFreeW(&text);
    // Lower case matches the form that uuid_unparse_lower gives on POSIX.
    for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(c));
    return out;
}

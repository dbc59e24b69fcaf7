#include <windows.h>

#include <vector>

#include "platform/os/FileSystem.h"
#include "platform/os/win32/Win32Path.h"

namespace FileSys {

namespace {

// CreateDirectoryW leaves room for an 8.3 name in MAX_PATH.
constexpr size_t kShortLimit = MAX_PATH - 12;

bool Verbatim(const std::wstring& path) {
    return path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\\\.\\") == 0;
}

// "C:\..." or "\\server\share\...": the path names one place whatever the
// working folder is.
bool Absolute(const std::wstring& path) {
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return true;
    return path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\' && RootLength(path) != std::wstring::npos;
}

// What the system's normalisation would do and "\\?\" does not: "." and ".."
// resolved, doubled separators joined. Trailing dots and spaces stay, so a
// name that has them (written by another program) is reached as it is.
std::wstring Resolved(const std::wstring& path) {
    const size_t root = RootLength(path);
    std::vector<std::wstring> parts;
    size_t start = root;
    while (start < path.size()) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring part = path.substr(start, end - start);
        if (part == L"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::wstring out = path.substr(0, root);
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? L"\\" : L"") + parts[i];
    if (!parts.empty() && path.back() == L'\\') out += L'\\';
    return out;
}

// The full form of a relative path, taken by the system.
std::wstring FullPath(const std::wstring& path) {
    DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::vector<wchar_t> buffer(size + 1);
    DWORD written = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (written == 0 || written >= buffer.size()) return path;
    return std::wstring(buffer.data(), written);
}

std::wstring Prefixed(const std::wstring& full) {
    if (Verbatim(full)) return full;
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace

std::wstring Win32Path(const std::wstring& path) {
    std::wstring native = path;
    for (wchar_t& c : native)
        if (c == L'/') c = L'\\';
    if (Verbatim(native)) return native;
    if (Absolute(native)) return Prefixed(Resolved(native));
    if (native.size() < kShortLimit) return native;
    return Prefixed(FullPath(native));
}

}  // namespace FileSys

#include <windows.h>

#include <vector>

#include "platform/os/win32/Win32Path.h"

namespace FileSys {

namespace {

// CreateDirectoryW leaves room for an 8.3 name in MAX_PATH.
constexpr size_t kShortLimit = MAX_PATH - 12;

// "\\?\" turns off the system's own normalisation, so the full form is
// taken first: it resolves "." and "..", doubled separators and a relative path.
std::wstring FullPath(const std::wstring& path) {
    DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::vector<wchar_t> buffer(size + 1);
    DWORD written = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (written == 0 || written >= buffer.size()) return path;
    return std::wstring(buffer.data(), written);
}

}  // namespace

std::wstring Win32Path(const std::wstring& path) {
    std::wstring native = path;
    for (wchar_t& c : native)
        if (c == L'/') c = L'\\';
    if (native.size() < kShortLimit || native.compare(0, 4, L"\\\\?\\") == 0) return native;
    std::wstring full = FullPath(native);
    if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0) return full;
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace FileSys

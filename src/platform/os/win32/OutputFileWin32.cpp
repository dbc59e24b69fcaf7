/*
 * Writes through a Win32 handle, kept as an integer in m_handle from a successful Open or
 * OpenUnique until Close or the destructor. A second open while one is held is refused, so the
 * first handle is not lost. Write needs an open file. Failing system calls lead straight to
 * Win32Failed, before another call can replace the last error.
 */
#include <windows.h>

#include <random>

#include "platform/os/OutputFile.h"
#include "platform/os/win32/Win32Error.h"
#include "platform/os/win32/Win32Path.h"

namespace FileSys {

namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// CREATE_NEW fails on an existing name; a reparse point at the name is opened
// itself rather than followed.
HANDLE Create(const std::wstring& path, DWORD disposition) {
    // Share mode 0 shuts out others while the file is being written: their attempts to read, write
    // or delete it fail with a sharing violation.
    return ::CreateFileW(Win32Path(path).c_str(), GENERIC_WRITE, 0, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

COutputFile::~COutputFile() {
    if (m_handle != kNone) ::CloseHandle(AsHandle(m_handle));
}

bool COutputFile::Open(const std::wstring& path, Mode mode) {
    if (m_handle != kNone || path.empty()) return false;
    HANDLE handle = Create(path, mode == Mode::Exclusive ? CREATE_NEW : CREATE_ALWAYS);
    if (handle == INVALID_HANDLE_VALUE) return Win32Failed();
    m_handle = reinterpret_cast<intptr_t>(handle);
    m_path = path;
    return true;
}

bool COutputFile::OpenUnique(const std::wstring& prefix) {
    if (m_handle != kNone) return false;
    static const wchar_t kChars[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring path = prefix;
        for (int i = 0; i < 6; ++i) path.push_back(kChars[device() % 36]);
        HANDLE handle = Create(path, CREATE_NEW);
        if (handle != INVALID_HANDLE_VALUE) {
            m_handle = reinterpret_cast<intptr_t>(handle);
            m_path = path;
            return true;
        }
        DWORD error = ::GetLastError();
        // Only a taken name is worth another draw; a different error would meet the next name as
        // well.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return Win32Failed();
    }
    return Win32Failed();
}

bool COutputFile::Write(const char* data, size_t size) {
    while (size > 0) {
        // WriteFile takes a 32-bit count, so the data goes in pieces of at most 1 GiB: 2.5 GiB is
        // asked for as 1, 1 and 0.5.
        DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(AsHandle(m_handle), data, chunk, &written, nullptr)) return Win32Failed();
        if (written == 0) return Win32Failed();
        data += written;
        size -= written;
    }
    return true;
}

bool COutputFile::Close() {
    if (m_handle == kNone) return false;
    HANDLE handle = AsHandle(m_handle);
    // Cleared first, so the destructor does not close the handle a second time, even when this
    // close fails.
    m_handle = kNone;
    return ::CloseHandle(handle) || Win32Failed();
}

}  // namespace FileSys

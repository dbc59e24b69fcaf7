#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/os/FileSystem.h"
#include "platform/os/OutputFile.h"

namespace FileSys {

COutputFile::~COutputFile() {
    if (m_handle != kNone) ::close(static_cast<int>(m_handle));
}

bool COutputFile::Open(const std::wstring& path, Mode mode) {
    if (m_handle != kNone || path.empty()) return false;
    const std::string native = ToNative(path);
    // A new file is made 0600 by its open; only an existing one, which keeps
    // its mode through O_TRUNC, needs the mode set.
    int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_EXCL, 0600);
    const bool existed = fd < 0 && errno == EEXIST && mode == Mode::Replace;
    if (existed) fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    if (existed && ::fchmod(fd, 0600) != 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    m_handle = fd;
    m_path = path;
    return true;
}

bool COutputFile::OpenUnique(const std::wstring& prefix) {
    if (m_handle != kNone) return false;
    std::string pattern = ToNative(prefix) + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);  // 0600
    if (fd < 0) return false;
    m_handle = fd;
    m_path = prefix;  // mkostemp chose six ASCII characters
    // Counted from the end of the native name, since a UTF-8 prefix can be longer than the wide
    // one.
    for (size_t i = pattern.size() - 6; i < pattern.size(); ++i)
        m_path.push_back(static_cast<wchar_t>(name[i]));
    return true;
}

bool COutputFile::Write(const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(static_cast<int>(m_handle), data, size);
        // A signal came before a byte was written, so the same span is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool COutputFile::Close() {
    if (m_handle == kNone) return false;
    int fd = static_cast<int>(m_handle);
    // Cleared before the close, so the destructor does not close the same number again, even after
    // a failure.
    m_handle = kNone;
    return ::close(fd) == 0;
}

}  // namespace FileSys

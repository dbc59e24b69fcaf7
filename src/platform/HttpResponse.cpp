/*
 * Presents a running transfer as a response whose body is either read piece by piece or saved to a
 * file. Saving streams the body into a temporary file in the target's folder and renames it only
 * after the transfer has drained. A failure leaves as an exception, and the temporary file is then
 * removed while the target stays untouched.
 */
#include "platform/HttpResponse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/HttpClientException.h"
#include "platform/HttpTool.h"
#include "platform/HttpTransfer.h"
#include "platform/Text.h"

namespace HttpLib {

namespace {

// The error number is a parameter because building the message could change errno.
[[noreturn]] void ThrowErrno(const wchar_t* what, int error) {
    throw httpclientexceptionW(std::wstring(what) + L": " + Text::FromUtf8(std::strerror(error)) +
                                   L" (errno " + std::to_wstring(error) + L")",
                               error);
}

// A temporary file beside the target that is removed unless it was renamed into place.
class PartFile {
public:
    explicit PartFile(const std::string& target) {
        size_t slash = target.rfind('/');
        std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
        std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
        // The pattern adds 12 bytes, so a long name is shortened (at a character
        // border) to keep the temporary name within the 255 bytes of a name.
        size_t keep = std::min<size_t>(name.size(), 200);
        // Steps back while the byte at the cut continues a UTF-8 character. If a two-byte
        // character occupies bytes 199 and 200, keep drops from 200 to 199 and the whole character
        // is left out.
        while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep;
        std::string pattern = folder + "." + name.substr(0, keep) + ".part-XXXXXX";
        std::vector<char> path(pattern.begin(), pattern.end());
        // mkostemp writes the chosen name over the X's, so it needs a writable buffer with a
        // closing null.
        path.push_back('\0');
        m_fd = ::mkostemp(path.data(), O_CLOEXEC);  // 0600
        if (m_fd < 0) ThrowErrno(L"cannot create the download file", errno);
        m_path = path.data();
    }
    ~PartFile() {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_committed) ::unlink(m_path.c_str());
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    void Write(const char* data, size_t size) {
        while (size > 0) {
            ssize_t written = ::write(m_fd, data, size);
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) ThrowErrno(L"cannot write the download file", errno);
            data += written;
            size -= static_cast<size_t>(written);
        }
    }
    void CommitAs(const std::string& target) {
        int fd = m_fd;
        // Cleared before closing, so the destructor does not close the same number again when one
        // of the steps below throws.
        m_fd = -1;
        if (::close(fd) != 0) ThrowErrno(L"cannot write the download file", errno);
        if (::rename(m_path.c_str(), target.c_str()) != 0)
            ThrowErrno(L"cannot move the download into place", errno);
        m_committed = true;
    }

private:
    int m_fd = -1;
    std::string m_path;
    bool m_committed = false;
};

}  // namespace

template <typename Tool>
CHttpResponseT<Tool>::CHttpResponseT(std::unique_ptr<CHttpTransfer> transfer)
    : m_transfer(std::move(transfer)) {
    m_transfer->LiftUploadLimit();
}

template <typename Tool>
CHttpResponseT<Tool>::~CHttpResponseT() = default;

template <typename Tool>
int32_t CHttpResponseT<Tool>::GetStatus() const {
    return m_transfer->Status();
}

template <typename Tool>
size_t CHttpResponseT<Tool>::ReadContent(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    return m_transfer->Read(buffer, size);
}

template <typename Tool>
void CHttpResponseT<Tool>::SaveContent(const std::wstring& path, int32_t overwrite) {
    std::string target = Tool::ToBytes(path, true);
    if (target.empty()) ThrowErrno(L"no download file name", ENOENT);
    struct stat info {};
    // Checked before the body is drained, so a refused save creates no file and takes nothing from
    // the transfer.
    if (!overwrite && ::stat(target.c_str(), &info) == 0) ThrowErrno(L"the download file exists", EEXIST);
    PartFile part(target);
    m_transfer->Drain([&](const char* data, size_t size) { part.Write(data, size); });
    // An exception leaving Drain skips this line, and the uncommitted part file is deleted by its
    // destructor.
    part.CommitAs(target);
}

// The member bodies are visible only here, so each Tool in use must be instantiated here or it
// will not link.
template class CHttpResponseT<CHttpToolW>;

}  // namespace HttpLib

#include "platform/http/HttpResponse.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/os/FileSystem.h"
#include "platform/http/HttpClientException.h"
#include "platform/http/HttpTool.h"
#include "platform/http/HttpTransfer.h"
#include "platform/os/OutputFile.h"
#include "platform/base/Text.h"

namespace HttpLib {

namespace {

[[noreturn]] void ThrowErrno(const wchar_t* what, int error) {
    throw httpclientexceptionW(std::wstring(what) + L": " + FileSys::ErrorText(error) +
                                   L" (errno " + std::to_wstring(error) + L")",
                               error);
}

// A temporary file beside the target that is removed unless it was renamed
// into place; or, in a folder that is the caller's alone, the target itself,
// removed unless it was completed.
class PartFile {
public:
    PartFile(const std::wstring& target, bool atTarget) {
        if (atTarget) {
            if (!m_file.Open(target, FileSys::COutputFile::Mode::Exclusive))
                ThrowErrno(L"cannot create the download file", errno);
            return;
        }
        size_t slash = FileSys::LastSeparator(target);
        std::wstring folder = slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
        std::string name = Text::ToUtf8(slash == std::wstring::npos ? target : target.substr(slash + 1));
        // The pattern adds 12 bytes, so a long name is shortened (at a character
        // border) to keep the temporary name within the 255 bytes of a name.
        size_t keep = std::min<size_t>(name.size(), 200);
        while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep;
        if (!m_file.OpenUnique(folder + L"." + Text::FromUtf8(name.substr(0, keep)) + L".part-"))
            ThrowErrno(L"cannot create the download file", errno);
    }
    ~PartFile() {
        m_file.Close();
        if (!m_committed) FileSys::DeleteFileAt(m_file.Path());
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    void Write(const char* data, size_t size) {
        if (!m_file.Write(data, size)) ThrowErrno(L"cannot write the download file", errno);
    }
    void CommitAs(const std::wstring& target) {
        if (!m_file.Close()) ThrowErrno(L"cannot write the download file", errno);
        if (m_file.Path() != target && !FileSys::MoveTo(m_file.Path(), target))
            ThrowErrno(L"cannot move the download into place", errno);
        m_committed = true;
    }

private:
    FileSys::COutputFile m_file;
    bool m_committed = false;
};

}  // namespace

template <typename Tool>
CHttpResponseT<Tool>::CHttpResponseT(std::unique_ptr<CHttpTransfer> transfer)
    : m_transfer(std::move(transfer)) {
    // A server may answer before the whole upload is sent; without further Proceed calls the rest
    // would stay paused once the last allowance is used up.
    m_transfer->LiftUploadLimit();
}

// Defined here, where CHttpTransfer is complete, as unique_ptr needs the full type to delete it.
template <typename Tool>
CHttpResponseT<Tool>::~CHttpResponseT() = default;

template <typename Tool>
int32_t CHttpResponseT<Tool>::GetStatus() const {
    return m_transfer->Status();
}

template <typename Tool>
int64_t CHttpResponseT<Tool>::GetRetryAfterSeconds() const {
    return m_transfer ? m_transfer->RetryAfterSeconds() : -1;
}

template <typename Tool>
int64_t CHttpResponseT<Tool>::GetContentLength() const {
    return m_transfer ? m_transfer->BodyLength() : -1;
}

template <typename Tool>
size_t CHttpResponseT<Tool>::ReadContent(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    return m_transfer->Read(buffer, size);
}

template <typename Tool>
void CHttpResponseT<Tool>::SaveContent(const std::wstring& path, int32_t overwrite) {
    if (path.empty()) ThrowErrno(L"no download file name", ENOENT);
    if (!overwrite && FileSys::IsPathFind(path)) ThrowErrno(L"the download file exists", EEXIST);
    PartFile part(path, false);
    m_transfer->Drain([&](const char* data, size_t size) { part.Write(data, size); });
    part.CommitAs(path);
}

template <typename Tool>
bool CHttpResponseT<Tool>::SaveContentInOwnFolder(const std::wstring& path, std::string* copy, size_t copyLimit) {
    PartFile part(path, true);
    bool copied = copy != nullptr;
    if (copy) {
        copy->clear();
        const int64_t length = m_transfer->BodyLength();
        if (length > 0 && static_cast<uint64_t>(length) <= copyLimit) copy->reserve(static_cast<size_t>(length));
    }
    m_transfer->Drain([&](const char* data, size_t size) {
        part.Write(data, size);
        if (!copied) return;
        if (size > copyLimit - copy->size()) {
            copied = false;
            std::string().swap(*copy);
        } else {
            copy->append(data, size);
        }
    });
    part.CommitAs(path);
    return copied;
}

// The member templates are defined in this file, so other files link against this instantiation.
template class CHttpResponseT<CHttpToolW>;

}  // namespace HttpLib

// The reply of one request: its status at once, its body as it arrives. The
// body is read once, either in pieces (ReadContent) or straight to a file
// (SaveContent); memory stays small whatever its size (a copy kept beside the
// file is bounded by the caller's limit). Owned by the caller,
// deleted through the virtual destructor; used and deleted on the thread that
// made the request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace HttpLib {

class CHttpTransfer;

template <typename Tool>
class CHttpResponseT {
public:
    explicit CHttpResponseT(std::unique_ptr<CHttpTransfer> transfer);
    virtual ~CHttpResponseT();
    CHttpResponseT(const CHttpResponseT&) = delete;
    CHttpResponseT& operator=(const CHttpResponseT&) = delete;

    int32_t GetStatus() const;
    // The reply's Retry-After in seconds from now; -1 when it has none.
    int64_t GetRetryAfterSeconds() const;
    // The body's length as ReadContent hands it over; -1 when not known in advance.
    int64_t GetContentLength() const;
    // Copies up to size bytes of the body, waiting for them; 0 at the end.
    // Throws httpclientexceptionW when the body breaks off or times out.
    size_t ReadContent(char* buffer, size_t size);
    // Writes the rest of the body to path through a temporary file beside it,
    // renamed into place once the body is complete; a failure leaves neither
    // the file nor a part of it and throws httpclientexceptionW. With
    // overwrite 0 an existing file is refused.
    void SaveContent(const std::wstring& path, int32_t overwrite);
    // Writes the rest of the body straight to path, a new file in a folder
    // that is the caller's alone, so no other reader can meet it half written;
    // a failure removes what was written and throws httpclientexceptionW.
    // With copy, a body of at most copyLimit bytes is also left there (true),
    // so the caller need not read the file back; a longer one leaves it empty.
    bool SaveContentInOwnFolder(const std::wstring& path, std::string* copy = nullptr, size_t copyLimit = 0);

private:
    std::unique_ptr<CHttpTransfer> m_transfer;
};

}  // namespace HttpLib

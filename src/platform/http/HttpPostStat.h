// Progress of a multipart upload as CHttpClientT::Query reports it. A plain
// value record owned by the caller.
#pragma once

#include <cstdint>

namespace HttpLib {

template <typename Tool>
class CHttpPostStatT {
public:
    int64_t GetTotalBytes() const { return m_totalBytes; }
    // Bytes of the body handed to the connection so far.
    int64_t GetPostedBytes() const { return m_postedBytes; }
    bool IsComplete() const { return m_totalBytes >= 0 && m_postedBytes >= m_totalBytes; }

    void Set(int64_t totalBytes, int64_t postedBytes) {
        m_totalBytes = totalBytes;
        m_postedBytes = postedBytes;
    }

private:
    int64_t m_totalBytes = -1;
    int64_t m_postedBytes = 0;
};

}  // namespace HttpLib

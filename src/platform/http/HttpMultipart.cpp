/*
 * Assembles an upload body as a list of segments, each either bytes in memory or the path of a
 * file, and plays it back in order. Parts must be added and the body closed before a transfer
 * starts, since the running size is what it announces as the content length. Reading moves one
 * cursor (segment index, offset and open file) forward only, so a body can be read out once.
 */
#include "platform/http/HttpMultipart.h"

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/os/FileSystem.h"
#include "platform/http/HttpClientException.h"
#include "platform/http/HttpEncoder.h"
#include "platform/base/Text.h"

namespace HttpLib {

namespace {

// Part contents are not searched for this string; 32 random hex digits make a clash with them
// improbable.
std::string RandomBoundary() {
    static const char kHex[] = "0123456789abcdef";
    std::random_device device;
    std::string boundary = "----SkifflineFormBoundary";
    for (int i = 0; i < 32; ++i) boundary += kHex[device() & 0x0F];
    return boundary;
}

}  // namespace

CHttpMultipart::CHttpMultipart() : m_boundary(RandomBoundary()) {}

// Extends the last memory segment, starting a new one only at the beginning or after a file; an
// empty path marks a segment as memory.
void CHttpMultipart::AppendBytes(const std::string& bytes) {
    if (m_segments.empty() || !m_segments.back().path.empty()) m_segments.emplace_back();
    m_segments.back().bytes += bytes;
    m_size += static_cast<int64_t>(bytes.size());
}

void CHttpMultipart::AddText(const std::string& name, const std::string& value) {
    AppendBytes("--" + m_boundary + "\r\nContent-Disposition: form-data; name=\"" +
                CHttpEncoderW::QuotePartValue(name) + "\"\r\n\r\n" + value + "\r\n");
}

void CHttpMultipart::AddFile(const std::string& name, const std::string& path, const std::string& fileName) {
    FileSys::FileStat info;
    if (!FileSys::StatPath(Text::FromUtf8(path), info) || !info.regular) {
        int error = errno ? errno : ENOENT;
        throw httpclientexceptionW(L"upload file not readable: " + Text::FromUtf8(fileName), error);
    }
    AppendBytes("--" + m_boundary + "\r\nContent-Disposition: form-data; name=\"" +
                CHttpEncoderW::QuotePartValue(name) + "\"; filename=\"" +
                CHttpEncoderW::QuotePartValue(fileName) +
                "\"\r\nContent-Type: application/octet-stream\r\n\r\n");
    Segment file;
    file.path = path;
    file.fileSize = info.size;
    m_segments.push_back(std::move(file));
    m_size += info.size;
    AppendBytes("\r\n");
}

void CHttpMultipart::Finish() { AppendBytes("--" + m_boundary + "--\r\n"); }

int64_t CHttpMultipart::ReadFile(Segment& segment, char* buffer, size_t size) {
    if (!m_file) {
        m_file.reset(FileSys::OpenStream(Text::FromUtf8(segment.path), "rb"));
        if (!m_file) return -1;
    }
    size_t got = std::fread(buffer, 1, size, m_file.get());
    // A file that shrank since it was measured would leave the body short.
    if (got < size) return -1;
    return static_cast<int64_t>(got);
}

int64_t CHttpMultipart::Read(char* buffer, size_t size) {
    while (m_index < m_segments.size()) {
        Segment& segment = m_segments[m_index];
        int64_t left = segment.Size() - m_offset;
        // An empty file has nothing left at once, so it is passed over unopened. Dropping m_file
        // makes ReadFile open the next file segment's own path.
        if (left <= 0) {
            ++m_index;
            m_offset = 0;
            m_file.reset();
            continue;
        }
        // A read stays within one segment: with 10 bytes left and room for 4096 it returns 10, so
        // a short count is not the end.
        size_t chunk = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(size)));
        int64_t got = 0;
        if (segment.path.empty()) {
            std::memcpy(buffer, segment.bytes.data() + m_offset, chunk);
            got = static_cast<int64_t>(chunk);
        } else {
            got = ReadFile(segment, buffer, chunk);
            if (got < 0) return -1;
        }
        m_offset += got;
        m_sent += got;
        return got;
    }
    return 0;
}

}  // namespace HttpLib

// The body of a multipart/form-data upload, built from text parts and file
// parts and read out in pieces as the connection takes them, so a large file
// is never held in memory. Files are measured when added and opened only when
// their turn comes. One upload owns one body; not shared between threads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace HttpLib {

class CHttpMultipart {
public:
    CHttpMultipart();

    // Names and values are UTF-8.
    void AddText(const std::string& name, const std::string& value);
    // fileName is what the part announces; throws httpclientexceptionW when
    // the file is missing or not a regular file.
    void AddFile(const std::string& name, const std::string& path, const std::string& fileName);
    // Closes the body; call once after the last part.
    void Finish();

    std::string ContentType() const { return "multipart/form-data; boundary=" + m_boundary; }
    int64_t Size() const { return m_size; }
    int64_t Sent() const { return m_sent; }
    // Copies up to size bytes, 0 at the end; -1 when a file cannot be read or
    // no longer has the size it had when it was added.
    int64_t Read(char* buffer, size_t size);

private:
    struct Segment {
        std::string bytes;  // memory segment, or
        std::string path;   // file segment of fileSize bytes
        int64_t fileSize = 0;
        int64_t Size() const { return path.empty() ? static_cast<int64_t>(bytes.size()) : fileSize; }
    };
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    void AppendBytes(const std::string& bytes);
    int64_t ReadFile(Segment& segment, char* buffer, size_t size);

    std::string m_boundary;
    std::vector<Segment> m_segments;
    int64_t m_size = 0;
    int64_t m_sent = 0;
    size_t m_index = 0;    // segment being read
    int64_t m_offset = 0;  // within it
    std::unique_ptr<std::FILE, FileCloser> m_file;
};

}  // namespace HttpLib

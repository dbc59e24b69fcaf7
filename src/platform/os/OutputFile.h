// A file being written, closed (not removed) by its destructor. The file is
// private to the user: 0600 on POSIX; Windows has no such bits and keeps the
// folder's rights. A failure returns false with errno set to the system's
// reason. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace FileSys {

class COutputFile {
public:
    enum class Mode {
        Exclusive,  // fails when the name exists
        Replace     // truncates an existing file; never follows a link at the name
    };

    COutputFile() = default;
    ~COutputFile();
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    bool Open(const std::wstring& path, Mode mode);
    // Creates a new file named prefix followed by six random characters.
    bool OpenUnique(const std::wstring& prefix);
    bool Write(const char* data, size_t size);
    // True when everything written reached the file.
    bool Close();
    bool IsOpen() const { return m_handle != kNone; }
    const std::wstring& Path() const { return m_path; }

private:
    static constexpr intptr_t kNone = -1;  // also the invalid handle value of Windows

    intptr_t m_handle = kNone;  // a descriptor, or a Windows handle
    std::wstring m_path;
};

}  // namespace FileSys

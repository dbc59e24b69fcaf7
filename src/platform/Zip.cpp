/*
 * Unpacks an archive into a folder entry by entry, checking each entry's name and kind before
 * anything is written for it. An accepted file is unpacked into a temporary file beside its target
 * and renamed once its data is complete. One bad entry does not stop the others: it is listed as
 * refused or failed, and the walk goes on. Helpers return false and leave the reason in a string
 * that ends up in the failed list.
 */
#include "platform/Zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace Zip {

namespace {

struct ArchiveDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }  // read only: nothing to write back
};
using Archive = std::unique_ptr<zip_t, ArchiveDiscard>;

struct EntryClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Entry = std::unique_ptr<zip_file_t, EntryClose>;

// Owns one file descriptor. Close exists beside the destructor because only it can report an error
// from closing; it is called at most once, on a valid descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    bool Close() {
        int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// The name check and the extraction both use this form, so they see the same path: "a\..\b"
// becomes "a/../b" and its ".." is found.
std::string Normalized(std::string name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

// Only regular files and folders; a link or device entry could point anywhere.
bool IsPlainEntry(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    // The attributes are read as a Unix mode only when the entry says it was made on Unix; others
    // are taken as plain.
    if (system != ZIP_OPSYS_UNIX) return true;
    // The upper 16 bits hold the mode. A symbolic link with mode 0xA1FF leaves 0xA000 after the
    // mask and is refused, while 0 means no type was recorded and passes.
    mode_t type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
    return type == 0 || type == S_IFREG || type == S_IFDIR;
}

// False with the reason (the system's or libzip's own text).
bool Failed(std::string& reason, const std::string& text) {
    // The constant false lets callers write "return Failed(...)" or "call || Failed(...)", which
    // sets the reason only when the call failed.
    reason = text;
    return false;
}

std::string SystemError() { return "errno=" + std::to_string(errno) + " " + std::strerror(errno); }

// Copies the entry's data to fd; false with libzip's or the system's reason.
bool CopyData(zip_t* archive, zip_uint64_t index, int fd, std::string& reason) {
    Entry entry(zip_fopen_index(archive, index, 0));
    if (!entry) return Failed(reason, zip_strerror(archive));
    char buffer[64 * 1024];
    for (zip_int64_t n; (n = zip_fread(entry.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0) return Failed(reason, zip_file_strerror(entry.get()));  // a bad checksum shows here
        // One write may take only part of the buffer, so the rest is offered again from done
        // onwards.
        for (zip_int64_t done = 0; done < n;) {
            ssize_t w = ::write(fd, buffer + done, static_cast<size_t>(n - done));
            if (w <= 0) return Failed(reason, SystemError());
            done += w;
        }
    }
    return true;
}

bool WriteEntry(zip_t* archive, zip_uint64_t index, const std::string& target, std::string& reason) {
    std::string temp = target + ".part-XXXXXX";
    // mkostemp replaces the X's inside temp itself, so the later rename and unlink use the real
    // name.
    Descriptor fd(::mkostemp(&temp[0], O_CLOEXEC));
    if (fd.get() < 0) return Failed(reason, SystemError());
    bool ok = ::fchmod(fd.get(), 0600) == 0 || Failed(reason, SystemError());
    ok = ok && CopyData(archive, index, fd.get(), reason);
    if (!fd.Close() && ok) ok = Failed(reason, SystemError());  // the first reason is the one kept
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = Failed(reason, SystemError());
    // After a failure the unfinished file goes away, and a file already at the target keeps its
    // content.
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool ExtractEntry(zip_t* archive, zip_uint64_t index, const std::string& name, const std::wstring& folder,
                  std::string& reason) {
    std::wstring relative;
    if (!Text::Utf8ToWide(Normalized(name), relative)) return Failed(reason, "the name is not UTF-8");
    // The two texts are joined as they are, so folder must already end in a slash.
    std::wstring target = folder + relative;
    // A trailing slash marks a folder entry, which has no data to write.
    if (!relative.empty() && relative.back() == L'/')
        return FileSys::CreateDirs(target) || Failed(reason, SystemError());
    // An archive may hold "a/b.txt" without an entry for "a/", so the parent folders are made
    // here.
    auto slash = target.rfind(L'/');
    if (slash != std::wstring::npos && !FileSys::CreateDirs(target.substr(0, slash + 1)))
        return Failed(reason, SystemError());
    return WriteEntry(archive, index, FileSys::ToNative(target), reason);
}

}  // namespace

// Accepts relative names with at least one real part and no "..". "a/./b" passes; "/a", "C:x" and
// "./" do not, and neither does "a/../b", although it would stay inside the folder.
bool IsSafeEntryName(const std::string& stored) {
    std::string name = Normalized(stored);
    if (name.empty() || name[0] == '/') return false;
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return false;
    bool names = false;
    size_t start = 0;
    // With "<=" a trailing slash gives one last empty part, which is ignored. The loop ends
    // because start then becomes size + 1.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") names = true;
        start = end + 1;
    }
    return names;
}

ExtractResult ExtractAll(const std::wstring& archivePath, const std::wstring& folder) {
    ExtractResult result;
    int code = 0;
    Archive archive(zip_open(FileSys::ToNative(archivePath).c_str(), ZIP_RDONLY, &code));
    if (!archive) {
        zip_error_t error;
        // zip_open hands back only a number, so an error object is built to get its text, which is
        // copied before the object is released.
        zip_error_init_with_code(&error, code);
        result.error = Text::Format(L"code=%d %s", static_cast<int32_t>(code),
                                    Text::FromUtf8(zip_error_strerror(&error)).c_str());
        zip_error_fini(&error);
        result.status = ExtractStatus::OpenFailed;
        return result;
    }
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) {
        result.status = ExtractStatus::CountFailed;
        return result;
    }
    for (zip_int64_t i = 0; i < count; ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        const char* stored = zip_get_name(archive.get(), index, 0);
        if (!stored) break;  // an unreadable directory entry ends the walk
        std::string name = stored;
        std::string reason;
        // Refused entries were never attempted, while failed ones broke off during extraction and
        // carry their reason.
        if (!IsSafeEntryName(name) || !IsPlainEntry(archive.get(), index))
            result.refused.push_back(Text::FromUtf8(name));
        else if (ExtractEntry(archive.get(), index, name, folder, reason))
            ++result.extracted;
        else
            result.failed.push_back(Text::FromUtf8(name + " (" + reason + ")"));
    }
    // Refused or failed entries do not change the status, so a caller must look at both lists to
    // know whether everything was unpacked.
    return result;
}

}  // namespace Zip

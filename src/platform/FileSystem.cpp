/*
 * Wraps the file system calls for wide-text paths, which are turned into UTF-8 bytes just before
 * each call, and adds UUID and Base64 helpers. Results are a bool, a size or a text, not an
 * exception raised on purpose. Both functions that put content into a file write a temporary file
 * beside the target and rename it over the target as the last step, so the target keeps its old
 * content until the new one is complete. Folder getters return text ending in a slash, so a file
 * name can be appended directly.
 */
#include "platform/FileSystem.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/Text.h"

namespace FileSys {

namespace {

// An unset and an empty variable both give empty text, which makes callers move on to their next
// choice. A value of "/opt/x" comes back as "/opt/x/".
std::wstring EnvFolder(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::wstring();
    return WithSlash(Text::FromUtf8(value));
}

// A unique name beside the target, so the rename stays on one file system.
std::string TempBeside(const std::string& target) {
    // The process id keeps processes apart and the atomic counter keeps threads apart: process
    // 4711 gets "a.txt.tmp4711_1" and then "a.txt.tmp4711_2".
    static int counter = 0;
    return target + ".tmp" + std::to_string(getpid()) + "_" +
           std::to_string(__atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED));
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // One write may take fewer bytes than offered, so the loop moves on by what was taken. A
        // call interrupted by a signal is repeated.
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string ToNative(const std::wstring& path) { return Text::ToUtf8(path); }

std::wstring GetDllPath(const wchar_t* /*moduleFileName*/) {
    std::wstring fromEnv = EnvFolder("SKIFFLINE_MODULE_DIR");
    if (!fromEnv.empty()) return fromEnv;
    Dl_info info{};
    // dladdr is asked about this function's own address, so the answer is the binary that contains
    // this code, whatever module name was passed in.
    if (dladdr(reinterpret_cast<void*>(&GetDllPath), &info) == 0 || !info.dli_fname) return L"./";
    std::string file = info.dli_fname;
    size_t slash = file.rfind('/');
    if (slash == std::string::npos) return L"./";
    return Text::FromUtf8(file.substr(0, slash + 1));
}

std::wstring GetSystemRoot() {
    std::wstring root = EnvFolder("SKIFFLINE_SYSTEM_ROOT");
    if (!root.empty()) return root;
    root = EnvFolder("HOME");
    return root.empty() ? L"/" : root;
}

bool IsPathFind(const std::wstring& path) {
    struct stat st;
    return !path.empty() && ::stat(ToNative(path).c_str(), &st) == 0;
}

bool IsDirectory(const std::wstring& path) {
    struct stat st;
    return !path.empty() && ::stat(ToNative(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDir(const std::wstring& path) {
    if (path.empty()) return false;
    if (::mkdir(ToNative(path).c_str(), 0700) == 0) return true;
    // Another thread or process may have made the folder first, which counts as success. EEXIST is
    // also reported for a plain file of that name, hence the directory test.
    return errno == EEXIST && IsDirectory(path);
}

bool CreateDirs(const std::wstring& path) {
    if (path.empty()) return false;
    // The search starts at 1 so the leading slash of an absolute path does not yield an empty
    // part. For "/a/b/c" the loop ensures "/a" and "/a/b", and the last line handles the full
    // path.
    for (size_t pos = path.find(L'/', 1); pos != std::wstring::npos; pos = path.find(L'/', pos + 1)) {
        std::wstring part = path.substr(0, pos);
        if (!IsDirectory(part) && !CreateDir(part)) return false;
    }
    return IsDirectory(path) || CreateDir(path);
}

bool ReadFile(const std::wstring& path, std::string& bytes) {
    bytes.clear();
    std::FILE* f = std::fopen(ToNative(path).c_str(), "rb");
    if (!f) return false;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    // fread returns 0 both at the end of the file and on an error, and only ferror tells them
    // apart. After an error, bytes holds what was read so far.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool WriteFileAtomic(const std::wstring& path, const std::string& bytes) {
    std::string target = ToNative(path);
    std::string temp = TempBeside(target);
    // O_EXCL makes the call fail rather than write into a file that already has this name. Mode
    // 0600 leaves access to the owner alone.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, bytes.data(), bytes.size());
    // close stands first in the expression so it runs even when writing failed. It can also report
    // a write error that surfaced late.
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

bool CopyFileTo(const std::wstring& source, const std::wstring& target) {
    int in = ::open(ToNative(source).c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    std::string dest = ToNative(target);
    std::string temp = TempBeside(dest);
    int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    while (ok) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // 0 is the end of the file and a success; a negative count is a read error, and the
            // temporary file is then removed below.
            ok = n == 0;
            break;
        }
        ok = WriteAll(out, buffer.data(), static_cast<size_t>(n));
    }
    ::close(in);
    ok = (::close(out) == 0) && ok;
    if (ok && ::rename(temp.c_str(), dest.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

bool DeleteFileAt(const std::wstring& path) { return ::unlink(ToNative(path).c_str()) == 0; }

bool MoveTo(const std::wstring& source, const std::wstring& target) {
    return ::rename(ToNative(source).c_str(), ToNative(target).c_str()) == 0;
}

bool RemoveTree(const std::wstring& path) {
    std::error_code error;
    std::filesystem::remove_all(ToNative(path), error);
    // A path that does not exist is no error for remove_all, so removing a missing tree returns
    // true.
    return !error;
}

bool RemoveEmptyDir(const std::wstring& path) { return ::rmdir(ToNative(path).c_str()) == 0; }

int64_t FileSize(const std::wstring& path) {
    struct stat st;
    // -1 keeps a failed lookup apart from an empty file, whose size is 0.
    if (::stat(ToNative(path).c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

std::wstring SafeFileName(const std::wstring& name) {
    // Both slash kinds separate, so "a\b/c.txt" gives "c.txt". A name ending in a separator gives
    // empty text, as "." and ".." do, so callers must expect an empty result.
    size_t cut = name.find_last_of(L"/\\");
    std::wstring last = cut == std::wstring::npos ? name : name.substr(cut + 1);
    if (last == L"." || last == L"..") return std::wstring();
    return last;
}

std::wstring WithSlash(const std::wstring& folder) {
    if (folder.empty() || folder.back() == L'/') return folder;
    return folder + L"/";
}

}  // namespace FileSys

std::wstring AllocNewUUID() {
    uuid_t id;
    uuid_generate(id);
    // 36 characters and the closing null.
    char text[37];
    uuid_unparse_lower(id, text);
    return Text::FromUtf8(text);
}

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(wchar_t c) {
    if (c >= L'A' && c <= L'Z') return c - L'A';
    if (c >= L'a' && c <= L'z') return c - L'a' + 26;
    if (c >= L'0' && c <= L'9') return c - L'0' + 52;
    if (c == L'+') return 62;
    if (c == L'/') return 63;
    return -1;
}

}  // namespace

// Encodes the UTF-8 bytes of the text, three bytes to four characters, with "=" for missing bytes.
// "Hi" is 0x48 0x69, so n is 0x486900, its six-bit groups are 18, 6 and 36, and the result is
// "SGk=".
void EncodeString(std::wstring& text) {
    std::string bytes = Text::ToUtf8(text);
    std::wstring out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : L'=');
        out.push_back(i + 2 < bytes.size() ? kAlphabet[n & 63] : L'=');
    }
    text.swap(out);
}

bool DecodeString(std::wstring& text) {
    // Encoded text comes in whole groups of four. Here and on each later failure the caller's text
    // stays as it was, because it is swapped only at the end.
    if (text.size() % 4 != 0) return false;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            wchar_t c = text[i + k];
            bool last = i + 4 == text.size();
            // Padding is accepted only in the last group, at its third or fourth place, and at the
            // third only when the fourth is padding too. "SA==" passes with pad 2 and yields one
            // byte; "SGk=" passes with pad 1 and yields two.
            if (c == L'=' && last && k >= 2 && (k == 3 || text[i + 3] == L'=')) {
                v[k] = 0;
                ++pad;
            } else if ((v[k] = Base64Value(c)) < 0 || pad > 0) {
                return false;
            }
        }
        uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        bytes.push_back(static_cast<char>((n >> 16) & 0xFF));
        if (pad < 2) bytes.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (pad < 1) bytes.push_back(static_cast<char>(n & 0xFF));
    }
    std::wstring decoded;
    if (!Text::Utf8ToWide(bytes, decoded)) return false;
    text.swap(decoded);
    return true;
}

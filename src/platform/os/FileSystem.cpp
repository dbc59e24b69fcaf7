#include "platform/os/FileSystem.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <map>
#include <vector>

#include "platform/os/OutputFile.h"
#include "platform/os/System.h"
#include "platform/base/Text.h"

namespace FileSys {

namespace {

// A unique name beside the target, so the rename stays on one file system.
std::wstring TempBeside(const std::wstring& target) {
    // Atomic, so two threads writing the same target get different names; the process id keeps
    // other processes apart.
    static std::atomic<int> counter{0};
    return target + L".tmp" + std::to_wstring(Sys::ProcessId()) + L"_" + std::to_wstring(++counter);
}

// Closes the file and moves it over target; removes it on any failure.
bool Commit(COutputFile& file, bool written, const std::wstring& target) {
    // Close comes first in the condition so that it runs even after a failed write; a file that
    // did not close properly is not moved over the target.
    bool ok = file.Close() && written;
    if (ok && MoveTo(file.Path(), target)) return true;
    int error = errno;  // the caller logs why it failed, not why the cleanup did
    DeleteFileAt(file.Path());
    errno = error;
    return false;
}

// The next separator at or after pos; npos when none.
size_t NextSeparator(const std::wstring& path, size_t pos) {
    for (; pos < path.size(); ++pos)
        if (IsSeparator(path[pos])) return pos;
    return std::wstring::npos;
}

// True when path begins with prefix, a separator matching any separator.
bool BeginsWith(const std::wstring& path, const std::wstring& prefix) {
    if (path.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (path[i] != prefix[i] && !(IsSeparator(path[i]) && IsSeparator(prefix[i]))) return false;
    return true;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name a device in every folder,
// whatever follows their first dot and in any case.
bool IsDeviceName(const std::wstring& name) {
    std::wstring base = name.substr(0, name.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (wchar_t& c : base)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL") return true;
    return base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) &&
           base[3] >= L'1' && base[3] <= L'9';
}

}  // namespace

std::string ToNative(const std::wstring& path) { return Text::ToUtf8(path); }

// For "//server/share/x" the separators after server and share are at 8 and 14, so the result is
// 15. Without a separator after the share the result is npos.
size_t RootLength(const std::wstring& path) {
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        size_t share = NextSeparator(path, 2);
        if (share == std::wstring::npos) return std::wstring::npos;
        size_t end = NextSeparator(path, share + 1);
        return end == std::wstring::npos ? std::wstring::npos : end + 1;
    }
    if (path.size() >= 3 && path[1] == L':' && IsSeparator(path[2])) return 3;
    return 1;
}

bool CreateDirs(const std::wstring& path) {
    if (path.empty()) return false;
    size_t first = RootLength(path);
    // With no level known to lie below the root nothing is created; the path must already be a
    // folder.
    if (first == std::wstring::npos) return IsDirectory(path);
    // For "/a/b/c" the search starts at 1 and the loop makes "/a" and "/a/b"; the last level has
    // no separator after it and is left to the return below. Levels made before a failure stay.
    for (size_t pos = NextSeparator(path, first); pos != std::wstring::npos;
         pos = NextSeparator(path, pos + 1)) {
        std::wstring part = path.substr(0, pos);
        if (!IsDirectory(part) && !CreateDir(part)) return false;
    }
    return IsDirectory(path) || CreateDir(path);
}

// After a read error bytes holds the part read so far, so the result must be checked before using
// it.
bool ReadFile(const std::wstring& path, std::string& bytes) {
    bytes.clear();
    std::FILE* f = OpenStream(path, "rb");
    if (!f) return false;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool WriteFileAtomic(const std::wstring& path, const std::string& bytes) {
    COutputFile file;
    if (!file.Open(TempBeside(path), COutputFile::Mode::Exclusive)) return false;
    // Write has finished before Commit starts, since its result is an argument; Commit then closes
    // the file.
    return Commit(file, file.Write(bytes.data(), bytes.size()), path);
}

bool CopyFileTo(const std::wstring& source, const std::wstring& target) {
    std::FILE* in = OpenStream(source, "rb");
    if (!in) return false;
    COutputFile out;
    if (!out.Open(TempBeside(target), COutputFile::Mode::Exclusive)) {
        std::fclose(in);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (size_t n; ok && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;)
        ok = out.Write(buffer.data(), n);
    // fread gives 0 both at the end and on an error; without this check a source that broke off
    // would replace the target with a truncated copy.
    ok = ok && !std::ferror(in);
    std::fclose(in);
    return Commit(out, ok, target);
}

std::wstring FirstLinkBelow(const std::wstring& root, const std::wstring& path) {
    // The trailing separator keeps "/database" from counting as below "/data".
    const std::wstring base = WithSeparator(root);
    if (root.empty() || !BeginsWith(path, base)) return std::wstring();
    // For root "/data" and path "/data/a/b" this tests "/data/a", then "/data/a/b"; the root
    // itself is not tested.
    for (size_t end = base.size(); end < path.size(); ++end) {
        end = NextSeparator(path, end);
        if (end == std::wstring::npos) end = path.size();
        const std::wstring part = path.substr(0, end);
        if (IsLink(part)) return part;
    }
    return std::wstring();
}

std::wstring SafeFileName(const std::wstring& name) {
    size_t cut = name.find_last_of(L"/\\");
    std::wstring last = cut == std::wstring::npos ? name : name.substr(cut + 1);
    size_t keep = last.find_last_not_of(L". ");
    last.erase(keep == std::wstring::npos ? 0 : keep + 1);
    for (wchar_t c : last)
        if (c < 0x20 || std::wcschr(L":<>\"|?*", c)) return std::wstring();
    if (IsDeviceName(last)) return std::wstring();
    return last;
}

std::wstring FreeName(const std::wstring& folder, const std::wstring& name) {
    std::vector<std::wstring> listed;
    if (name.empty() || !ListFolder(folder, listed)) return name;
    std::map<std::wstring, std::wstring> names;  // folded: as listed
    for (const std::wstring& entry : listed) names.emplace(FoldCase(entry), entry);
    return FreeAmong(names, name);
}

std::wstring FreeAmong(const std::map<std::wstring, std::wstring>& names, const std::wstring& name) {
    auto free = [&names](const std::wstring& candidate) {
        auto found = names.find(FoldCase(candidate));
        return found == names.end() || found->second == candidate;
    };
    if (free(name)) return name;
    size_t dot = name.rfind(L'.');
    if (dot == 0 || dot == std::wstring::npos) dot = name.size();
    for (int n = 2;; ++n) {
        std::wstring candidate = name.substr(0, dot) + L" (" + std::to_wstring(n) + L")" + name.substr(dot);
        if (free(candidate)) return candidate;
    }
}

size_t LastSeparator(const std::wstring& path) {
    // pos stays one past the character tested, so the unsigned count can stop at 0.
    for (size_t pos = path.size(); pos > 0; --pos)
        if (IsSeparator(path[pos - 1])) return pos - 1;
    return std::wstring::npos;
}

std::wstring PlatformPath(std::wstring path) {
    for (wchar_t& c : path)
        if (IsSeparator(c)) c = kSeparator;
    return path;
}

std::wstring WithSeparator(const std::wstring& folder) {
    // An empty folder stays empty; a separator added to it would name the root on POSIX.
    if (folder.empty() || IsSeparator(folder.back())) return folder;
    return folder + kSeparator;
}

}  // namespace FileSys

namespace {

// The order must agree with Base64Value, which maps each character back to its index here.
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

void EncodeString(std::wstring& text) {
    std::string bytes = Text::ToUtf8(text);
    std::wstring out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Through unsigned char, because a negative char would set bits above the 24 used here.
        // "Hi" gives 0x486900, split into 18, 6, 36 and one pad: "SGk=".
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
    if (text.size() % 4 != 0) return false;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            wchar_t c = text[i + k];
            bool last = i + 4 == text.size();
            // Padding is accepted only in the last group, as its fourth character or as its third
            // and fourth together.
            if (c == L'=' && last && k >= 2 && (k == 3 || text[i + 3] == L'=')) {
                v[k] = 0;
                ++pad;
            } else if ((v[k] = Base64Value(c)) < 0 || pad > 0) {
                return false;
            }
        }
        // "SGk=" gives 18, 6, 36, 0, which is 0x486900; with one pad the bytes 0x48 and 0x69 are
        // kept and the third is dropped.
        uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        bytes.push_back(static_cast<char>((n >> 16) & 0xFF));
        if (pad < 2) bytes.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (pad < 1) bytes.push_back(static_cast<char>(n & 0xFF));
    }
    std::wstring decoded;
    // Decoding into a separate string leaves text untouched when the bytes are not valid UTF-8.
    if (!Text::Utf8ToWide(bytes, decoded)) return false;
    text.swap(decoded);
    return true;
}

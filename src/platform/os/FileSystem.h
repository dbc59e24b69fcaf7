// Files, folders and module paths. Paths are wide text separated by the
// platform separator (kSeparator: "\" on Windows, "/" elsewhere); folder
// results end in it. On Windows "/" in a name from outside separates levels
// too, and every split accepts both. User data folders are 0700, files 0600 (POSIX;
// Windows has no permission bits and keeps the folder's rights). A failure
// leaves errno set to the system's reason. The system calls live in posix/ and
// win32/, one of which the build compiles; the rest is written once here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace FileSys {

#ifdef _WIN32
constexpr wchar_t kSeparator = L'\\';
#else
constexpr wchar_t kSeparator = L'/';
#endif

// True for a character that ends a path level: "\" and "/" on Windows, "/" elsewhere.
constexpr bool IsSeparator(wchar_t c) {
#ifdef _WIN32
    return c == L'\\' || c == L'/';
#else
    return c == L'/';
#endif
}

// The position of the last separator; npos when there is none.
size_t LastSeparator(const std::wstring& path);
// The path with every "/" turned into kSeparator (unchanged on POSIX): for
// relative folders written in code ("quarvel/common/") and folders from outside.
std::wstring PlatformPath(std::wstring path);
// Ensures a trailing separator; on Windows one already ending in either counts.
std::wstring WithSeparator(const std::wstring& folder);

// UTF-8, for the libraries that take narrow names (SQLite, libzip, libcurl
// read them as UTF-8 on every platform).
std::string ToNative(const std::wstring& path);
// The UTF-8 name under which a library that opens the file itself (SQLite)
// reaches it: on Windows the "\\?\" form of an absolute path, so no length
// limit applies; elsewhere ToNative.
std::string ToLibraryPath(const std::wstring& path);

struct FileStat {
    bool directory = false;
    bool regular = false;
    int64_t size = 0;
    int64_t modifiedNs = 0;  // since 1970, in nanoseconds
    // Together they name the file itself: a file replaced under the same path has another pair.
    uint64_t device = 0;
    uint64_t fileId = 0;
};
// False when the path cannot be examined (missing, no access).
bool StatPath(const std::wstring& path, FileStat& out);
// Sets the last-modified time of a file or folder (nanoseconds since 1970;
// Windows keeps it to 100 ns); a negative time sets it to now. False when it
// cannot be set.
bool SetModified(const std::wstring& path, int64_t nanoseconds);

// The folder of the loaded module ending in the separator, or
// $SKIFFLINE_MODULE_DIR when set (in the platform's form).
std::wstring GetDllPath(const wchar_t* moduleFileName);
// $SKIFFLINE_SYSTEM_ROOT (in the platform's form), else $HOME/ (Windows: the
// system drive, "C:\"), else "/"; always ends in the separator.
std::wstring GetSystemRoot();

bool IsPathFind(const std::wstring& path);
bool IsDirectory(const std::wstring& path);
// True when the path itself is a symbolic link (on Windows any reparse point,
// a junction included); false when it is anything else or missing.
bool IsLink(const std::wstring& path);
// True when anything is at the path, a link to nothing included: one look, where
// IsPathFind and IsLink would take two.
bool IsTaken(const std::wstring& path);
// The first folder or file from just below root down to path that is a link;
// empty when none is, or when path does not lie below root.
std::wstring FirstLinkBelow(const std::wstring& root, const std::wstring& path);
// A relative path joined to the working folder (in the platform's form); an absolute one as given.
std::wstring AbsolutePath(const std::wstring& path);
// True when the path depends on the working folder: not empty and not from a
// root (Windows: a drive's root, "\\" or a UNC name; "C:x" is relative).
bool IsRelativePath(const std::wstring& path);
// One level, mode 0700; true when the folder exists afterwards. made, when
// given, tells whether this call made it (so it is empty and no link).
bool CreateDir(const std::wstring& path, bool* made = nullptr);
// Makes an existing file 0600; nothing to do on Windows.
bool SetPrivate(const std::wstring& path);
// Where the levels below a path's root begin: after "//server/share/" (a UNC
// path), after "C:/", else after the first character ("/"); npos for a UNC
// path without its share. Either separator on Windows.
size_t RootLength(const std::wstring& path);
// Every missing level below the root, mode 0700; the root itself is never made.
bool CreateDirs(const std::wstring& path);
// Copies through a temporary file in the target folder, renamed into place (0600).
bool CopyFileTo(const std::wstring& source, const std::wstring& target);
bool DeleteFileAt(const std::wstring& path);
// A file or a folder, within one file system; a file replaces an existing
// file, a folder may replace an empty one.
bool MoveTo(const std::wstring& source, const std::wstring& target);
// Deletes a file or a folder with everything in it; true when nothing is left.
bool RemoveTree(const std::wstring& path);
// Removes a folder only when it is empty.
bool RemoveEmptyDir(const std::wstring& path);
bool ReadFile(const std::wstring& path, std::string& bytes);
// Whole file through a temporary file and a rename (0600).
bool WriteFileAtomic(const std::wstring& path, const std::string& bytes);
int64_t FileSize(const std::wstring& path);  // -1 when missing
// fopen with a wide name; the caller closes the stream.
std::FILE* OpenStream(const std::wstring& path, const char* mode);
// Bytes free to the user on the folder's volume; -1 when unknown.
int64_t FreeSpace(const std::wstring& folder);
// A new private folder named prefix and six random characters (no trailing
// separator); empty when it cannot be made.
std::wstring MakeTempDir(const std::wstring& prefix);

// A name from outside reduced to the one path component Windows would keep:
// the text after the last "/" or "\", without trailing dots and spaces (which
// Windows drops, so "a.txt." is "a.txt" and "..." the folder itself). Empty
// text, which callers refuse, when nothing is left, for "." and "..", for a
// ":" (an alternate stream on NTFS), a character Windows allows in no name
// (<>"|?* and controls) and a device name (CON, NUL, COM1.txt...). The same
// on every platform.
std::wstring SafeFileName(const std::wstring& name);
// The name in upper case as Windows compares names (they ignore case): two
// names are one file there when their folded forms are equal.
std::wstring FoldCase(const std::wstring& name);
// The names in a folder, "." and ".." left out; false when it cannot be listed.
bool ListFolder(const std::wstring& folder, std::vector<std::wstring>& names);
// The name to write in folder: name itself, unless another entry has it in
// another case (one file on Windows); then the first "stem (2).ext",
// "stem (3).ext"... that no entry takes in any case. An entry of exactly the
// name is the name's own (a file written there before).
std::wstring FreeName(const std::wstring& folder, const std::wstring& name);
// The same among names already known, keyed by their folded form.
std::wstring FreeAmong(const std::map<std::wstring, std::wstring>& names, const std::wstring& name);
// The system's reason for an errno value; a file another program holds
// (Windows: a sharing violation, errno EBUSY) reads "held by another program".
std::wstring ErrorText(int error);

}  // namespace FileSys

std::wstring AllocNewUUID();
// Base64 of the UTF-8 bytes, in place; the host decodes stored columns the same way.
void EncodeString(std::wstring& text);
// False (text unchanged) when the text is not Base64 of valid UTF-8.
bool DecodeString(std::wstring& text);

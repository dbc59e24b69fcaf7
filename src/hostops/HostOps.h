// Small helpers shared by the facade's operations on content, and the named
// values they write. Stateless; any thread may call them.
#pragma once

#include <cstdint>
#include <string>

#include "skiffline/Records.h"

namespace HostOps {

constexpr int32_t kOriginKestrel = 1;
constexpr int32_t kFileDownloaded = 1;      // fileState of a downloaded file
constexpr int32_t kCommonFileUploaded = 1;  // fileState of a common file the server accepted
constexpr int32_t kFormUploaded = 2;        // fileState of a collected form the server accepted
constexpr int32_t kChangeRead = 0;          // changeKind of a read-state notification
constexpr int32_t kChangeContent = 1;       // changeKind of a content-state notification

// A host text argument; null counts as empty.
inline std::wstring Arg(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// The text after the last "/" of a server path; the fallback when the path
// has no "/" or its only one is the first character.
std::wstring NameAfterLastSlash(const std::wstring& url, const std::wstring& fallback);

// Sets storedName, fileType and filePath from an existing local file, a
// relative path taken against the working folder. False,
// with "选择的文件为空或不存在" under function and the record untouched,
// when the path is empty or names nothing.
bool FillFromLocalFile(const wchar_t* function, const std::wstring& path, CFileInfo& file);

}  // namespace HostOps

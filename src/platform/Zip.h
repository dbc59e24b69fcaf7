// Extraction of ZIP archives (libzip) into one folder. Entries whose stored
// name is absolute, carries a drive letter, has a ".." component (with "/" or
// "\" as separator), or that are symbolic links are refused, so nothing is
// written outside the folder. Files are written whole through a temporary
// file and a rename (0600); folders are made 0700. Safe from any thread for
// different archives.
#pragma once

#include <string>
#include <vector>

namespace Zip {

enum class ExtractStatus { Ok, OpenFailed, CountFailed };

struct ExtractResult {
    ExtractStatus status = ExtractStatus::Ok;
    std::wstring error;                 // libzip's code and message when opening failed
    int extracted = 0;                  // files and folders written
    std::vector<std::wstring> refused;  // stored names not extracted because unsafe
    std::vector<std::wstring> failed;   // entries not written, as "name (reason)"
};

// True when the stored name may be joined to the extraction folder.
bool IsSafeEntryName(const std::string& name);

// Extracts every safe entry of archive under folder (which ends in "/").
ExtractResult ExtractAll(const std::wstring& archive, const std::wstring& folder);

}  // namespace Zip

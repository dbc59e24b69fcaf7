// Extraction of ZIP archives (libzip) into one folder. Entries whose stored
// name is absolute, carries a drive letter, has a ".." component (with "/" or
// "\" as separator), or that are symbolic links are refused, and so is an
// entry whose way into the folder passes a link already there, so nothing is
// written outside the folder. The archive is unpacked into a private folder
// beside the target first and moved into place once it is whole, file by file
// (0600; folders 0700). An archive over one of its limits (entries, bytes
// written, expansion of an entry, free space), checked before and while
// streaming, fails as a whole and leaves nothing of itself. A folder only
// the caller uses (Target::Private) takes the entries where they are written,
// with no private folder beside it: nobody else can plant a link in it or see
// it half written. Safe from any thread for different archives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Zip {

enum class ExtractStatus {
    Ok,
    NotArchive,  // the file does not begin like a ZIP archive
    OpenFailed,  // it does, but it cannot be opened: a damaged archive
    CountFailed,
    TooManyEntries,
    TooLarge,
    RatioExceeded,
    NoSpace,
    StagingFailed
};

struct Limits {
    int64_t maxEntries = 10000;
    int64_t maxTotalBytes = int64_t{1} << 30;  // written by the whole archive
    int64_t maxRatio = 500;                    // bytes written per compressed byte of one entry
    // Small entries may expand further (a page of blanks compresses a thousandfold).
    int64_t ratioFreeBytes = int64_t{4} << 20;
};

struct ExtractResult {
    ExtractStatus status = ExtractStatus::Ok;
    std::wstring error;                 // libzip's or the system's reason, or the entry over a limit
    int extracted = 0;                  // files and folders written
    std::vector<std::wstring> refused;  // stored names not extracted because unsafe
    std::vector<std::wstring> failed;   // entries not written, as "name (reason)"
};

// Shared: the folder may hold files of others. Private: the caller made it for
// the archive, which it holds alone, and alone writes it; the files a failed
// archive wrote there are removed again.
enum class Target { Shared, Private };

// True when the stored name may be joined to the extraction folder.
bool IsSafeEntryName(const std::string& name);

// Extracts every safe entry of archive under folder (which ends in the
// platform separator); entry names keep "/", the paths made of them take the separator.
// content: the archive's bytes when the caller holds them (the file at
// archive holds the same), so the file is not read again; empty: the file is read.
ExtractResult ExtractAll(const std::wstring& archive, const std::wstring& folder,
                         const Limits& limits = Limits(), Target target = Target::Shared,
                         const std::string& content = std::string());

}  // namespace Zip

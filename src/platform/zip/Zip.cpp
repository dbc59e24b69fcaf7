#include "platform/zip/Zip.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "platform/os/FileSystem.h"
#include "platform/os/OutputFile.h"
#include "platform/base/Text.h"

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
    if (system != ZIP_OPSYS_UNIX) return true;
    // The Unix file type bits the archive stores, whatever the platform.
    const zip_uint32_t kTypeMask = 0170000, kRegular = 0100000, kFolder = 0040000;
    zip_uint32_t type = (attributes >> 16) & kTypeMask;
    return type == 0 || type == kRegular || type == kFolder;
}

// False with the reason (the system's or libzip's own text).
bool Failed(std::string& reason, const std::string& text) {
    reason = text;
    return false;
}

std::string SystemError() { return "errno=" + std::to_string(errno) + " " + Text::ToUtf8(FileSys::ErrorText(errno)); }

// What the archive has written so far, against its limits.
struct Budget {
    const Limits& limits;
    int64_t written = 0;
    ExtractStatus over = ExtractStatus::Ok;

    // False once a limit is passed; over tells which.
    bool Take(int64_t bytes, int64_t entryWritten, int64_t entryCompressed) {
        written += bytes;
        if (written > limits.maxTotalBytes)
            over = ExtractStatus::TooLarge;
        else if (entryWritten > limits.ratioFreeBytes &&
                 entryWritten / std::max<int64_t>(entryCompressed, 1) >= limits.maxRatio)
            over = ExtractStatus::RatioExceeded;
        return over == ExtractStatus::Ok;
    }
};

// Copies the entry's data to the file; false with libzip's or the system's reason,
// or with budget.over set when a limit was passed (counted as it streams, so
// sizes the archive claims cannot cheat).
bool CopyData(zip_t* archive, zip_uint64_t index, FileSys::COutputFile& file, Budget& budget,
              std::string& reason) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    int64_t compressed = zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_COMP_SIZE)
                             ? static_cast<int64_t>(stat.comp_size)
                             : 0;
    Entry entry(zip_fopen_index(archive, index, 0));
    if (!entry) return Failed(reason, zip_strerror(archive));
    char buffer[64 * 1024];
    int64_t entryWritten = 0;
    for (zip_int64_t n; (n = zip_fread(entry.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0) return Failed(reason, zip_file_strerror(entry.get()));  // a bad checksum shows here
        entryWritten += n;
        if (!budget.Take(n, entryWritten, compressed)) return Failed(reason, "over a limit");
        if (!file.Write(buffer, static_cast<size_t>(n))) return Failed(reason, SystemError());
    }
    return true;
}

// Writes the entry straight under its name: the staging folder is private.
bool WriteEntry(zip_t* archive, zip_uint64_t index, const std::wstring& target, Budget& budget,
                std::string& reason) {
    FileSys::COutputFile file;
    if (!file.Open(target, FileSys::COutputFile::Mode::Replace)) return Failed(reason, SystemError());
    bool ok = CopyData(archive, index, file, budget, reason);
    if (!file.Close() && ok) ok = Failed(reason, SystemError());  // the first reason is the one kept
    if (!ok) FileSys::DeleteFileAt(target);
    return ok;
}

// One entry written into the staging folder, to be moved into place.
struct Staged {
    std::wstring relative;
    bool folder;
};

// The levels of a stored name, each made the name Windows keeps ("" and "."
// levels dropped); false when one is refused or the name is no UTF-8.
bool EntryLevels(const std::string& stored, std::vector<std::wstring>& levels) {
    std::wstring name;
    if (!Text::Utf8ToWide(Normalized(stored), name)) return false;
    levels.clear();
    for (size_t start = 0; start <= name.size();) {
        size_t end = std::min(name.find(L'/', start), name.size());
        std::wstring level = name.substr(start, end - start);
        if (!level.empty() && level != L".") {
            std::wstring kept = FileSys::SafeFileName(level);
            if (kept.empty()) return false;
            levels.push_back(kept);
        }
        start = end + 1;
    }
    return true;
}

// The paths an archive writes below its folder, as Windows keeps them: a
// folder that meets one there (or one of this archive) in another case is
// that one, as Windows would take it; a file that does gets a free name.
class EntryNames {
public:
    explicit EntryNames(const std::wstring& folder) : m_folder(folder) {}
    // A folder that holds the archive alone: nothing there is read, the archive's name is known.
    EntryNames(const std::wstring& folder, const std::wstring& archiveName) : m_folder(folder), m_listed(false) {
        m_levels[std::wstring()].emplace(FileSys::FoldCase(archiveName), archiveName);
    }

    // The relative path ("/" between levels, a folder's ending in "/"); false when refused.
    bool Resolve(const std::string& stored, std::wstring& relative) {
        std::vector<std::wstring> levels;
        if (!EntryLevels(stored, levels) || levels.empty()) return false;
        const bool folder = Normalized(stored).back() == '/';
        relative.clear();
        for (size_t i = 0; i < levels.size(); ++i) {
            std::map<std::wstring, std::wstring>& names = Level(relative);
            const bool file = !folder && i + 1 == levels.size();
            auto found = names.find(FileSys::FoldCase(levels[i]));
            std::wstring name =
                file ? FileSys::FreeAmong(names, levels[i]) : found != names.end() ? found->second : levels[i];
            names[FileSys::FoldCase(name)] = name;
            relative += name + (file ? L"" : L"/");
        }
        return true;
    }

private:
    // The names of one folder (folded: as written), read from the disk on first use.
    std::map<std::wstring, std::wstring>& Level(const std::wstring& parent) {
        auto found = m_levels.find(parent);
        if (found != m_levels.end()) return found->second;
        std::map<std::wstring, std::wstring>& names = m_levels[parent];
        std::vector<std::wstring> listed;
        if (m_listed && FileSys::ListFolder(m_folder + FileSys::PlatformPath(parent), listed))
            for (const std::wstring& name : listed) names.emplace(FileSys::FoldCase(name), name);
        return names;
    }

    std::wstring m_folder;
    bool m_listed = true;  // false: every level below the folder is this archive's own
    std::map<std::wstring, std::map<std::wstring, std::wstring>> m_levels;  // by parent path
};

bool ExtractEntry(zip_t* archive, zip_uint64_t index, const std::wstring& relative, const std::wstring& staging,
                  Budget& budget, std::vector<Staged>& staged, std::string& reason) {
    std::wstring target = staging + FileSys::PlatformPath(relative);
    bool folder = !relative.empty() && relative.back() == L'/';
    // The levels of the entry below the folder; the folder itself is there.
    for (size_t slash = relative.find(L'/'); slash != std::wstring::npos; slash = relative.find(L'/', slash + 1))
        if (!FileSys::CreateDir(staging + FileSys::PlatformPath(relative.substr(0, slash))))
            return Failed(reason, SystemError());
    if (!folder && !WriteEntry(archive, index, target, budget, reason)) return false;
    staged.push_back({relative, folder});
    return true;
}

// A safe entry and the path it takes below the folder.
struct Planned {
    zip_uint64_t index;
    std::string name;
    std::wstring relative;
};

// The safe entries in archive order; the others are listed as refused.
std::vector<Planned> Plan(zip_t* archive, zip_int64_t count, EntryNames& names, ExtractResult& result) {
    std::vector<Planned> plan;
    for (zip_int64_t i = 0; i < count; ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        const char* stored = zip_get_name(archive, index, 0);
        if (!stored) break;  // an unreadable directory entry ends the walk
        Planned entry{index, stored, std::wstring()};
        if (!IsSafeEntryName(entry.name) || !IsPlainEntry(archive, index) || !names.Resolve(entry.name, entry.relative))
            result.refused.push_back(Text::FromUtf8(entry.name));
        else
            plan.push_back(entry);
    }
    return plan;
}

// Entries stored twice were written twice under one name.
int Distinct(const std::vector<Staged>& staged) {
    std::set<std::wstring> relatives;
    for (const Staged& item : staged) relatives.insert(item.relative);
    return static_cast<int>(relatives.size());
}

// The files an archive over a limit wrote straight into its private folder.
void RemoveWritten(const std::wstring& folder, const std::vector<Staged>& staged) {
    for (const Staged& item : staged)
        if (!item.folder) FileSys::DeleteFileAt(folder + FileSys::PlatformPath(item.relative));
}

// Checks what the archive claims before anything is written: its entry count,
// its total and each entry's expansion, and the free space of the folder.
ExtractStatus Precheck(zip_t* archive, zip_int64_t count, const std::wstring& folder, const Limits& limits,
                       std::wstring& detail) {
    if (count > limits.maxEntries) return ExtractStatus::TooManyEntries;
    int64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0) continue;
        if (!(stat.valid & ZIP_STAT_SIZE)) continue;
        int64_t size = static_cast<int64_t>(std::min<zip_uint64_t>(stat.size, INT64_MAX / 2));
        int64_t compressed = (stat.valid & ZIP_STAT_COMP_SIZE) ? static_cast<int64_t>(stat.comp_size) : 0;
        if (size > limits.ratioFreeBytes && size / std::max<int64_t>(compressed, 1) >= limits.maxRatio) {
            detail = Text::FromUtf8(stat.name ? stat.name : "");
            return ExtractStatus::RatioExceeded;
        }
        total += size;
        if (total > limits.maxTotalBytes) return ExtractStatus::TooLarge;
    }
    int64_t free = FileSys::FreeSpace(folder);
    if (free >= 0 && total > free) {
        detail = Text::Format(L"needs %s bytes, %s free", std::to_wstring(total).c_str(),
                              std::to_wstring(free).c_str());
        return ExtractStatus::NoSpace;
    }
    return ExtractStatus::Ok;
}

// Moves the staged entries into the folder; an entry that cannot move is failed.
void Commit(const std::wstring& staging, const std::wstring& folder, const std::vector<Staged>& staged,
            ExtractResult& result) {
    std::set<std::wstring> done;
    for (const Staged& item : staged) {
        if (!done.insert(item.relative).second) continue;  // a name stored twice: its last copy was kept
        std::wstring target = folder + FileSys::PlatformPath(item.relative);
        bool ok;
        if (!FileSys::FirstLinkBelow(folder, target).empty()) {
            // A link planted in the folder would carry the entry elsewhere.
            result.failed.push_back(item.relative + L" (a folder on its way is a link)");
            continue;
        } else if (item.folder) {
            ok = FileSys::CreateDirs(target);
        } else {
            auto slash = FileSys::LastSeparator(target);
            ok = (slash == std::wstring::npos || FileSys::CreateDirs(target.substr(0, slash + 1))) &&
                 FileSys::MoveTo(staging + FileSys::PlatformPath(item.relative), target);
        }
        if (ok)
            ++result.extracted;
        else
            result.failed.push_back(item.relative + L" (" + Text::FromUtf8(SystemError()) + L")");
    }
}

// The archive read from a stream the file layer opened, so it opens by a path
// of any length and a file another program holds is named as such; or from
// the bytes the caller holds, which outlive the archive.
Archive OpenArchive(const std::wstring& path, const std::string& content, std::wstring& why) {
    std::FILE* file = nullptr;
    if (content.empty() && !(file = FileSys::OpenStream(path, "rb"))) {
        why = Text::Format(L"errno=%d %s", static_cast<int32_t>(errno), FileSys::ErrorText(errno).c_str());
        return nullptr;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = file ? zip_source_filep_create(file, 0, -1, &error)  // takes the stream
                                : zip_source_buffer_create(content.data(), content.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!source && file) std::fclose(file);
    if (!archive) {
        if (source) zip_source_free(source);
        why = Text::Format(L"code=%d %s", static_cast<int32_t>(zip_error_code_zip(&error)),
                           Text::FromUtf8(zip_error_strerror(&error)).c_str());
    }
    zip_error_fini(&error);
    return Archive(archive);
}

// A private folder beside the target, removed with what is left in it.
class StagingFolder {
public:
    explicit StagingFolder(const std::wstring& folder) : m_path(FileSys::MakeTempDir(folder + L".unzip-")) {}
    ~StagingFolder() {
        if (!m_path.empty()) FileSys::RemoveTree(m_path);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    bool Made() const { return !m_path.empty(); }
    std::wstring Path() const { return m_path + FileSys::kSeparator; }

private:
    std::wstring m_path;
};

// A local file header, or the end record of an archive with no entries.
bool BeginsLikeArchive(const std::wstring& path, const std::string& content) {
    char head[4] = {0};
    size_t read = std::min(content.size(), sizeof head);
    std::memcpy(head, content.data(), read);
    if (content.empty()) {
        std::FILE* file = FileSys::OpenStream(path, "rb");
        if (!file) return false;
        read = std::fread(head, 1, sizeof head, file);
        std::fclose(file);
    }
    return read == sizeof head &&
           (std::memcmp(head, "PK\x03\x04", 4) == 0 || std::memcmp(head, "PK\x05\x06", 4) == 0);
}

}  // namespace

bool IsSafeEntryName(const std::string& stored) {
    std::string name = Normalized(stored);
    std::vector<std::wstring> levels;
    return !name.empty() && name[0] != '/' && EntryLevels(name, levels) && !levels.empty();
}

ExtractResult ExtractAll(const std::wstring& archivePath, const std::wstring& folder, const Limits& limits,
                         Target target, const std::string& content) {
    ExtractResult result;
    Archive archive = OpenArchive(archivePath, content, result.error);
    if (!archive) {
        result.status =
            BeginsLikeArchive(archivePath, content) ? ExtractStatus::OpenFailed : ExtractStatus::NotArchive;
        return result;
    }
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) {
        result.status = ExtractStatus::CountFailed;
        return result;
    }
    result.status = Precheck(archive.get(), count, folder, limits, result.error);
    if (result.status != ExtractStatus::Ok) return result;
    const size_t slash = FileSys::LastSeparator(archivePath);
    const bool alone = target == Target::Private && slash != std::wstring::npos &&
                       archivePath.compare(0, slash + 1, folder) == 0 && slash + 1 == folder.size();
    EntryNames names = alone ? EntryNames(folder, archivePath.substr(slash + 1)) : EntryNames(folder);
    std::vector<Planned> plan = Plan(archive.get(), count, names, result);
    // An entry that takes the archive's own name is written once the archive is read.
    bool inPlace = target == Target::Private;
    for (const Planned& entry : plan) inPlace = inPlace && folder + FileSys::PlatformPath(entry.relative) != archivePath;
    std::optional<StagingFolder> staging;
    if (!inPlace && !staging.emplace(folder).Made()) {
        result.status = ExtractStatus::StagingFailed;
        result.error = Text::FromUtf8(SystemError());
        return result;
    }
    const std::wstring written = staging ? staging->Path() : folder;
    Budget budget{limits};
    std::vector<Staged> staged;
    for (const Planned& entry : plan) {
        std::string reason;
        if (!ExtractEntry(archive.get(), entry.index, entry.relative, written, budget, staged, reason) &&
            budget.over == ExtractStatus::Ok)
            result.failed.push_back(Text::FromUtf8(entry.name + " (" + reason + ")"));
        if (budget.over != ExtractStatus::Ok) {
            result.status = budget.over;  // nothing was moved into place yet
            result.error = Text::FromUtf8(entry.name);
            if (!staging) RemoveWritten(folder, staged);
            return result;
        }
    }
    // Everything is read: closed, the archive's file can be replaced by an
    // entry of its name on Windows too, which keeps an open file in place.
    archive.reset();
    if (staging)
        Commit(staging->Path(), folder, staged, result);
    else
        result.extracted = Distinct(staged);
    return result;
}

}  // namespace Zip

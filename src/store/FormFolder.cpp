#include "store/FormFolder.h"

#include <vector>

#include "platform/base/Log.h"
#include "platform/os/FileSystem.h"

namespace FormFolder {

namespace {

// The mark is the folder's modified time: setting it writes nothing into the
// folder, anything a user puts into it afterwards clears it, and moving the
// folder keeps it. No folder of a person's gets this time to the 100 ns.
constexpr int64_t kMarkedNs = 946684800123456700LL;  // 2000-01-01 00:00:00.1234567 UTC
// What placed folders carried before: a leftover of an older module is still known.
const wchar_t* const kOlderMarker = L".staged-form";

std::wstring Bare(const std::wstring& folder) {
    return !folder.empty() && FileSys::IsSeparator(folder.back()) ? folder.substr(0, folder.size() - 1) : folder;
}

// The first "name (n)" beside the folder that nothing uses; empty when none is found.
std::wstring FreeName(const std::wstring& bare) {
    for (int n = 1; n < 1000; ++n) {
        std::wstring name = bare + L" (" + std::to_wstring(n) + L")";
        if (!FileSys::IsTaken(name)) return name;
    }
    return std::wstring();
}

std::vector<std::wstring> Names(const std::wstring& folder) {
    std::vector<std::wstring> names;
    FileSys::ListFolder(folder, names);
    return names;
}

// Moves every entry of from that into has none of the same name into it,
// looking into folders both have; true when each such entry moved.
bool MoveBackMissing(const std::wstring& from, const std::wstring& into) {
    bool all = true;
    for (const std::wstring& name : Names(from)) {
        const std::wstring source = FileSys::WithSeparator(from) + name;
        const std::wstring target = FileSys::WithSeparator(into) + name;
        if (!FileSys::IsTaken(target))
            all = FileSys::MoveTo(source, target) && all;
        else if (FileSys::IsDirectory(source) && !FileSys::IsLink(source) && FileSys::IsDirectory(target) &&
                 !FileSys::IsLink(target))
            all = MoveBackMissing(source, target) && all;
    }
    return all;
}

}  // namespace

bool Mark(const std::wstring& folder) { return FileSys::SetModified(folder, kMarkedNs); }

void Unmark(const std::wstring& folder) { FileSys::SetModified(folder, -1); }

bool IsMarked(const std::wstring& folder) {
    FileSys::FileStat st;
    if (FileSys::StatPath(folder, st) && st.directory && st.modifiedNs == kMarkedNs) return true;
    return FileSys::IsPathFind(folder + kOlderMarker);
}

bool MakeWay(const std::wstring& folder, const wchar_t* function, std::wstring* aside) {
    const std::wstring bare = Bare(folder);
    if (aside) aside->clear();
    if (!FileSys::IsTaken(bare)) return true;
    if (FileSys::RemoveEmptyDir(bare)) return true;
    if (!FileSys::IsLink(bare) && FileSys::IsDirectory(bare) && IsMarked(folder)) {
        SKLOG(function, L"removing a form folder an unfinished ingestion left: %s", folder.c_str());
        if (FileSys::RemoveTree(bare)) return true;
    }
    const std::wstring moved = FreeName(bare);
    if (moved.empty() || !FileSys::MoveTo(bare, moved)) {
        SKLOG(function, L"a form folder is in the way and cannot be moved aside: %s", folder.c_str());
        return false;
    }
    SKLOG(function, L"a form folder no record owns is moved aside: %s -> %s", folder.c_str(), moved.c_str());
    if (aside) *aside = moved;
    return true;
}

bool SwapIn(const std::wstring& staged, const std::wstring& folder, const wchar_t* function) {
    const std::wstring bare = Bare(folder);
    std::wstring earlier;
    if (FileSys::IsPathFind(bare) && !FileSys::RemoveEmptyDir(bare)) {
        earlier = FreeName(bare);
        if (earlier.empty() || !FileSys::MoveTo(bare, earlier)) {
            SKLOG(function, L"the earlier template folder cannot be replaced (in use?): %s", folder.c_str());
            return false;
        }
    }
    if (!FileSys::MoveTo(Bare(staged), bare)) {
        SKLOG(function, L"the new template cannot be put in place: %s", folder.c_str());
        if (!earlier.empty()) FileSys::MoveTo(earlier, bare);
        return false;
    }
    if (earlier.empty()) return true;
    if (!FileSys::IsDirectory(earlier))
        SKLOG(function, L"a file in the way of the template folder is moved aside: %s -> %s", folder.c_str(),
              earlier.c_str());
    else if (MoveBackMissing(earlier, bare))
        FileSys::RemoveTree(earlier);  // only files the new template replaced are left in it
    else
        SKLOG(function, L"files of the earlier template folder could not all be moved back, kept in %s",
              earlier.c_str());
    return true;
}

}  // namespace FormFolder

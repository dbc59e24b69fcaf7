/*
 * Fetches form archives of a list's activities into a staging folder inside the user's data
 * folder, then renames each unpacked result into its form folder on request. Prefetch has to come
 * first, because Place finds only what was queued under the same key. Keep makes the placed
 * folders permanent; destruction without it removes them. One running number per file names its
 * staged folder and also finds the outcome of its fetch.
 */
#include "store/FormStaging.h"

#include <cstdio>
#include <vector>

#include "config/ConfigData.h"
#include "platform/os/FileSystem.h"
#include "platform/base/Log.h"
#include "platform/base/Text.h"
#include "store/FormFolder.h"

namespace {
const wchar_t* const kFileInfo = L"CAccessDB::HandleDownloadFileInfo";
const wchar_t* const kStaging = L".staging-";

// The taxpayer number as one file name part, distinct for distinct numbers.
std::wstring TaxpayerPart(const std::wstring& taxpayerNo) {
    std::string part;
    // Works on UTF-8 bytes: "A-1" becomes "A%2D1". The percent sign is escaped as well, which
    // keeps distinct numbers distinct, and no hyphen survives to be confused with the one that
    // starts the suffix.
    for (unsigned char c : Text::ToUtf8(taxpayerNo)) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            part += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
            part += escaped;
        }
    }
    return Text::FromUtf8(part);
}

// Ingestions of one taxpayer take turns, so a staging folder of this
// taxpayer's that is already there was left by a process that died.
void RemoveAbandoned(const std::wstring& userFolder, const std::wstring& suffix, size_t length) {
    const std::wstring prefix = kStaging;
    std::vector<std::wstring> names;
    FileSys::ListFolder(userFolder, names);
    for (const std::wstring& name : names) {
        // The length is compared first: it is at least that of the suffix, so the subtraction
        // below cannot wrap around.
        if (name.size() != length || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        SKLOG(kFileInfo, L"removing a staging folder left behind: %s", name.c_str());
        FileSys::RemoveTree(userFolder + name);
    }
}
}  // namespace

CFormStaging::~CFormStaging() {
    // Fetches write below m_root, so they are finished before the trees go. After Keep, m_placed
    // is empty and only the staging folder is removed.
    Finish();
    for (const std::wstring& folder : m_placed) FileSys::RemoveTree(folder);
    if (!m_root.empty()) FileSys::RemoveTree(m_root);
}

std::wstring CFormStaging::ArchiveName(const CDownLoadFileInfo* file) {
    const std::wstring& url = file->fileUrlPath.Str();
    size_t slash = url.rfind(L'/');
    std::wstring name =
        slash != std::wstring::npos && slash > 0 ? url.substr(slash + 1) : file->fileShowName.Str() + L".zip";
    return FileSys::SafeFileName(name);
}

std::wstring CFormStaging::FolderName(const std::wstring& archiveName) {
    // Cuts at the first ".zip", matching case: "a.zip.zip" gives "a", while "A.ZIP" and a name
    // starting with ".zip" stay whole.
    size_t zip = archiveName.find(L".zip");
    std::wstring folder = FileSys::SafeFileName(
        zip != std::wstring::npos && zip > 0 ? archiveName.substr(0, zip) : archiveName);
    // An empty name stays empty rather than becoming a lone separator, so callers can test for it.
    return folder.empty() ? folder : folder + FileSys::kSeparator;
}

void CFormStaging::Prefetch(CActivity* activity, const std::function<bool(CActivity*)>& wanted) {
    if (!activity || m_session.Stopping() || activity->deficitActivityId > 0 || !wanted(activity)) return;
    for (int j = 0; j < activity->downloadFiles.GetSize() && !m_session.Stopping(); ++j) {
        const CDownLoadFileInfo* file = activity->downloadFiles.GetAt(j);
        if (file && file->fileExtType.Str() == L"1" && !file->fileUrlPath.IsEmpty()) Fetch(file, activity->origin);
    }
}

CFormStaging::Key CFormStaging::KeyOf(const CDownLoadFileInfo* file, int32_t origin) {
    // The shown name is part of the key because ArchiveName may build the archive's name from it.
    return Key(origin, file->fileUrlPath.Str(), file->fileShowName.Str());
}

void CFormStaging::Fetch(const CDownLoadFileInfo* file, int32_t origin) {
    std::wstring name = ArchiveName(file);
    if (name.empty() || FolderName(name).empty()) return;  // refused later, never fetched
    // The staging folder is made at the first file that needs it. On failure m_root stays empty,
    // so the next file tries again.
    if (m_root.empty()) {
        std::wstring user = CConfigData::GetInstance()->GetUserDataPath(m_session.user.account);
        if (user.empty()) return;
        // The taxpayer comes last, so no taxpayer's name is the start of another's.
        std::wstring suffix = L"-" + TaxpayerPart(m_session.user.taxpayerNo);
        std::wstring name = kStaging + AllocNewUUID() + suffix;
        // Must run before CreateDir: the new folder fits the same pattern and would be removed
        // too.
        RemoveAbandoned(user, suffix, name.size());
        m_root = user + name + FileSys::kSeparator;
        if (!FileSys::CreateDir(m_root)) {
            m_root.clear();
            return;
        }
    }
    // Numbers have to stay in step with the calls to Add, since Place passes them to At. Taking
    // the number back below is right because nothing was added for it.
    const size_t number = m_count++;
    if (number % kBucket == 0 && !FileSys::CreateDir(m_root + std::to_wstring(number / kBucket))) {
        m_count = number;  // the next file tries the bucket again
        return;
    }
    if (!m_fetches) m_fetches = std::make_unique<CTemplateFetches>(m_session, Options().unzipLimits);
    m_fetches->Add(file->fileUrlPath.Str(), origin, StagedFolder(number) + name);
    m_staged.emplace(KeyOf(file, origin), number);  // after those of the same key
}

void CFormStaging::Finish() {
    if (m_fetches) m_fetches->Finish();
}

std::wstring CFormStaging::StagedFolder(size_t number) const {
    // If kBucket were 100, file 205 would be staged in "2/205/" below m_root.
    return m_root + std::to_wstring(number / kBucket) + FileSys::kSeparator + std::to_wstring(number) +
           FileSys::kSeparator;
}

CFormStaging::Placement CFormStaging::Place(const CDownLoadFileInfo* file, int32_t origin,
                                            const std::wstring& folder) {
    const Key key = KeyOf(file, origin);
    auto it = m_staged.lower_bound(key);  // the first fetched of the key
    if (it == m_staged.end() || it->first != key) return Placement::NotStaged;
    // The outcome is read only after the fetches are finished. m_fetches exists here, since an
    // entry enters m_staged only after it was created.
    Finish();
    const size_t number = it->second;
    const CTemplateFetches::Outcome staged = m_fetches->At(number);
    if (!staged.staged) {
        m_staged.erase(it);
        return Placement::NotStaged;
    }
    if (!staged.fetched || !staged.whole) {
        m_staged.erase(it);
        return staged.fetched ? Placement::UnpackFailed : Placement::FetchFailed;
    }
    // Done only once the template is known to be whole, so a failed download or unpacking leaves
    // an existing form folder untouched.
    if (!MakeWay(folder)) {
        m_staged.erase(it);
        return Placement::Blocked;
    }
    const std::wstring stagedFolder = StagedFolder(number);
    // Marked before the move, which keeps the modified time: the folder carries its mark from the
    // moment it appears under its final name.
    FormFolder::Mark(stagedFolder);  // unmarked, a leftover is only moved aside, never lost
    const std::wstring from = stagedFolder.substr(0, stagedFolder.size() - 1);
    if (!FileSys::MoveTo(from, folder.substr(0, folder.size() - 1))) {
        SKLOG(kFileInfo, L"staged form could not be moved to %s", folder.c_str());
        return Placement::NotStaged;
    }
    m_placed.insert(folder);
    m_staged.erase(it);
    return Placement::Placed;
}

bool CFormStaging::MakeWay(const std::wstring& folder) const {
    if (m_placed.count(folder)) return true;
    // A name FolderNameIn gave in a form folder this list made is free.
    const std::wstring bare = folder.substr(0, folder.size() - 1);
    // The parent is compared with its separator, as m_namesFolder holds it.
    const size_t slash = FileSys::LastSeparator(bare);
    if (slash != std::wstring::npos && bare.substr(0, slash + 1) == m_namesFolder && Made(m_namesFolder))
        return true;
    return FormFolder::MakeWay(folder, kFileInfo);
}

void CFormStaging::Keep() {
    // Clearing the set afterwards is what stops the destructor from deleting these folders.
    for (const std::wstring& folder : m_placed) FormFolder::Unmark(folder);
    m_placed.clear();
}

const FormOptions& CFormStaging::Options() {
    // Read once and kept, so the whole list works under the same options.
    if (!m_options) m_options = CConfigData::GetInstance()->GetFormOptions();
    return *m_options;
}

std::wstring CFormStaging::FormPath(int32_t msgId) {
    return CConfigData::GetInstance()->GetFormPath(m_session.user.account, msgId, m_checked);
}

std::wstring CFormStaging::FolderNameIn(const std::wstring& formPath, const std::wstring& name) {
    // An activity's form files come one after another: what is known of the
    // folder before is kept no longer (a long list would hold it all), and it
    // is checked and listed again if it comes again.
    if (formPath != m_namesFolder) {
        // The old folder's entries are erased before m_namesFolder is overwritten, as it is their
        // key.
        m_checked.levels.erase(m_namesFolder);
        m_checked.made.erase(m_namesFolder);
        m_namesFolder = formPath;
        m_names.clear();
    }
    // A folder this list did not make may hold other entries, so the free name is sought in the
    // folder itself.
    if (!m_checked.made.count(formPath)) return FileSys::FreeName(formPath, name);
    std::wstring free = FileSys::FreeAmong(m_names, name);
    // Recorded at once, because the next call looks only in m_names, not on disk. The case-folded
    // key makes "Form" and "form" count as one name.
    m_names[FileSys::FoldCase(free)] = free;
    return free;
}

// The form templates of an activity list, fetched before the transaction that
// stores the list, so that the transaction (and a host write waiting on it)
// never waits for a file server. Each form file of the activities the store
// will keep is downloaded and unpacked into a folder of its own in the
// list's staging folder inside the user's folder (CTemplateFetches, several
// at a time); while the list is stored, Place moves it into the
// activity's form folder (a rename on one file system), marked as placed
// until the list is committed (FormFolder.h). A staging object is
// used by one ingestion on one thread. Its destructor removes what was not
// placed and, unless Keep was called after the commit, what was placed too,
// so a rolled-back list leaves no form files behind. Ingestions of one
// taxpayer take turns, so a staging folder of the same taxpayer found on first
// use was left by a process that died, and is removed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "config/ConfigData.h"
#include "shared/UserSession.h"
#include "store/TemplateFetches.h"
#include "skiffline/Records.h"

class CFormStaging {
public:
    // Blocked: a folder already there could neither be removed nor moved aside.
    enum class Placement { NotStaged, FetchFailed, UnpackFailed, Blocked, Placed };

    explicit CFormStaging(const UserSession& session) : m_session(session) {}
    ~CFormStaging();
    CFormStaging(const CFormStaging&) = delete;
    CFormStaging& operator=(const CFormStaging&) = delete;

    // Fetches the form files of the activity when wanted is true for it.
    void Prefetch(CActivity* activity, const std::function<bool(CActivity*)>& wanted);
    // Returns once every fetch is over, before the list's transaction begins.
    void Finish();
    // Moves a staged folder (archive and unpacked template) fetched for a file
    // of the same origin, server path and name to folder (separator-ended),
    // marked until Keep; a folder already there is cleared first (MakeWay).
    // Placed when it did. The records read for the store need not be those prefetched.
    Placement Place(const CDownLoadFileInfo* file, int32_t origin, const std::wstring& folder);
    // Frees folder unless this list placed it or named it in a form folder it
    // made (FolderNameIn): FormFolder::MakeWay. False when it is still taken.
    bool MakeWay(const std::wstring& folder) const;
    // Whether this list made the form folder FolderNameIn named in last: it
    // then holds only what the list put there, so no entry in it is a link.
    bool Made(const std::wstring& formPath) const { return m_checked.made.count(formPath) != 0; }
    // The list was committed: what was placed stays, unmarked.
    void Keep();
    // The options the list's templates use, read on first use.
    const FormOptions& Options();
    // The activity's form folder (CConfigData::GetFormPath), each level above
    // it made and checked once per list.
    std::wstring FormPath(int32_t msgId);
    // A name for a template folder in a form folder that FormPath gave: the
    // name, or a free one when another entry takes it in another case
    // (FileSys::FreeName). A form folder this list made holds only what it
    // put there, so it is not listed.
    std::wstring FolderNameIn(const std::wstring& formPath, const std::wstring& name);

    // The archive's local name: the tail of its server path, else the show name
    // with ".zip"; always one path component (empty when refused).
    static std::wstring ArchiveName(const CDownLoadFileInfo* file);
    // The archive's folder: the name up to its first ".zip", separator-ended; empty when refused.
    static std::wstring FolderName(const std::wstring& archiveName);

private:
    using Key = std::tuple<int32_t, std::wstring, std::wstring>;  // origin, server path, show name
    static Key KeyOf(const CDownLoadFileInfo* file, int32_t origin);
    void Fetch(const CDownLoadFileInfo* file, int32_t origin);
    // The staged folder of that number, separator-ended: in a bucket folder
    // of kBucket, since making and moving an entry costs more in a large folder.
    std::wstring StagedFolder(size_t number) const;
    static constexpr size_t kBucket = 32;

    UserSession m_session;
    std::wstring m_root;  // the staging folder, made on first use
    std::unique_ptr<CTemplateFetches> m_fetches;  // made with the root
    std::multimap<Key, size_t> m_staged;  // the fetches' numbers, those of one key in list order
    size_t m_count = 0;
    std::unordered_set<std::wstring> m_placed;  // looked up for every template a list places
    std::optional<FormOptions> m_options;
    CheckedFolders m_checked;  // of the form folders
    std::wstring m_namesFolder;  // the form folder FolderNameIn named in last
    // The names given there, when the list made it: folded, as named.
    std::map<std::wstring, std::wstring> m_names;
};

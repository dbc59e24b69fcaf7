// Host operations that fetch files into the user's folders: the four file
// downloads, the main page, and the file-state statements.
//
// Every local name is one path component as Windows keeps it (a name from a
// server or the host is cut at its last "/" or "\", trailing dots and spaces
// dropped; "", "." and "..", ":" and device names are refused), so a file
// always lands inside the folder chosen for it; a name that another file of
// the folder has in another case gets a free one ("a (2).txt"), which the
// record keeps. A download is written to a temporary file and renamed into
// place only when complete, so a failed one leaves neither a file nor a
// changed record.
#include <algorithm>

#include "config/ConfigData.h"
#include "entry/ChannelProxy.h"
#include "entry/Contained.h"
#include "hostops/HostOps.h"
#include "platform/os/Clock.h"
#include "platform/os/FileSystem.h"
#include "platform/base/Log.h"
#include "store/AccessDB.h"
#include "web/WebService.h"

using HostOps::Arg;

namespace {

const wchar_t* const kDownload = L"CChannelProxy::DownloadFile";
const wchar_t* const kMainPage = L"CChannelProxy::GetMainPage";

bool RefuseNull(const void* file) {
    if (file) return false;
    SKLOG(kDownload, L"%s", L"文件空指针");
    return true;
}

// A refused local name is reported like a missing one.
bool RefuseName(const std::wstring& name, const CFileInfo& file, const std::wstring& given) {
    if (!name.empty()) return false;
    SKLOG(kDownload, L"文件路径或文件名称为空 urlpath=%s,filename=%s", file.fileUrlPath.GetData(),
          given.c_str());
    return true;
}

// The local name of a form or common file: its stored name, else the text
// after the last "/" of its server path (fallback when there is none). Empty,
// and logged, when the server path is missing or the name is refused.
std::wstring ServerFileName(const CFileInfo& file, const std::wstring& fallback) {
    const std::wstring url = file.fileUrlPath.Str();
    if (url.empty()) {
        SKLOG(kDownload, L"%s", L"服务端文件路径为空");
        return std::wstring();
    }
    std::wstring given = file.storedName.Str();
    if (given.empty()) given = HostOps::NameAfterLastSlash(url, fallback);
    const std::wstring name = FileSys::SafeFileName(given);
    RefuseName(name, file, given);
    return name;
}

// The folder ending in the separator; empty, and logged, when no folder could be had
// (a file must never land relative to the working folder or the root) or
// when it leads through a link below the user's folder.
std::wstring Usable(const UserSession& session, const std::wstring& folder) {
    if (folder.empty()) {
        SKLOG(kDownload, L"%s", L"没有获取到下载路径");
        return folder;
    }
    const std::wstring slashed = FileSys::WithSeparator(folder);
    return CConfigData::GetInstance()->IsConfined(session.user.account, slashed) ? slashed : std::wstring();
}

// The folder given, else the activity's download folder.
std::wstring FolderOr(const std::wstring& given, const UserSession& session, int32_t msgId) {
    if (!given.empty()) return Usable(session, given);
    return Usable(session, CConfigData::GetInstance()->GetDownloadPath(session.user.account, msgId));
}

// The time text as a name Windows can hold: ":" would name a stream there.
std::wstring TimeFileName() {
    std::wstring name = GetNowText() + L".xml";
    std::replace(name.begin(), name.end(), L':', L'-');
    return name;
}

bool Fetch(const UserSession& session, const CFileInfo& file, int32_t origin, const std::wstring& local) {
    CWebService web;
    if (web.DownloadFile(session, file.fileUrlPath.Str(), origin, local)) return true;
    SKLOG(kDownload, L"%s", L"下载文件失败");
    return false;
}

bool Stored(bool result, const wchar_t* failure) {
    if (!result) SKLOG(kDownload, L"%s", failure);
    return result;
}

}  // namespace

bool CChannelProxy::DownloadFile(CFeedBackFileInfo* file, int32_t origin) {
    return Contained(kDownload, false, [&] {
        if (RefuseNull(file)) return false;
        if (file->fileUrlPath.IsEmpty() || file->storedName.IsEmpty()) {
            SKLOG(kDownload, L"文件路径或文件名称为空 urlpath=%s,filename=%s", file->fileUrlPath.GetData(),
                  file->storedName.GetData());
            return false;
        }
        const std::wstring given = FileSys::SafeFileName(file->storedName.Str());
        if (RefuseName(given, *file, file->storedName.Str())) return false;
        const UserSession session = CurrentSession();
        const std::wstring folder = FolderOr(file->filePath.Str(), session, file->msgId);
        if (folder.empty()) return false;
        const std::wstring name = FileSys::FreeName(folder, given);
        if (!Fetch(session, *file, origin, folder + name)) return false;
        file->filePath = folder;
        file->downloadTime = GetNowText();
        file->fileType = CConfigData::GetInstance()->GetNameExt(folder + name);
        file->fileState = HostOps::kFileDownloaded;
        file->storedName = name;
        return Stored(CAccessDB::UpdateFeedBackFileState(session, file), L"更新下载文件状态失败");
    });
}

bool CChannelProxy::DownloadFile(CFormFileInfo* file, int32_t origin) {
    return Contained(kDownload, false, [&] {
        if (RefuseNull(file)) return false;
        const std::wstring given = ServerFileName(*file, TimeFileName());
        if (given.empty()) return false;
        const UserSession session = CurrentSession();
        std::wstring folder = file->filePath.Str();
        if (folder.empty()) folder = file->templateFilePath.Str();
        if (folder.empty())
            folder = CConfigData::GetInstance()->GetFormPath(session.user.account, file->msgId);
        folder = Usable(session, folder);
        if (folder.empty()) return false;
        const std::wstring name = FileSys::FreeName(folder, given);
        if (!Fetch(session, *file, origin, folder + name)) return false;
        file->filePath = folder;
        file->storedName = name;
        file->fileType = CConfigData::GetInstance()->GetNameExt(folder + name);
        return Stored(CAccessDB::UpdateFormFileInfo(session, file), L"更新表单文件信息失败");
    });
}

bool CChannelProxy::DownloadFile(CUploadFileInfo* file, int32_t origin) {
    return Contained(kDownload, false, [&] {
        if (RefuseNull(file)) return false;
        const std::wstring given = ServerFileName(*file, file->fileUrlPath.Str());
        if (given.empty()) return false;
        const UserSession session = CurrentSession();
        const std::wstring folder = FolderOr(file->filePath.Str(), session, file->msgId);
        if (folder.empty()) return false;
        const std::wstring name = FileSys::FreeName(folder, given);
        if (!Fetch(session, *file, origin, folder + name)) return false;
        file->filePath = folder;
        file->storedName = name;
        file->fileType = CConfigData::GetInstance()->GetNameExt(folder + name);
        return Stored(CAccessDB::UpdateUploadFileInfo(session, file), L"更新普通文件信息失败");
    });
}

bool CChannelProxy::DownloadFile(CDownLoadFileInfo* file, int32_t origin) {
    return Contained(kDownload, false, [&] {
        if (RefuseNull(file)) return false;
        const std::wstring url = file->fileUrlPath.Str();
        if (url.empty()) {
            SKLOG(kDownload, L"文件路径为空 urlpath=%s", url.c_str());
            return false;
        }
        // The show name becomes the stored name at once: a failed download keeps it.
        if (file->storedName.IsEmpty()) file->storedName = file->fileShowName;
        const std::wstring given = file->storedName.Str();
        const std::wstring safe = FileSys::SafeFileName(given);
        if (RefuseName(safe, *file, given)) return false;
        const UserSession session = CurrentSession();
        std::wstring folder = file->filePath.Str();
        if (!folder.empty() && !FileSys::IsDirectory(folder)) folder.clear();
        folder = FolderOr(folder, session, file->msgId);
        if (folder.empty()) return false;
        const std::wstring name = FileSys::FreeName(folder, safe);
        if (FileSys::IsPathFind(folder + name)) {
            // Already here: nothing to fetch and nothing to record.
            file->storedName = name;
            file->filePath = folder;
            return true;
        }
        if (!Fetch(session, *file, origin, folder + name)) return false;
        file->filePath = folder;
        file->downloadTime = GetNowText();
        file->fileType = CConfigData::GetInstance()->GetNameExt(folder + name);
        file->fileState = HostOps::kFileDownloaded;
        file->storedName = name;
        return Stored(CAccessDB::UpdateDownloadFile(session, file), L"更新下载文件状态失败");
    });
}

bool CChannelProxy::GetMainPage(const wchar_t* messageId, int32_t origin, BaseLib::CTString* path) {
    return Contained(kMainPage, false, [&] {
        if (!path) {
            SKLOG(kMainPage, L"%s", L"path is null");
            return false;
        }
        const UserSession session = CurrentSession();
        const std::wstring msgId = Arg(messageId);
        int32_t activityId = 0;
        std::wstring stored;
        const bool found = CAccessDB::GetMainPage(session, msgId, activityId, stored);
        SKLOG(kMainPage, L"消息Id=%s,活动ID=%ld,来源=%d", msgId.c_str(), activityId, origin);
        if (!found) {
            SKLOG(kMainPage, L"%s", L"获取主页文件名失败");
            return false;
        }
        if (!stored.empty()) {
            *path = stored;
            return true;
        }
        if (activityId < 0) {
            // No such message: there is no activity whose page could be asked for.
            SKLOG(kMainPage, L"no activity is stored for the message, msgId=%s", msgId.c_str());
            return false;
        }
        const std::wstring folder =
            CConfigData::GetInstance()->GetDownloadPath(session.user.account, activityId);
        if (folder.empty()) {
            SKLOG(kMainPage, L"%s", L"没有获取到下载路径");
            return false;
        }
        const std::wstring name = AllocNewUUID() + L".zip";
        const std::wstring local = folder + name;
        CWebService web;
        if (web.GetMainPage(session, local, activityId, origin) && FileSys::IsPathFind(local)) {
            path->Append(local.c_str());
            CAccessDB::AddMainPageFile(session, msgId, folder, name);
            return true;
        }
        SKLOG(kMainPage, L"%s", L"下载主页文件失败");
        return false;
    });
}

bool CChannelProxy::UpdateFileState(int32_t first, int32_t second, int32_t third, int32_t fileKind) {
    return Contained(L"CChannelProxy::UpdateFileState", false, [&] {
        static const wchar_t* const kStatements[] = {
            L"UPDATE_DOWNLOAD_FILE_STATE", L"UPDATE_COMMON_FILE_STATE", L"UPDATE_COLLECT_FILE_STATE"};
        if (fileKind < 0 || fileKind > 2) return true;
        return CAccessDB::UpdateFileState(CurrentSession(), first, second, third, kStatements[fileKind]);
    });
}

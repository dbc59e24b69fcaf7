// DownloadFormTemplate: fetches a form's template into a subfolder of the
// activity's form folder named after the template and unpacks it there. A
// file that is no archive is kept as the template; an archive that cannot be
// unpacked whole (damaged, over a limit, an entry refused or not written)
// fails and leaves the earlier template folder and the record as they were.
#include "config/ConfigData.h"
#include "entry/ChannelProxy.h"
#include "entry/Contained.h"
#include "hostops/HostOps.h"
#include "platform/os/FileSystem.h"
#include "platform/base/Log.h"
#include "store/FormFolder.h"
#include "web/WebService.h"

namespace {

const wchar_t* const kTemplate = L"CChannelProxy::DownloadFormTemplate";

// The template's name up to its first ".zip" after the first character, else the whole name.
std::wstring SubfolderOf(const std::wstring& name) {
    const size_t zip = name.find(L".zip", 1);
    return zip == std::wstring::npos ? name : name.substr(0, zip);
}

// Downloads and unpacks the template into staged, then swaps it in for folder.
bool FetchInto(const UserSession& session, const std::wstring& url, int32_t origin, const std::wstring& staged,
               const std::wstring& name, const std::wstring& folder) {
    CWebService web;
    if (!web.DownloadFile(session, url, origin, staged + name)) {
        SKLOG(kTemplate, L"下载文件失败或下载的本地文件不存在 filename=%s", (folder + name).c_str());
        return false;
    }
    // A file that is no archive is the template as it is; an archive must unpack whole.
    bool whole = false;
    if (CConfigData::GetInstance()->UnZipFile(staged + name, &whole).empty() || !whole) {
        SKLOG(kTemplate, L"%s", L"模板文件路径为空");
        return false;
    }
    return FormFolder::SwapIn(staged, folder, kTemplate);
}

}  // namespace

bool CChannelProxy::DownloadFormTemplate(CFormFileInfo* file, int32_t origin) {
    return Contained(kTemplate, false, [&] {
        if (!file) {
            SKLOG(kTemplate, L"%s", L"文件空指针");
            return false;
        }
        const std::wstring url = file->fileUrlPath.Str();
        const std::wstring name = FileSys::SafeFileName(HostOps::NameAfterLastSlash(url, url));
        // A subfolder "." or ".." (from a name such as "...zip") would put the template beside the form
        // folder.
        const std::wstring subfolder = FileSys::SafeFileName(SubfolderOf(name));
        if (url.empty() || name.empty() || subfolder.empty()) {
            SKLOG(kTemplate, L"%s", L"URL路径不存在");
            return false;
        }
        const UserSession session = CurrentSession();
        CConfigData* config = CConfigData::GetInstance();
        const std::wstring formFolder = config->GetFormPath(session.user.account, file->msgId);
        if (formFolder.empty()) {
            SKLOG(kTemplate, L"%s", L"没有获取到下载路径");
            return false;
        }
        // Another template's folder in another case is the same folder on Windows.
        const std::wstring folder = formFolder + FileSys::FreeName(formFolder, subfolder) + FileSys::kSeparator;
        if (!config->IsConfined(session.user.account, folder)) return false;
        SKLOG(kTemplate, L"remoteFileName=%s,localFileName=%s", url.c_str(), (folder + name).c_str());
        // Fetched and unpacked beside the folder, then swapped in whole: a failure leaves the earlier template.
        const std::wstring staged = FileSys::MakeTempDir(formFolder + L".template-");
        if (staged.empty()) {
            SKLOG(kTemplate, L"下载文件失败或下载的本地文件不存在 filename=%s", (folder + name).c_str());
            return false;
        }
        const bool placed = FetchInto(session, url, origin, staged + FileSys::kSeparator, name, folder);
        if (!placed) FileSys::RemoveTree(staged);
        if (placed) file->templateFilePath = folder;
        return placed;
    });
}

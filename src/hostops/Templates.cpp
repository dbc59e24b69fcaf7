// DownloadFormTemplate: fetches a form's template into a subfolder of the
// activity's form folder named after the template, and unpacks it there with
// the extractor that skips absolute, ".." and link entries. A template that
// cannot be unpacked fails and leaves neither its file nor a changed record.
#include "config/ConfigData.h"
#include "entry/ChannelProxy.h"
#include "entry/Contained.h"
#include "hostops/HostOps.h"
#include "platform/os/FileSystem.h"
#include "platform/base/Log.h"
#include "web/WebService.h"

namespace {

const wchar_t* const kTemplate = L"CChannelProxy::DownloadFormTemplate";

// The template's name up to its first ".zip" after the first character, else the whole name.
std::wstring SubfolderOf(const std::wstring& name) {
    const size_t zip = name.find(L".zip", 1);
    return zip == std::wstring::npos ? name : name.substr(0, zip);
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
        const std::wstring folder = formFolder + subfolder + FileSys::kSeparator;
        if (!config->IsConfined(session.user.account, folder)) return false;
        const bool made = !FileSys::IsPathFind(folder) && config->CreatePath(folder);
        const std::wstring local = folder + name;
        SKLOG(kTemplate, L"remoteFileName=%s,localFileName=%s", url.c_str(), local.c_str());
        CWebService web;
        if (!web.DownloadFile(session, url, origin, local) || !FileSys::IsPathFind(local)) {
            SKLOG(kTemplate, L"下载文件失败或下载的本地文件不存在 filename=%s", local.c_str());
            if (made) FileSys::RemoveEmptyDir(folder);  // a failed download leaves nothing behind
            return false;
        }
        bool unpacked = false;
        const std::wstring templateFolder = config->UnZipFile(local, &unpacked);
        if (templateFolder.empty() || !unpacked) {
            // A body that is no archive (or one over its limits) is no template: nothing of it is kept.
            SKLOG(kTemplate, L"%s", L"模板文件路径为空");
            FileSys::DeleteFileAt(local);
            if (made) FileSys::RemoveEmptyDir(folder);
            return false;
        }
        file->templateFilePath = templateFolder;
        return true;
    });
}

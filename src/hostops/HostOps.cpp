#include "hostops/HostOps.h"

#include "config/ConfigData.h"
#include "platform/os/FileSystem.h"
#include "platform/base/Log.h"

namespace HostOps {

std::wstring NameAfterLastSlash(const std::wstring& url, const std::wstring& fallback) {
    const size_t slash = url.rfind(L'/');
    if (slash == std::wstring::npos || slash == 0) return fallback;
    return url.substr(slash + 1);
}

bool FillFromLocalFile(const wchar_t* function, const std::wstring& given, CFileInfo& file) {
    if (given.empty() || !FileSys::IsPathFind(given)) {
        SKLOG(function, L"%s", L"选择的文件为空或不存在");
        return false;
    }
    // A bare or relative name means the working folder now; the record must
    // still find the file when the upload runs.
    const std::wstring path = FileSys::AbsolutePath(given);
    CConfigData* config = CConfigData::GetInstance();
    file.storedName = config->GetFileName(path);
    file.fileType = config->GetFileExt(path);
    file.filePath = config->GetFileFolder(path);
    return true;
}

}  // namespace HostOps

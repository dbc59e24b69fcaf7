/*
 * Copies the keys of proxy.ini into a fresh record, giving a default for each key, so a key that
 * is absent does not stop the rest from being read.
 */
#include "config/ProxyFile.h"

#include "platform/base/IniFile.h"
#include "platform/base/Log.h"

namespace {
const wchar_t kSection[] = L"PortalNetwork";
}  // namespace

std::shared_ptr<const ProxyFile> ReadProxyFile(const std::wstring& path, bool exists,
                                               std::wstring& /*problem*/) {
    auto file = std::make_shared<ProxyFile>();
    file->exists = exists;
    // A missing file still yields a record, with exists false, not a null: CWatchedFile can keep
    // it as a settled version, while a null would be parsed again at each check.
    if (!exists) {
        SKLOG(L"CConfigData::GetNetProxy", L"代理文件不存在，filename=%s", path.c_str());
        return file;
    }
    CIniFile ini;
    ini.SetFilePath(path);
    file->enable = ini.GetValue(kSection, L"ProxyEnable", false);
    file->proxyMode = ini.GetValue(kSection, L"ProxyMode", static_cast<int32_t>(0));
    file->server = ini.GetValue(kSection, L"ProxyServer", L"");
    file->port = ini.GetValue(kSection, L"ProxyPort", static_cast<int32_t>(0));
    file->author = ini.GetValue(kSection, L"ProxyAuthor", false);
    file->user = ini.GetValue(kSection, L"ProxyUser", L"");
    file->encodedPassword = ini.GetValue(kSection, L"ProxyPassword", L"");
    return file;
}

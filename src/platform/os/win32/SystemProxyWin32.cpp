#include <windows.h>
#include <winhttp.h>

#include "platform/base/Text.h"
#include "platform/os/SystemProxy.h"

namespace Sys {

namespace {

std::string TakeText(LPWSTR text) {
    std::string out = text ? Text::ToUtf8(std::wstring(text)) : std::string();
    if (text) ::GlobalFree(text);
    return out;
}

}  // namespace

// Automatic configuration (WPAD, a PAC script) is not followed: the fixed proxy
// and its bypass list are what the settings carry besides.
SystemProxy UserProxy() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) return SystemProxy();
    TakeText(config.lpszAutoConfigUrl);
    std::string proxy = TakeText(config.lpszProxy);
    std::string bypass = TakeText(config.lpszProxyBypass);
    return FromSettings(proxy, bypass);
}

}  // namespace Sys

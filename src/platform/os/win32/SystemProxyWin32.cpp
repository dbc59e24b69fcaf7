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

// "host:port", or per scheme "http=host:port;https=host:port": the HTTP entry
// serves, else the one without a scheme.
std::string ProxyFor(const std::string& list) {
    std::string plain;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find_first_of("; ", start);
        if (end == std::string::npos) end = list.size();
        std::string entry = list.substr(start, end - start);
        size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            if (plain.empty()) plain = entry;
        } else if (entry.compare(0, equals, "http") == 0) {
            plain = entry.substr(equals + 1);
            break;
        }
        start = end + 1;
    }
    if (plain.empty() || plain.find("://") != std::string::npos) return plain;
    return "http://" + plain;
}

// "<local>;*.corp;10.*" becomes "localhost,127.0.0.1,.corp"; libcurl has no wildcards
// but a leading-dot domain, and no "<local>" (names without a dot), for which the loopback names stand.
std::string BypassFor(const std::string& list) {
    std::string out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find_first_of("; ", start);
        if (end == std::string::npos) end = list.size();
        std::string entry = list.substr(start, end - start);
        if (entry == "<local>")
            entry = "localhost,127.0.0.1";
        else if (entry.compare(0, 2, "*.") == 0)
            entry = entry.substr(1);
        else if (entry.find('*') != std::string::npos)
            entry.clear();
        if (!entry.empty()) out += (out.empty() ? "" : ",") + entry;
        start = end + 1;
    }
    return out;
}

}  // namespace

// Automatic configuration (WPAD, a PAC script) is not followed: the fixed proxy
// and its bypass list are what the settings carry besides.
SystemProxy UserProxy() {
    SystemProxy result;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) return result;
    TakeText(config.lpszAutoConfigUrl);
    std::string proxy = TakeText(config.lpszProxy);
    std::string bypass = TakeText(config.lpszProxyBypass);
    result.known = true;
    result.proxy = ProxyFor(proxy);
    if (!result.proxy.empty()) result.noProxy = BypassFor(bypass);
    return result;
}

}  // namespace Sys

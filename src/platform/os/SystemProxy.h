// The user's Internet proxy settings as the system keeps them. Windows:
// WinHTTP's per-user configuration (the Internet Options' proxy; under Wine
// read from the registry). POSIX keeps none: libcurl reads the environment's
// proxy variables there, so nothing is known here. Any thread.
#pragma once

#include <string>

namespace Sys {

struct SystemProxy {
    bool known = false;  // false: leave libcurl to its own default
    std::string proxy;   // libcurl form ("http://host:port"); empty: direct
    std::string noProxy; // libcurl's comma list of hosts that go direct
};

SystemProxy UserProxy();

// The settings' own texts in libcurl's terms: a proxy list ("host:port", or
// per scheme "http=host:port;https=..."; the HTTP entry serves, else the one
// without a scheme) and a bypass list ("<local>;*.corp;host"). Portable.
SystemProxy FromSettings(const std::string& proxyList, const std::string& bypassList);

}  // namespace Sys

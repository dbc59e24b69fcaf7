// The keys of one version of proxy.ini (section "PortalNetwork") as stored.
// The password stays in its encoded form here; only the record of one
// request ever holds it decoded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct ProxyFile {
    bool exists = false;
    bool enable = false;
    int32_t proxyMode = 0;
    std::wstring server;
    int32_t port = 0;
    bool author = false;
    std::wstring user;
    std::wstring encodedPassword;
};

// A missing file is logged here, so once per change rather than per request.
// The proxy file is optional: it has no problem of its own to tell.
std::shared_ptr<const ProxyFile> ReadProxyFile(const std::wstring& path, bool exists, std::wstring& problem);

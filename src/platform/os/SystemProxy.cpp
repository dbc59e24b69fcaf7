#include "platform/os/SystemProxy.h"

namespace Sys {

namespace {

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

SystemProxy FromSettings(const std::string& proxyList, const std::string& bypassList) {
    SystemProxy result;
    result.known = true;
    result.proxy = ProxyFor(proxyList);
    if (!result.proxy.empty()) result.noProxy = BypassFor(bypassList);
    return result;
}

}  // namespace Sys

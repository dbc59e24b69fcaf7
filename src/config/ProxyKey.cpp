/*
 * Settles where the key comes from first and checks its form second. A non-empty environment
 * variable decides the result alone; the file is read only without one.
 */
#include "config/ProxyKey.h"

#include <cstdlib>

#include "platform/os/FileSystem.h"

namespace {

const size_t kKeyLength = 16;

bool IsUsableKey(const std::string& key) {
    if (key.size() != kKeyLength) return false;
    // Bytes from 0x80 up fail either way: as a signed char they are negative and below 0x20, as an
    // unsigned one they are above 0x7e.
    for (char c : key)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

}  // namespace

bool LoadProxyKey(const std::wstring& moduleFolder, std::string& key, std::wstring& problem) {
    key.clear();
    problem.clear();
    const char* fromEnvironment = std::getenv("SKIFFLINE_PROXY_KEY");
    if (fromEnvironment && *fromEnvironment) {
        if (IsUsableKey(fromEnvironment)) {
            key = fromEnvironment;
            return true;
        }
        // A malformed variable ends the search; falling back to the file would hide the wrong
        // setting behind another key.
        problem = L"SKIFFLINE_PROXY_KEY is not 16 printable ASCII characters";
        return false;
    }
    std::string text;
    if (!FileSys::ReadFile(FileSys::WithSeparator(moduleFolder) + FileSys::PlatformPath(L"channel/proxy.key"),
                           text)) {
        problem = L"no proxy key: SKIFFLINE_PROXY_KEY is not set and channel/proxy.key is missing";
        return false;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!IsUsableKey(text)) {
        problem = L"channel/proxy.key does not hold 16 printable ASCII characters";
        return false;
    }
    key.swap(text);
    return true;
}

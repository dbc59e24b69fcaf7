// skiffline-proxypass: prints the encoded form of a proxy password, for the
// ProxyPassword key in section PortalNetwork of proxy.ini.
//
// The password is read from standard input (one line; never from the command
// line, where other users could see it). The key is the module's own setting:
// $SKIFFLINE_PROXY_KEY, else channel/proxy.key in the module folder, which is
// --module-dir DIR, else $SKIFFLINE_MODULE_DIR, else the module folder the
// program finds (beside it, the installed one, else the build's).
//
// Exit status: 0 encoded, 1 no usable key, 2 bad usage or no password, 3 encoding failed.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "ToolOs.h"
#include "ModuleFolder.h"
#include "config/ProxyKey.h"
#include "platform/crypto/Aes.h"
#include "platform/os/FileSystem.h"
#include "platform/base/Text.h"

namespace {

// Turns terminal echo off while the password is typed; does nothing on a pipe.
class EchoOff {
public:
    EchoOff() {
        m_active = toolos::SetInputEcho(false);
        if (m_active) std::fputs("Proxy password: ", stderr);
    }
    ~EchoOff() {
        if (!m_active) return;
        toolos::SetInputEcho(true);
        std::fputs("\n", stderr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool m_active = false;
};

bool ReadPassword(std::string& password) {
    EchoOff echo;
    if (!std::getline(std::cin, password)) return false;
    if (!password.empty() && password.back() == '\r') password.pop_back();
    std::wstring text;
    return !password.empty() && Text::Utf8ToWide(password, text);  // the module decodes it as UTF-8
}

const char kUsage[] =
    "usage: skiffline-proxypass [--module-dir DIR] < password\n"
    "Prints the encoded proxy password for the ProxyPassword key of proxy.ini.\n"
    "The password is read from standard input (one line), never from the command line.\n"
    "\n"
    "Options:\n"
    "  --module-dir DIR  the module folder whose channel/proxy.key is the key\n"
    "                    (default: $SKIFFLINE_MODULE_DIR, else the module beside this program,\n"
    "                    else the installed module folder, else the build's);\n"
    "                    $SKIFFLINE_PROXY_KEY, when set, is the key instead\n"
    "  -h, --help        this text\n"
    "  --version         the version\n"
    "\n"
    "Environment:\n"
    "  SKIFFLINE_PROXY_KEY   the 16-character proxy key, instead of channel/proxy.key\n"
    "  SKIFFLINE_MODULE_DIR  the module folder, when --module-dir is not given\n"
    "\n"
    "Files:\n"
    "  MODULE/channel/proxy.key  the deployment's proxy key (16 printable ASCII characters)\n"
    "  quarvel/common/proxy.ini  where the printed text goes, as ProxyPassword in [PortalNetwork]\n"
    "\n"
    "Exit status:\n"
    "  0 encoded, 1 no usable key, 2 usage or no password, 3 encoding failed.\n"
    "\n"
    "Examples:\n"
    "  skiffline-proxypass < password.txt\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    toolos::UseBinaryStandardStreams();
    std::wstring moduleDir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("skiffline-proxypass %s\n", SKIFFLINE_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--module-dir") == 0 && i + 1 < argc)
            moduleDir = Text::FromUtf8(argv[++i]);
        else
            return Usage();
    }
    // The module's own folder, where it reads its key: not this program's.
    if (moduleDir.empty()) moduleDir = Text::FromUtf8(toolos::GetEnv("SKIFFLINE_MODULE_DIR"));
    if (moduleDir.empty())
        moduleDir = Text::FromUtf8(toolos::FindModuleDir(SKIFFLINE_PROXYPASS_INSTALLED_MODULE_DIR,
                                                         SKIFFLINE_PROXYPASS_BUILD_MODULE_DIR));

    std::string key;
    std::wstring problem;
    if (!LoadProxyKey(moduleDir, key, problem)) {
        std::fprintf(stderr, "skiffline-proxypass: %s (module folder %s)\n", Text::ToUtf8(problem).c_str(),
                     Text::ToUtf8(moduleDir).c_str());
        return 1;
    }
    std::string password;
    if (!ReadPassword(password)) {
        std::fputs("skiffline-proxypass: no password (one line of UTF-8 text) on standard input\n", stderr);
        return 2;
    }
    std::string encoded;
    if (!AesEncode(password, encoded, key)) {
        std::fputs("skiffline-proxypass: encoding failed\n", stderr);
        return 3;
    }
    std::printf("%s\n", encoded.c_str());
    return 0;
}

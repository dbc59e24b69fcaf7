// Loads the module (libskiffline.so, Skiffline.dll on Windows) from a module folder at run time and gets the proxy
// through GetChannelProxy, exactly as a desktop host does. Releasing calls
// the module's Release and unloads the library. With a server address, the
// module is pointed at a private copy of its folder whose channel.xml names
// that server for every origin (SKIFFLINE_MODULE_DIR), removed on release.
#pragma once

#include <string>

#include "skiffline/IChannelProxy.h"

namespace host {

class ModuleLoader {
public:
    ModuleLoader() = default;
    ~ModuleLoader() { Unload(); }
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    bool Load(const std::string& moduleDir, const std::string& server, std::string& error);
    void Unload();
    IChannelProxy* Proxy() const { return m_proxy; }
    // The folder the module reads its settings from (the copy, with a server).
    const std::string& SettingsDir() const { return m_settingsDir; }

private:
    void* m_library = nullptr;
    IChannelProxy* m_proxy = nullptr;
    void (*m_release)() = nullptr;
    std::string m_settingsDir;
    std::string m_copy;  // removed on unload
};

// The channel-server address of an origin element ("taxBureau", "kestrel",
// "localTaxBureau") in a module folder's channel.xml; empty when absent.
std::string ChannelServer(const std::string& moduleDir, const std::string& origin);

// The module folder of this program: the installed one beside it, else the
// one of the build tree it was built in.
std::string DefaultModuleDir();

struct HostOptions;
// The module library the options point at (--module-dir, else DefaultModuleDir()).
std::string ModuleLibraryPath(const HostOptions& options);

}  // namespace host

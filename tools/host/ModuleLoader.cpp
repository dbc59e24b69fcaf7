#include "ModuleLoader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace host {
namespace fs = std::filesystem;
namespace {

std::string WithSlash(std::string dir) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

// The span of an origin's element in channel.xml, or false.
bool OriginBlock(const std::string& xml, const std::string& origin, size_t& begin, size_t& end) {
    begin = xml.find("<" + origin + ">");
    end = begin == std::string::npos ? begin : xml.find("</" + origin + ">", begin);
    return end != std::string::npos;
}

// The value span of addr="..." in the first element named tag within [begin, end).
bool AddrSpan(const std::string& xml, const std::string& tag, size_t begin, size_t end, size_t& from,
              size_t& to) {
    size_t element = xml.find("<" + tag, begin);
    if (element == std::string::npos || element >= end) return false;
    size_t close = xml.find('>', element);
    size_t attribute = xml.find("addr=\"", element);
    if (attribute == std::string::npos || attribute > close) return false;
    from = attribute + 6;
    to = xml.find('"', from);
    return to != std::string::npos && to < close;
}

// Rewrites every address of channel.xml: channel servers URL/<origin element>,
// file servers that followed by "/files".
bool PointAt(const std::string& file, const std::string& server, std::string& error) {
    std::ifstream in(file);
    if (!in) {
        error = "cannot read " + file;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string xml = text.str();
    std::string base = server;
    while (!base.empty() && base.back() == '/') base.pop_back();
    for (const char* origin : {"taxBureau", "localTaxBureau", "kestrel"}) {
        const std::pair<const char*, std::string> servers[] = {
            {"channelServer", base + "/" + origin}, {"fileServer", base + "/" + origin + "/files"}};
        for (const auto& entry : servers) {
            size_t begin, end, from, to;
            if (OriginBlock(xml, origin, begin, end) && AddrSpan(xml, entry.first, begin, end, from, to))
                xml.replace(from, to - from, entry.second);
        }
    }
    std::ofstream out(file, std::ios::trunc);
    out << xml;
    if (!out) error = "cannot write " + file;
    return static_cast<bool>(out);
}

}  // namespace

std::string ChannelServer(const std::string& moduleDir, const std::string& origin) {
    std::ifstream in(WithSlash(moduleDir) + "channel/channel.xml");
    std::ostringstream text;
    text << in.rdbuf();
    std::string xml = text.str();
    size_t begin, end, from, to;
    if (!OriginBlock(xml, origin, begin, end) || !AddrSpan(xml, "channelServer", begin, end, from, to))
        return "";
    return xml.substr(from, to - from);
}

std::string DefaultModuleDir() {
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string dir(self, static_cast<size_t>(length));
        dir = dir.substr(0, dir.rfind('/') + 1) + SKIFFLINE_HOST_INSTALLED_MODULE_DIR;
        std::error_code ec;
        if (fs::exists(dir + "/libskiffline.so", ec))
            return WithSlash(fs::weakly_canonical(dir, ec).string());
    }
    return WithSlash(SKIFFLINE_HOST_BUILD_MODULE_DIR);
}

bool ModuleLoader::Load(const std::string& moduleDir, const std::string& server, std::string& error) {
    std::string dir = WithSlash(moduleDir.empty() ? DefaultModuleDir() : moduleDir);
    m_settingsDir = dir;
    if (!server.empty()) {
        char pattern[] = "/tmp/skiffline-host-XXXXXX";
        if (!mkdtemp(pattern)) {
            error = "cannot create a folder for the module settings";
            return false;
        }
        m_copy = pattern;
        std::error_code ec;
        fs::copy(dir, m_copy, fs::copy_options::recursive, ec);
        fs::remove(m_copy + "/libskiffline.so", ec);
        if (!PointAt(m_copy + "/channel/channel.xml", server, error)) return false;
        m_settingsDir = WithSlash(m_copy);
        setenv("SKIFFLINE_MODULE_DIR", m_settingsDir.c_str(), 1);
    }
    std::string library = dir + "libskiffline.so";
    m_library = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) {
        const char* reason = dlerror();
        error = "cannot load " + library + ": " + (reason ? reason : "unknown reason");
        return false;
    }
    auto get = reinterpret_cast<IChannelProxy* (*)()>(dlsym(m_library, "GetChannelProxy"));
    m_release = reinterpret_cast<void (*)()>(dlsym(m_library, "Release"));
    if (!get || !m_release) {
        error = library + " does not export GetChannelProxy and Release";
        return false;
    }
    m_proxy = get();
    if (!m_proxy) error = "GetChannelProxy returned no proxy";
    return m_proxy != nullptr;
}

void ModuleLoader::Unload() {
    if (m_proxy && m_release) m_release();
    m_proxy = nullptr;
    if (m_library) dlclose(m_library);
    m_library = nullptr;
    if (!m_copy.empty()) {
        std::error_code ec;
        fs::remove_all(m_copy, ec);
        m_copy.clear();
    }
}

}  // namespace host

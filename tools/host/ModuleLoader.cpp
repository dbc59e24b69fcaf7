#include "ModuleLoader.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "HostOptions.h"
#include "ModuleFolder.h"
#include "ModuleLog.h"
#include "ToolOs.h"

namespace host {
namespace fs = std::filesystem;
namespace {

std::string WithSlash(std::string dir) {
    dir = Slashed(dir);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

// The span of an origin's element in channel.xml, or false.
bool OriginBlock(const std::string& xml, const std::string& origin, size_t& begin, size_t& end) {
    // The opening bracket is part of the search, so "taxBureau" does not match inside
    // "localTaxBureau".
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
    // The attribute must start before the tag closes, otherwise it belongs to a later element.
    if (attribute == std::string::npos || attribute > close) return false;
    // 6 is the length of addr=" and leads to the first character of the value.
    from = attribute + 6;
    to = xml.find('"', from);
    return to != std::string::npos && to < close;
}

// Rewrites every address of channel.xml: channel servers URL/<origin element>,
// file servers that followed by "/files".
bool PointAt(const std::string& file, const std::string& server, std::string& error) {
    // Replaces only the address values and leaves the rest of the text as it was; an origin or
    // server element that is absent is passed over. A server given as URL/ loses its slash, so
    // kestrel gets URL/kestrel and URL/kestrel/files.
    std::ifstream in(fs::u8path(file));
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
            // The spans are searched again for each entry, because a replacement of another length
            // shifts what follows.
            if (OriginBlock(xml, origin, begin, end) && AddrSpan(xml, entry.first, begin, end, from, to))
                xml.replace(from, to - from, entry.second);
        }
    }
    std::ofstream out(fs::u8path(file), std::ios::trunc);
    out << xml;
    if (!out) error = "cannot write " + file;
    return static_cast<bool>(out);
}

}  // namespace

// A file that cannot be read leaves the text empty, which ends in the same empty result as a
// missing element.
std::string ChannelServer(const std::string& moduleDir, const std::string& origin) {
    std::ifstream in(fs::u8path(WithSlash(moduleDir) + "channel/channel.xml"));
    std::ostringstream text;
    text << in.rdbuf();
    std::string xml = text.str();
    size_t begin, end, from, to;
    if (!OriginBlock(xml, origin, begin, end) || !AddrSpan(xml, "channelServer", begin, end, from, to))
        return "";
    return xml.substr(from, to - from);
}

std::string DefaultModuleDir() {
    return toolos::FindModuleDir(SKIFFLINE_HOST_INSTALLED_MODULE_DIR, SKIFFLINE_HOST_BUILD_MODULE_DIR);
}

// On failure, whatever was already opened or copied stays in the members for Unload, which the
// destructor also runs.
bool ModuleLoader::Load(const std::string& moduleDir, const std::string& server, std::string& error) {
    std::string dir = WithSlash(moduleDir.empty() ? DefaultModuleDir() : moduleDir);
    m_settingsDir = dir;
    if (!server.empty()) {
        m_copy = toolos::MakeTempDir("skiffline-host-");
        if (m_copy.empty()) {
            error = "cannot create a folder for the module settings";
            return false;
        }
        std::error_code ec;
        // Neither side with a trailing "/": mingw's copy then copies nothing.
        fs::copy(fs::u8path(dir.substr(0, dir.size() - 1)), fs::u8path(m_copy), fs::copy_options::recursive, ec);
        fs::remove(fs::u8path(m_copy + "/" + toolos::ModuleFileName()), ec);
        if (!PointAt(m_copy + "/channel/channel.xml", server, error)) return false;
        m_settingsDir = WithSlash(m_copy);
        // Set before the library is opened, so the module finds the copy from its first read.
        toolos::SetEnv("SKIFFLINE_MODULE_DIR", m_settingsDir);
    }
    std::string library = dir + toolos::ModuleFileName();
    std::string reason;
    m_library = toolos::OpenLibrary(library, reason);
    if (!m_library) {
        error = "cannot load " + library + ": " + reason;
        return false;
    }
    auto get = reinterpret_cast<IChannelProxy* (*)()>(toolos::LibrarySymbol(m_library, "GetChannelProxy"));
    m_release = reinterpret_cast<void (*)()>(toolos::LibrarySymbol(m_library, "Release"));
    // Release is required up front, because a proxy obtained without it could not be given back.
    if (!get || !m_release) {
        error = library + " does not export GetChannelProxy and Release";
        return false;
    }
    m_proxy = get();
    if (!m_proxy) error = "GetChannelProxy returned no proxy";
    return m_proxy != nullptr;
}

// The order matters: m_release points into the library, so it must run before the library is
// closed, and the copy goes last, when the module no longer uses it. The cleared members make a
// second call, such as the destructor's, do nothing.
void ModuleLoader::Unload() {
    if (m_proxy && m_release) m_release();
    m_proxy = nullptr;
    if (m_library) toolos::CloseLibrary(m_library);
    m_library = nullptr;
    if (!m_copy.empty()) {
        std::error_code ec;
        fs::remove_all(fs::u8path(m_copy), ec);
        m_copy.clear();
    }
}

std::string ModuleLibraryPath(const HostOptions& options) {
    return WithSlash(options.moduleDir.empty() ? DefaultModuleDir() : options.moduleDir) + toolos::ModuleFileName();
}

}  // namespace host

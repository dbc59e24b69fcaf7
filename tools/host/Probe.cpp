/*
 * Splits an http or https URL into scheme, host and port, and tests a folder by writing a small
 * file in it.
 */
#include "Probe.h"

#include "ToolOs.h"


#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace host {

bool ParseEndpoint(const std::string& url, Endpoint& e) {
    size_t colon = url.find("://");
    if (colon == std::string::npos) return false;
    e.scheme = url.substr(0, colon);
    if (e.scheme != "http" && e.scheme != "https") return false;
    size_t start = colon + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t portAt = authority.rfind(':');
    // The scheme's default port holds unless the authority names one: "host:8443" gives host
    // "host" and port 8443. Text that is no number becomes 0 in atoi, which the range test at the
    // end rejects.
    e.port = e.scheme == "https" ? 443 : 80;
    if (portAt != std::string::npos) {
        e.port = std::atoi(authority.c_str() + portAt + 1);
        authority.resize(portAt);
    }
    e.host = authority;
    return !e.host.empty() && e.port > 0 && e.port < 65536;
}

std::string WritableProblem(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::u8path(folder), ec);
    if (ec) return "cannot create it: " + ec.message();
    // The process id in the name keeps two runs at the same time from using the same file.
    std::string probe =
        folder + (folder.back() == '/' ? "" : "/") + ".skiffline-doctor-" + std::to_string(toolos::ProcessId());
    {
        // The enclosing block closes the stream before the file is removed, since some platforms
        // refuse to delete an open file.
        std::ofstream out(std::filesystem::u8path(probe));
        if (!(out << "probe")) return std::string("cannot write in it: ") + std::strerror(errno);
    }
    std::filesystem::remove(std::filesystem::u8path(probe), ec);
    return "";
}

}  // namespace host

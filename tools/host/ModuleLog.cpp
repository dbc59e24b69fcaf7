#include "ModuleLog.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace host {

std::string SystemRoot() {
    std::string root;
    if (const char* value = std::getenv("SKIFFLINE_SYSTEM_ROOT"); value && *value)
        root = value;
    else if (const char* home = std::getenv("HOME"); home && *home)
        root = home;
    else
        root = "/";
    if (root.back() != '/') root += '/';
    return root;
}

std::string ModuleLogPath() {
    const char* dir = std::getenv("SKIFFLINE_LOG_DIR");
    std::string folder = dir && *dir ? dir : SystemRoot() + "quarvel/log/";
    if (folder.back() != '/') folder += '/';
    return folder + "skiffline.log";
}

ModuleLog::ModuleLog() : m_path(ModuleLogPath()) {
    struct stat info {};
    if (stat(m_path.c_str(), &info) == 0) m_start = static_cast<long long>(info.st_size);
}

std::vector<std::string> ModuleLog::NewLines() const {
    std::vector<std::string> lines;
    std::ifstream in(m_path, std::ios::binary);
    if (!in) return lines;
    in.seekg(0, std::ios::end);
    // A log that was rotated or emptied meanwhile is read from its start.
    if (static_cast<long long>(in.tellg()) < m_start)
        in.seekg(0);
    else
        in.seekg(m_start);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool ModuleLog::Logged(const std::string& a, const std::string& b) const {
    for (const auto& line : NewLines())
        if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
    return false;
}

std::string ModuleLog::LastLineWith(const std::string& text) const {
    std::string found;
    for (const auto& line : NewLines())
        if (line.find(text) != std::string::npos) found = line;
    return found;
}

std::vector<std::string> ModuleLog::FailureLines() const {
    std::vector<std::string> failures;
    for (const auto& line : NewLines())
        for (const char* mark : {"失败", "错误", "异常", "failed", "unexpected", "不通过"})
            if (line.find(mark) != std::string::npos) {
                failures.push_back(line);
                break;
            }
    return failures;
}

}  // namespace host

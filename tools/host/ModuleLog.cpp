#include "ModuleLog.h"

#include <filesystem>
#include <fstream>

#include "ToolOs.h"

namespace host {

std::string Slashed(std::string path) {
#ifdef _WIN32
    for (char& c : path)
        if (c == '\\') c = '/';
#endif
    return path;
}

std::string SystemRoot() {
    // One separator in what the host composes from it: a Windows root written with "\" gets "/".
    std::string root = Slashed(toolos::GetEnv("SKIFFLINE_SYSTEM_ROOT"));
    if (root.empty()) return toolos::DefaultSystemRoot();
    return root.back() == '/' ? root : root + "/";
}

std::string ModuleLogPath() {
    std::string folder = Slashed(toolos::GetEnv("SKIFFLINE_LOG_DIR"));
    if (folder.empty()) folder = SystemRoot() + "quarvel/log/";
    if (folder.back() != '/') folder += '/';
    return folder + "skiffline.log";
}

ModuleLog::ModuleLog() : m_path(ModuleLogPath()) {
    std::error_code ec;
    auto size = std::filesystem::file_size(std::filesystem::u8path(m_path), ec);
    // When the size cannot be read, for example because the file does not exist yet, m_start stays
    // 0 and a log created later is read whole.
    if (!ec) m_start = static_cast<long long>(size);
}

std::vector<std::string> ModuleLog::NewLines() const {
    std::vector<std::string> lines;
    std::ifstream in(std::filesystem::u8path(m_path), std::ios::binary);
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
                // Keeps a line from being listed twice when it holds several marks, such as both
                // "failed" and "unexpected".
                break;
            }
    return failures;
}

}  // namespace host

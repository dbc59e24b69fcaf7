// The module's log file, as the module places it ($SKIFFLINE_LOG_DIR, else
// quarvel/log/ under the system root). The host remembers where the file
// ended when it started, so it can show what the module logged during one
// command.
#pragma once

#include <string>
#include <vector>

namespace host {

// A path with "/" for every separator (on Windows "\" too), as the host prints them.
std::string Slashed(std::string path);
std::string SystemRoot();  // $SKIFFLINE_SYSTEM_ROOT, else toolos::DefaultSystemRoot()
std::string ModuleLogPath();

class ModuleLog {
public:
    ModuleLog();
    // Lines appended since construction.
    std::vector<std::string> NewLines() const;
    // True when a new line holds both texts.
    bool Logged(const std::string& a, const std::string& b) const;
    // The last new line holding the text, or empty.
    std::string LastLineWith(const std::string& text) const;
    // The new lines that tell of a failure (what a person reading an error wants).
    std::vector<std::string> FailureLines() const;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    long long m_start = 0;
};

}  // namespace host

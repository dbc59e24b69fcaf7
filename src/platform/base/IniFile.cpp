/*
 * Reads and edits settings in an INI file, keeping only the path between calls: each call loads
 * and parses the file afresh. The typed getters share Find, which walks the lines, tracks whether
 * it is inside the wanted section and hands back trimmed text for them to convert. Writing changes
 * or adds one line in the loaded list, then replaces the whole file, so comments, blank lines and
 * their order are kept. Section and key names match without regard to case.
 */
#include "platform/base/IniFile.h"

#include <cwctype>
#include <sstream>
#include <vector>

#include "platform/os/FileSystem.h"
#include "platform/base/Text.h"

namespace {

std::wstring Trim(const std::wstring& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::iswspace(s[b])) ++b;
    while (e > b && std::iswspace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

std::vector<std::wstring> ReadLines(const std::wstring& path) {
    std::vector<std::wstring> lines;
    std::string bytes;
    if (!FileSys::ReadFile(path, bytes)) return lines;
    // A byte order mark left in place would stick to the first line, and a "[section]" there would
    // no longer begin with "[".
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    std::wstring text = Text::FromUtf8(bytes);
    std::wstringstream in(text);
    std::wstring line;
    while (std::getline(in, line)) {
        // getline splits at "\n" only, so the "\r" of a Windows line end is still there.
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool IsSection(const std::wstring& trimmed, std::wstring& name) {
    if (trimmed.size() < 2 || trimmed.front() != L'[' || trimmed.back() != L']') return false;
    name = Trim(trimmed.substr(1, trimmed.size() - 2));
    return true;
}

// Splits at the first "=", so "url=a=b" has the key "url" and the value "a=b". A ";" later in the
// line is part of the value. A null value pointer only tests for the key.
bool IsKey(const std::wstring& trimmed, const wchar_t* key, std::wstring* value) {
    if (trimmed.empty() || trimmed[0] == L';' || trimmed[0] == L'#') return false;
    size_t eq = trimmed.find(L'=');
    if (eq == std::wstring::npos || !SameName(Trim(trimmed.substr(0, eq)), key)) return false;
    if (value) *value = Trim(trimmed.substr(eq + 1));
    return true;
}

}  // namespace

// The first match wins, and sections repeated under one name are all searched. Keys above the
// first header are never found.
bool CIniFile::Find(const wchar_t* section, const wchar_t* key, std::wstring& value) const {
    if (!section || !key) return false;
    bool inSection = false;
    for (const std::wstring& line : ReadLines(m_path)) {
        std::wstring trimmed = Trim(line), name;
        if (IsSection(trimmed, name))
            inSection = SameName(name, section);
        else if (inSection && IsKey(trimmed, key, &value))
            return true;
    }
    return false;
}

std::wstring CIniFile::GetValue(const wchar_t* section, const wchar_t* key,
                                const wchar_t* defaultValue) const {
    std::wstring value;
    // A key with nothing after "=" gives an empty string, not the default.
    if (Find(section, key, value)) return value;
    return defaultValue ? defaultValue : L"";
}

int32_t CIniFile::GetValue(const wchar_t* section, const wchar_t* key, int32_t defaultValue) const {
    std::wstring text;
    int32_t value;
    // ParseInt sets value only when it succeeds, so the uninitialised variable is never returned.
    if (Find(section, key, text) && Text::ParseInt(text, value)) return value;
    return defaultValue;
}

bool CIniFile::GetValue(const wchar_t* section, const wchar_t* key, bool defaultValue) const {
    std::wstring text;
    if (!Find(section, key, text)) return defaultValue;
    for (const wchar_t* t : {L"1", L"true", L"yes", L"on"})
        if (SameName(text, t)) return true;
    for (const wchar_t* f : {L"0", L"false", L"no", L"off"})
        if (SameName(text, f)) return false;
    return defaultValue;
}

int CIniFile::SetValue(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
    if (!section || !key || m_path.empty()) return 0;
    std::vector<std::wstring> lines = ReadLines(m_path);
    std::wstring entry = std::wstring(key) + L"=" + (value ? value : L"");
    bool inSection = false, done = false;
    // Where a new key would go: just past the section's last non-blank line. With "[A]", "x=1",
    // "", "[B]" it ends at 2, so the entry lands before the blank line.
    size_t sectionEnd = std::wstring::npos;
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        std::wstring trimmed = Trim(lines[i]), name;
        if (IsSection(trimmed, name)) {
            // Only the first section of that name is edited; as Find takes the first match, an
            // entry added here hides one in a later duplicate.
            if (inSection) break;
            inSection = SameName(name, section);
            if (inSection) sectionEnd = i + 1;
        } else if (inSection) {
            if (IsKey(trimmed, key, nullptr)) {
                lines[i] = entry;
                done = true;
            } else if (!trimmed.empty()) {
                sectionEnd = i + 1;
            }
        }
    }
    if (!done) {
        // No header matched, so the section is added at the end of the file.
        if (sectionEnd == std::wstring::npos) {
            lines.push_back(L"[" + std::wstring(section) + L"]");
            lines.push_back(entry);
        } else {
            lines.insert(lines.begin() + static_cast<long>(sectionEnd), entry);
        }
    }
    std::wstring text;
    for (const auto& line : lines) text += line + L"\n";
    return FileSys::WriteFileAtomic(m_path, Text::ToUtf8(text)) ? 1 : 0;
}

int CIniFile::SetValue(const wchar_t* section, const wchar_t* key, int32_t value) {
    return SetValue(section, key, std::to_wstring(value).c_str());
}

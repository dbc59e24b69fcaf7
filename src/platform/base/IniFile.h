// A small INI reader/writer: "[section]" headers and "key=value" lines,
// UTF-8 on disk. A fresh object is bound to a file for every read or write;
// a missing file, section or key gives the default.
#pragma once

#include <cstdint>
#include <string>

class CIniFile {
public:
    void SetFilePath(const std::wstring& path) { m_path = path; }

    std::wstring GetValue(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue) const;
    // A value that is not a decimal integer gives the default.
    int32_t GetValue(const wchar_t* section, const wchar_t* key, int32_t defaultValue) const;
    // "1", "true", "yes", "on" are true; "0", "false", "no", "off" false; anything else the default.
    bool GetValue(const wchar_t* section, const wchar_t* key, bool defaultValue) const;

    // Nonzero on success; creates the file (0600) or the section as needed.
    int SetValue(const wchar_t* section, const wchar_t* key, const wchar_t* value);
    int SetValue(const wchar_t* section, const wchar_t* key, int32_t value);

private:
    bool Find(const wchar_t* section, const wchar_t* key, std::wstring& value) const;

    std::wstring m_path;
};

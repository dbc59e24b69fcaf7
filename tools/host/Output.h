// Output for people (aligned tables, key/value blocks) and for scripts (JSON
// with members in the order they were added). Everything is UTF-8.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace host {

class Table {
public:
    explicit Table(std::vector<std::string> headers) : m_headers(std::move(headers)) {}
    void Add(std::vector<std::string> row) { m_rows.push_back(std::move(row)); }
    bool Empty() const { return m_rows.empty(); }
    // Columns padded to their widest cell; the last column is not padded.
    void Print(FILE* out) const;

private:
    std::vector<std::string> m_headers;
    std::vector<std::vector<std::string>> m_rows;
};

// "key: value" lines with the keys aligned.
void PrintFields(FILE* out, const std::vector<std::pair<std::string, std::string>>& fields,
                 const std::string& indent = "");

// A JSON object or array written member by member. Values given as text are
// quoted; Raw takes JSON that is already written (numbers, nested values).
class Json {
public:
    static Json Object() { return Json('{'); }
    static Json Array() { return Json('['); }

    Json& Str(const std::string& key, const std::string& value);
    Json& Int(const std::string& key, long long value);
    Json& Bool(const std::string& key, bool value);
    Json& Raw(const std::string& key, const std::string& json);
    // Array elements.
    Json& Push(const std::string& json);
    Json& PushStr(const std::string& value);
    std::string Text() const { return m_text + (m_open == '{' ? "}" : "]"); }

private:
    explicit Json(char open) : m_open(open), m_text(1, open) {}
    void Separate();

    char m_open;
    std::string m_text;
    bool m_first = true;
};

}  // namespace host

/*
 * Lays out text in aligned columns and builds JSON text. Table::Print and PrintFields first
 * measure and then write, both counting DisplayWidth instead of bytes, because a UTF-8 character
 * can take more bytes than columns. The Json writers end in Raw or Push, which call Separate
 * before they append and return the object, so calls can be chained.
 */
#include "Output.h"

#include <algorithm>

#include "HostText.h"

namespace host {

void Table::Print(FILE* out) const {
    std::vector<size_t> widths(m_headers.size(), 0);
    auto measure = [&widths](const std::vector<std::string>& row) {
        // The header count fixes the number of columns: surplus cells of a row are ignored here
        // and in print, and missing ones are printed as empty text.
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    };
    measure(m_headers);
    for (const auto& row : m_rows) measure(row);
    auto print = [&](const std::vector<std::string>& row) {
        std::string line;
        for (size_t i = 0; i < widths.size(); ++i) {
            std::string cell = i < row.size() ? row[i] : "";
            line += cell;
            // In a column 5 wide, a cell of width 3 is followed by 5 - 3 + 2 = 4 blanks, so at
            // least two always separate the columns.
            if (i + 1 < widths.size()) line += std::string(widths[i] - DisplayWidth(cell) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::fprintf(out, "%s\n", line.c_str());
    };
    print(m_headers);
    for (const auto& row : m_rows) print(row);
}

void PrintFields(FILE* out, const std::vector<std::pair<std::string, std::string>>& fields,
                 const std::string& indent) {
    size_t width = 0;
    for (const auto& field : fields) width = std::max(width, DisplayWidth(field.first));
    for (const auto& field : fields)
        std::fprintf(out, "%s%s:%s %s\n", indent.c_str(), field.first.c_str(),
                     std::string(width - DisplayWidth(field.first), ' ').c_str(), field.second.c_str());
}

void Json::Separate() {
    if (!m_first) m_text += ",";
    m_first = false;
}

Json& Json::Str(const std::string& key, const std::string& value) { return Raw(key, JsonQuote(value)); }
Json& Json::Int(const std::string& key, long long value) { return Raw(key, std::to_string(value)); }
Json& Json::Bool(const std::string& key, bool value) { return Raw(key, value ? "true" : "false"); }

Json& Json::Raw(const std::string& key, const std::string& json) {
    Separate();
    m_text += JsonQuote(key) + ":" + json;
    return *this;
}

Json& Json::Push(const std::string& json) {
    Separate();
    m_text += json;
    return *this;
}

Json& Json::PushStr(const std::string& value) { return Push(JsonQuote(value)); }

}  // namespace host

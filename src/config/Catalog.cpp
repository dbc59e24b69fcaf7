/*
 * Turns the rows of a catalog file into a map from id to value and, for statements, rewrites
 * printf-style text into text with "?" placeholders. ReadStatementCatalog runs ReadCatalog first,
 * then passes each value through BoundStatement into a second map. No state is kept between calls:
 * a null result or the problem text tells the caller what went wrong.
 */
#include "config/Catalog.h"

#include "platform/base/Xml.h"

std::shared_ptr<const CatalogRows> ReadCatalog(const std::wstring& path, bool exists, std::wstring& problem) {
    auto rows = std::make_shared<CatalogRows>();
    if (!exists) {
        problem = L"the file is missing, so no entry of it can be found";
        return rows;
    }
    Generic::CXml document;
    if (!document.Open(path)) {
        problem = document.Error() + L", so no entry of it can be found";
        return nullptr;
    }
    Generic::CXmlNodes nodes = document.SelectNodes(L"//row");
    for (int i = 0; i < nodes.GetCount(); ++i) {
        Generic::CXmlNode row = nodes.GetItem(i);
        std::wstring id = row.GetAttribute(L"id", L"");
        if (!id.empty()) rows->emplace(id, row.GetAttribute(L"value", L""));
    }
    // The empty map is still returned; the problem text only says why lookups will find nothing.
    if (rows->empty()) problem = L"it holds no row with an id";
    return rows;
}

namespace {

// The length of the conversion at text[at] ("%s", "%d", "%ld"), 0 when none is there.
size_t ConversionAt(const std::wstring& text, size_t at) {
    // compare stops at the end of the text, so a lone "%" in last place matches nothing and gives
    // 0.
    if (text.compare(at, 2, L"%s") == 0 || text.compare(at, 2, L"%d") == 0) return 2;
    if (text.compare(at, 3, L"%ld") == 0) return 3;
    return 0;
}

}  // namespace

std::wstring BoundStatement(const std::wstring& text) {
    if (text.find(L'%') == std::wstring::npos) return text;
    std::wstring out;
    out.reserve(text.size());
    // Traced: "a='%s' AND b=%ld" becomes "a=? AND b=?", and "x LIKE 'a%%'" becomes "x LIKE 'a%'".
    for (size_t at = 0; at < text.size();) {
        const bool quoted = text[at] == L'\'' && at + 1 < text.size() && text[at + 1] == L'%';
        const size_t length = ConversionAt(text, quoted ? at + 1 : at);
        if (quoted && length > 0 && text.compare(at + 1 + length, 1, L"'") == 0) {
            out += L'?';  // the quotes go too: a bound text needs none
            at += length + 2;
        } else if (!quoted && length > 0) {
            out += L'?';
            at += length;
        } else if (text.compare(at, 2, L"%%") == 0) {
            out += L'%';
            at += 2;
        } else {
            out += text[at++];
        }
    }
    return out;
}

std::shared_ptr<const CatalogRows> ReadStatementCatalog(const std::wstring& path, bool exists,
                                                        std::wstring& problem) {
    std::shared_ptr<const CatalogRows> read = ReadCatalog(path, exists, problem);
    if (!read) return read;
    auto rows = std::make_shared<CatalogRows>();
    for (const auto& row : *read) rows->emplace(row.first, BoundStatement(row.second));
    return rows;
}

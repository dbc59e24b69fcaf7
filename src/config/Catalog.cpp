#include "config/Catalog.h"

#include "platform/base/Xml.h"

std::shared_ptr<const CatalogRows> ReadCatalog(const std::wstring& path, bool exists) {
    auto rows = std::make_shared<CatalogRows>();
    if (!exists) return rows;
    Generic::CXml document;
    if (!document.Open(path)) return nullptr;
    Generic::CXmlNodes nodes = document.SelectNodes(L"//row");
    for (int i = 0; i < nodes.GetCount(); ++i) {
        Generic::CXmlNode row = nodes.GetItem(i);
        std::wstring id = row.GetAttribute(L"id", L"");
        if (!id.empty()) rows->emplace(id, row.GetAttribute(L"value", L""));
    }
    return rows;
}

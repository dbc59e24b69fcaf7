/*
 * Turns the id and value rows of an XML file into a shared map, and says in the problem text why
 * lookups in it would find nothing.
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
        // emplace leaves an existing key alone: of two rows A=1 and A=2 the map keeps 1.
        if (!id.empty()) rows->emplace(id, row.GetAttribute(L"value", L""));
    }
    if (rows->empty()) problem = L"it holds no row with an id";
    return rows;
}

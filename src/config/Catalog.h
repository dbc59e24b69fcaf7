// The rows of one version of a catalog file (ChannelSQL.xml, WebAPI.xml):
// "row" elements anywhere in the document, each with "id" and "value".
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

using CatalogRows = std::unordered_map<std::wstring, std::wstring>;

// The first row of an id wins; rows without an id are skipped. No rows for a
// missing file; null when the file is there but does not parse.
std::shared_ptr<const CatalogRows> ReadCatalog(const std::wstring& path, bool exists, std::wstring& problem);

// ReadCatalog for statements. A statement written as a format ("%s", "'%s'",
// "%d", "%ld") has each conversion turned into a "?" here, in order, so its
// values are bound like those of a "?" statement and never spliced into the
// text; "%%" becomes "%". Other text is kept as it is.
std::shared_ptr<const CatalogRows> ReadStatementCatalog(const std::wstring& path, bool exists,
                                                        std::wstring& problem);
// One statement's text as ReadStatementCatalog keeps it.
std::wstring BoundStatement(const std::wstring& text);

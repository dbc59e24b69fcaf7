// Packs a folder (or a few named texts) into a ZIP archive held in memory, so
// that a scenario keeps its form templates and main pages as plain folders.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sim {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;  // name, content

// Every regular file under folder, named by its path relative to it.
bool ReadFolder(const std::string& folder, ZipEntries& entries);
// The archive of the entries; false with a reason when libzip fails.
bool BuildZip(const ZipEntries& entries, std::string& archive, std::string& error);

}  // namespace sim

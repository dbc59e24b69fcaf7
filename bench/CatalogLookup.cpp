// Catalog lookups (GetSQL) with the parsed-catalog cache, against opening and
// parsing the file for every lookup as an uncached reader would.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/ConfigData.h"
#include "platform/Text.h"
#include "platform/Xml.h"

namespace {

// A floating-point duration keeps the fraction that a cast to whole microseconds would drop: 50 ms
// over 20000 calls gives 2.50.
double MicrosPerCall(int calls, const std::chrono::steady_clock::duration& spent) {
    return std::chrono::duration<double, std::micro>(spent).count() / calls;
}

// The folder must end in a slash, since the names are simply appended to it. Row ids run from
// STATEMENT_0 to rows - 1, the range the lookups in main draw from.
std::string WriteCatalog(const std::string& folder, int rows) {
    std::filesystem::create_directories(folder + "channel");
    std::string path = folder + "channel/ChannelSQL.xml";
    std::ofstream out(path);
    out << "<?xml version=\"1.0\"?>\n<sql>\n";
    for (int i = 0; i < rows; ++i)
        out << "<row id=\"STATEMENT_" << i << "\" value=\"SELECT A, B, C FROM TABLE_" << i
            << " WHERE ID = ? AND STATE = ? ORDER BY A\"/>\n";
    out << "</sql>\n";
    // The file is closed before its times are set, because text still buffered would be written
    // later and move the modification time back to the present.
    out.close();
    struct timespec old[2] = {{1700000000, 0}, {1700000000, 0}};  // a deployed, settled file
    utimensat(AT_FDCWD, path.c_str(), old, 0);
    return path;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/skiffline-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::string folder = std::string(pattern) + "/";
    setenv("SKIFFLINE_MODULE_DIR", folder.c_str(), 1);
    std::string path = WriteCatalog(folder, 60);
    const int calls = 20000;

    CConfigData* config = CConfigData::GetInstance();
    auto start = std::chrono::steady_clock::now();
    // Both loops add the length of what they find, and the sum is printed, so the compiler cannot
    // drop the lookups as unused work.
    size_t found = 0;
    // The remainder keeps every id within the 60 rows written: 20000 calls ask for rows 0 to 19
    // 334 times each and for the others 333 times.
    for (int i = 0; i < calls; ++i) found += config->GetSQL(L"STATEMENT_" + std::to_wstring(i % 60)).size();
    auto cached = std::chrono::steady_clock::now() - start;

    start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        // The document is built inside the loop, so each round pays for opening, parsing and
        // searching, with nothing carried over.
        Generic::CXml document;
        document.Open(Text::FromUtf8(path));
        found += document.SelectSingleNode(L"//row[@id='STATEMENT_" + std::to_wstring(i % 60) + L"']")
                     .GetAttribute(L"value", L"")
                     .size();
    }
    auto parsed = std::chrono::steady_clock::now() - start;

    std::printf("catalog of 60 rows, %d lookups\n", calls);
    std::printf("  cached GetSQL:        %8.2f us/lookup\n", MicrosPerCall(calls, cached));
    std::printf("  parse every lookup:   %8.2f us/lookup\n", MicrosPerCall(calls, parsed));
    std::printf("  (checksum %zu)\n", found);
    Singleton<CConfigData>::DeleteInstance();
    std::filesystem::remove_all(folder);
    return 0;
}

#include "ZipBuilder.h"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sim {

bool ReadFolder(const std::string& folder, ZipEntries& entries) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        entries.emplace_back(fs::relative(it->path(), folder).generic_string(), content.str());
    }
    std::sort(entries.begin(), entries.end());
    return !ec;
}

bool BuildZip(const ZipEntries& entries, std::string& archive, std::string& error) {
    char path[] = "/tmp/skiffline-sim-zip-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        error = "cannot create a temporary file";
        return false;
    }
    close(fd);
    int code = 0;
    zip_t* zip = zip_open(path, ZIP_TRUNCATE, &code);
    if (!zip) {
        unlink(path);
        error = "zip_open failed, code " + std::to_string(code);
        return false;
    }
    for (const auto& entry : entries) {
        // libzip reads the buffer at zip_close, and entries outlives that call.
        zip_source_t* source = zip_source_buffer(zip, entry.second.data(), entry.second.size(), 0);
        if (!source ||
            zip_file_add(zip, entry.first.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            if (source) zip_source_free(source);
            error = zip_strerror(zip);
            zip_discard(zip);
            unlink(path);
            return false;
        }
    }
    if (zip_close(zip) < 0) {
        error = zip_strerror(zip);
        zip_discard(zip);
        unlink(path);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    archive = content.str();
    unlink(path);
    return true;
}

}  // namespace sim

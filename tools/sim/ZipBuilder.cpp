/*
 * Reads a folder tree into name and content pairs and packs such pairs into a ZIP archive without
 * a temporary file. ReadFolder appends to the list it is given and then sorts all of it. BuildZip
 * adds the entries to a libzip archive over a memory buffer, closes it, and copies the finished
 * bytes back out of that buffer.
 */
#include "ZipBuilder.h"

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sim {

bool ReadFolder(const std::string& folder, ZipEntries& entries) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path root = fs::u8path(folder);
    if (!fs::is_directory(root, ec)) return false;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        entries.emplace_back(fs::relative(it->path(), root).generic_u8string(), content.str());
    }
    // Directory order is unspecified, so sorting by name makes the entry order repeatable. A walk
    // that broke off leaves its partial list here and returns false.
    std::sort(entries.begin(), entries.end());
    return !ec;
}

// The archive is built in memory: libzip writes it into a buffer source kept past zip_close.
bool BuildZip(const ZipEntries& entries, std::string& archive, std::string& error) {
    zip_error_t problem;
    zip_error_init(&problem);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &problem);
    zip_t* zip = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &problem) : nullptr;
    if (!zip) {
        error = std::string("zip_open failed: ") + zip_error_strerror(&problem);
        zip_error_fini(&problem);
        if (buffer) zip_source_free(buffer);
        return false;
    }
    zip_error_fini(&problem);
    // Closing or discarding the archive releases its own reference to the buffer. This extra one
    // keeps the bytes readable afterwards, and each later exit frees it.
    zip_source_keep(buffer);
    for (const auto& entry : entries) {
        // libzip reads the buffer at zip_close, and entries outlives that call.
        zip_source_t* source = zip_source_buffer(zip, entry.second.data(), entry.second.size(), 0);
        // zip_file_add takes over the source only when it succeeds, so after a failure it is freed
        // here. A repeated name replaces the earlier entry.
        if (!source ||
            zip_file_add(zip, entry.first.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            if (source) zip_source_free(source);
            error = zip_strerror(zip);
            zip_discard(zip);
            zip_source_free(buffer);
            return false;
        }
    }
    if (zip_close(zip) < 0) {
        // A failed close leaves the archive open and owning the message, so the text is copied
        // before the discard.
        error = zip_strerror(zip);
        zip_discard(zip);
        zip_source_free(buffer);
        return false;
    }
    bool read = zip_source_open(buffer) == 0;
    zip_int64_t size = -1;
    // The end position is the archive's length; size stays -1 when the seek fails, which leads to
    // the error below.
    if (read && zip_source_seek(buffer, 0, SEEK_END) == 0) size = zip_source_tell(buffer);
    if (size >= 0 && zip_source_seek(buffer, 0, SEEK_SET) == 0) {
        archive.assign(static_cast<size_t>(size), '\0');
        read = zip_source_read(buffer, archive.data(), static_cast<zip_uint64_t>(size)) == size;
    } else {
        read = false;
    }
    if (size >= 0 || read) zip_source_close(buffer);
    zip_source_free(buffer);
    if (!read) error = "cannot read the archive back";
    return read;
}

}  // namespace sim

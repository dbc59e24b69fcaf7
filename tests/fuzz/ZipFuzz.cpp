// Archive extraction on any file: no crash, nothing outside the target
// folder, no link made, and the limits hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "platform/base/Text.h"
#include "platform/zip/Zip.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& scratch = fuzzing::Scratch();
    std::string archive = fuzzing::WriteInput("input.zip", data, size);
    fs::path target = fs::path(scratch) / "out" / "inner";
    std::error_code ignored;
    // The scratch folder lasts for the whole process, so files from the previous input would
    // otherwise be counted as output of this one.
    fs::remove_all(fs::path(scratch) / "out", ignored);
    fs::create_directories(target);
    Zip::Limits limits;
    // Low limits that small inputs can reach: 500 entries, 16 MiB in total and 1 MiB for
    // ratioFreeBytes.
    limits.maxEntries = 500;
    limits.maxTotalBytes = 16 << 20;
    limits.ratioFreeBytes = 1 << 20;
    // The result is ignored, because a refused archive may already have written files and these
    // must pass the checks too.
    Zip::ExtractAll(Text::FromUtf8(archive), Text::FromUtf8(target.string() + "/"), limits);
    int64_t written = 0;
    // The walk starts one level above the target, so an entry named "../x" that got out would
    // appear as out/x and fail the prefix test.
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(scratch) / "out")) {
        if (entry.is_symlink()) std::abort();
        std::string p = entry.path().string();
        if (p.rfind(target.string(), 0) != 0) std::abort();  // written outside the folder
        if (entry.is_regular_file()) written += static_cast<int64_t>(entry.file_size());
    }
    if (written > limits.maxTotalBytes) std::abort();
    return 0;
}

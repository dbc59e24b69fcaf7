#include "FuzzSupport.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fuzzing {

const std::string& Scratch() {
    // Never destroyed: the exit handler that removes the folder still needs its name.
    static const std::string* folder = [] {
        // The logger cannot create a folder under /proc, so it writes nothing.
        ::setenv("SKIFFLINE_LOG_DIR", "/proc/skiffline-fuzz-no-log/", 1);
        char pattern[] = "/tmp/skiffline-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made) std::abort();
        auto* name = new std::string(std::string(made) + "/");
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Scratch(), ignored);
        });
        return name;
    }();
    return *folder;
}

std::string WriteInput(const std::string& name, const uint8_t* data, size_t size) {
    std::string path = Scratch() + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

}  // namespace fuzzing

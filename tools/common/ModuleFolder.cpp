#include "ModuleFolder.h"

#include <filesystem>

#include "ToolOs.h"

namespace toolos {
namespace {

std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

bool HoldsModule(const std::string& dir) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::u8path(WithSlash(dir) + ModuleFileName()), ec);
}

}  // namespace

std::string FindModuleDir(const std::string& installedRelative, const std::string& buildDir) {
    const std::string self = ExecutableDir();
    if (!self.empty()) {
        if (HoldsModule(self)) return self;
        const std::string installed = self + installedRelative;
        std::error_code ec;
        if (HoldsModule(installed))
            return WithSlash(
                std::filesystem::weakly_canonical(std::filesystem::u8path(installed), ec).generic_u8string());
    }
    return WithSlash(buildDir);
}

}  // namespace toolos

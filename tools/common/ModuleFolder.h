// Where a tool finds the module folder when none is given: beside the
// program (a deployment, as on Windows), else the installed module folder
// relative to the program (bin/ -> lib/skiffline/), else the folder of the
// build tree the program was built in.
#pragma once

#include <string>

namespace toolos {

// installedRelative: the module folder relative to the program's folder;
// buildDir: the build tree's module folder. The result ends with "/".
std::string FindModuleDir(const std::string& installedRelative, const std::string& buildDir);

}  // namespace toolos

// The form in which the Windows platform files hand a path to a wide Win32
// call: backslashes, and for an absolute path, whatever its length, the
// "\\?\" prefix ("\\?\UNC\server\share\..." for a UNC path), so the system
// neither limits its length nor rewrites its names (trailing dots and spaces
// stay, as the file system has them). A relative path keeps its form while
// short, and takes the prefix on its full form when long.
#pragma once

#include <string>

namespace FileSys {

std::wstring Win32Path(const std::wstring& path);

}  // namespace FileSys

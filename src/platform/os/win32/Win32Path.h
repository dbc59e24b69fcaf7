// The form in which the Windows platform files hand a path to a wide Win32
// call: backslashes, and when the path is long (a folder of 248 characters or
// more, which the plain calls refuse) the "\\?\" prefix on its full form
// ("\\?\UNC\server\share\..." for a UNC path). Short paths keep their form,
// relative ones included.
#pragma once

#include <string>

namespace FileSys {

std::wstring Win32Path(const std::wstring& path);

}  // namespace FileSys

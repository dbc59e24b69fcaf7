// The Windows platform files report failures as errno values, so callers read
// one error convention on every platform.
#pragma once

namespace FileSys {

// Sets errno from GetLastError(); always false, for "return Win32Failed();".
bool Win32Failed();
// Sets errno from a Win32 error code.
void SetErrnoFromWin32(unsigned long code);

}  // namespace FileSys

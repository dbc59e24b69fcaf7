// The INI reader and writer on any file: reads give values or defaults, a
// write keeps the file readable, and the written value reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "platform/base/IniFile.h"
#include "platform/base/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring path = Text::FromUtf8(fuzzing::WriteInput("options.ini", data, size));
    CIniFile ini;
    ini.SetFilePath(path);
    ini.GetValue(L"Other", L"CheckArea", false);
    ini.GetValue(L"Form", L"FormName", L"");
    ini.GetValue(L"Unzip", L"MaxEntries", 10000);
    ini.GetValue(L"PortalNetwork", L"ProxyPort", 0);
    ini.GetValue(L"", L"", L"");
    if (ini.SetValue(L"Fuzz", L"Written", 42) && ini.GetValue(L"Fuzz", L"Written", 0) != 42) std::abort();
    return 0;
}

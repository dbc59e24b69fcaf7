// The deployment's proxy password key: $SKIFFLINE_PROXY_KEY when set, else the
// file channel/proxy.key in the module folder (line breaks at its end
// ignored; blanks count, since a space is a key character). A usable key is
// 16 printable ASCII characters.
// Shared by the module's proxy reader and the proxypass tool, so both always
// use the same key. Never logs; the problem text never contains the key.
#pragma once

#include <string>

// False (and key empty) when no usable key is configured; problem then says why.
bool LoadProxyKey(const std::wstring& moduleFolder, std::string& key, std::wstring& problem);

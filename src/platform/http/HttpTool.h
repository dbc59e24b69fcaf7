// Text conversions of the wide HTTP client: everything on the wire is bytes.
// The ANSI code page is UTF-8 on this platform, so the UTF-8 switch of the
// client changes nothing here; it is kept so a build where it matters can
// honour it. Stateless; any thread.
#pragma once

#include <string>

namespace HttpLib {

class CHttpToolW {
public:
    using StringType = std::wstring;

    static std::string ToBytes(const std::wstring& text, bool utf8);
    // False when the bytes are not valid UTF-8.
    static bool FromUtf8(const std::string& bytes, std::wstring& text);
};

}  // namespace HttpLib

/*
 * Forwards both conversions to Text; ToBytes ignores its flag, and FromUtf8 passes back Text's
 * success result.
 */
#include "platform/http/HttpTool.h"

#include "platform/base/Text.h"

namespace HttpLib {

std::string CHttpToolW::ToBytes(const std::wstring& text, bool /*utf8*/) { return Text::ToUtf8(text); }

bool CHttpToolW::FromUtf8(const std::string& bytes, std::wstring& text) {
    return Text::Utf8ToWide(bytes, text);
}

}  // namespace HttpLib

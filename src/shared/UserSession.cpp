/*
 * Finds a family code by substring search; array order, not position in the text, decides when a
 * product code contains several.
 */
#include "shared/UserSession.h"

namespace {
const wchar_t* const kFamilyCodes[] = {L"05218307264915", L"05839461728306", L"05947152836947"};
}

std::wstring ProductFamilyCode(const std::wstring& productCode) {
    for (const wchar_t* code : kFamilyCodes)
        if (productCode.find(code) != std::wstring::npos) return code;
    return std::wstring();
}

std::wstring UserSession::FamilyCode() const { return ProductFamilyCode(productCode); }

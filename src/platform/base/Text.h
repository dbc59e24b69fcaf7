// Text conversions and the one wide formatting function of the module.
// Formats keep their Windows meaning: "%s" takes a wide string, "%d" and
// "%ld" a 32-bit integer. Every format string of the module goes through here.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

namespace Text {

// False (and empty out) when the bytes are not valid UTF-8.
bool Utf8ToWide(const std::string& bytes, std::wstring& out);
bool Utf8ToWide(const char* bytes, size_t size, std::wstring& out);
// True when the bytes are valid UTF-8 (what Utf8ToWide accepts), without converting them.
bool IsValidUtf8(const char* bytes, size_t size);
// Invalid UTF-8 becomes empty text.
std::wstring FromUtf8(const std::string& bytes);
// Invalid code units (a lone surrogate, a value above U+10FFFF) become U+FFFD,
// so two different texts never turn into the same bytes by losing characters.
std::string ToUtf8(const std::wstring& text);
// The same written at out, which has room for four bytes a unit (no unit
// takes more); returns the end of what was written.
char* WriteUtf8(const wchar_t* text, size_t size, char* out);
// True when the text is valid UTF-16 (UTF-32 where wchar_t has 32 bits): no
// lone surrogate and nothing above U+10FFFF. Names that key stored data (an
// account, a taxpayer number) must pass this before they are used.
bool IsValidWide(const std::wstring& text);

// The same conversions over an explicit code-unit type: 2-byte units are
// UTF-16 (surrogate pairs), 4-byte units UTF-32. The wide functions above use
// wchar_t, whose width is the platform's; tests run the 2-byte forms on any
// platform. Instantiated for wchar_t, char16_t and char32_t.
template <typename Unit>
bool Utf8ToUnits(const std::string& bytes, std::basic_string<Unit>& out);
template <typename Unit>
std::string UnitsToUtf8(const std::basic_string<Unit>& text);
template <typename Unit>
bool IsValidUnits(const std::basic_string<Unit>& text);

std::wstring Format(const wchar_t* format, ...);
std::wstring FormatV(const wchar_t* format, va_list args);
// FormatV with every "%s" value longer than maxValueChars cut to its first
// maxValueChars characters and the count of the rest, so no single value
// (a reply, a token's stars) can make a line of megabytes.
std::wstring FormatCappedV(const wchar_t* format, va_list args, size_t maxValueChars);
// The text cut as FormatCappedV cuts a value.
std::wstring Capped(const std::wstring& text, size_t maxChars);

// Replaces every character of every occurrence of secret in text (overlapping
// ones included) by mask, in time linear in both lengths.
void MaskAll(std::wstring& text, const std::wstring& secret, wchar_t mask = L'*');

// Decimal integer at the start of the text (after blanks), as _wtoi does: 0 when none.
int32_t ToInt(const std::wstring& text);
// True only when the whole text (after blanks) is a decimal integer within 32 bits.
bool ParseInt(const std::wstring& text, int32_t& value);

}  // namespace Text

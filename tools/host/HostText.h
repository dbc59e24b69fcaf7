// Text helpers of the host: UTF-8 and wide strings, the Base64 codec the
// module uses for marked database columns, terminal display width (CJK
// characters take two columns) and JSON string quoting.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace host {

std::string Utf8(const std::wstring& text);
std::string Utf8(const wchar_t* text);
std::wstring Wide(const std::string& text);
// False (and out unchanged) when text is not Base64 of UTF-8.
bool DecodeBase64(const std::string& text, std::string& out);
// The stored text decoded, or as stored when it is not encoded.
std::string DecodedColumn(const std::string& text);
size_t DisplayWidth(const std::string& utf8);
std::string JsonQuote(const std::string& utf8);
// A value with its word, as a command takes it ({0, "unread"}).
using Words = std::vector<std::pair<int, const char*>>;
extern const Words kReadStates, kContentStates, kReceiptTypes;
// Empty when value is one of the allowed ones, else "WHAT N is not one of 0 (word), 1 (word)".
std::string NotAllowed(const char* what, int value, const Words& allowed);

// The date part of a date-time text.
std::string DatePart(const std::string& text);

}  // namespace host

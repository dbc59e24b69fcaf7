#include "HostText.h"

#include <cstdint>
#include <cstdio>

namespace host {
namespace {

// Splits the value into groups of six bits behind a lead byte that tells the length: U+00E9
// becomes C3 A9.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one character at i; a broken sequence gives U+FFFD and one byte.
uint32_t NextCodePoint(const std::string& s, size_t& i) {
    // Needs i below s.size().
    unsigned char b = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the number of bytes that follow: C3 shifted by 5 is 6, so one.
    // A stray continuation byte gives -1.
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    // A sequence cut off by the end of the string counts as broken; the added 1 exempts plain
    // ASCII on the last byte.
    if (extra < 0 || i + extra >= s.size() + (extra == 0 ? 1 : 0)) {
        ++i;
        return 0xFFFD;
    }
    uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        unsigned char n = static_cast<unsigned char>(s[i + k]);
        if ((n & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so C3 followed by "A" yields U+FFFD and then the A.
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (n & 0x3F);
    }
    i += extra + 1;
    return c;
}

bool ValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        size_t before = i;
        // U+FFFD may also be real text, so its own three bytes are told apart from the error mark.
        if (NextCodePoint(s, i) == 0xFFFD && s.compare(before, 3, "\xEF\xBF\xBD") != 0) return false;
    }
    return true;
}

bool Wide2(uint32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

std::string Utf8(const std::wstring& text) {
    std::string out;
    for (wchar_t w : text) AppendUtf8(out, static_cast<uint32_t>(w));
    return out;
}

std::string Utf8(const wchar_t* text) { return text ? Utf8(std::wstring(text)) : std::string(); }

std::wstring Wide(const std::string& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size();) out += static_cast<wchar_t>(NextCodePoint(text, i));
    return out;
}

// Gathers six bits per character and emits a byte whenever eight are there: "QUI=" yields "AB"
// with two bits left over. Empty text succeeds with an empty result.
bool DecodeBase64(const std::string& text, std::string& out) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) return false;
    std::string result;
    uint32_t buffer = 0;
    int bits = 0;
    size_t padding = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '=') {
            // Padding may fill only the last two places. The size is at least 4 here, so the
            // subtraction cannot wrap.
            if (i < text.size() - 2) return false;
            ++padding;
            continue;
        }
        // Rejects data after padding, as in "AB=C".
        if (padding) return false;
        size_t value = alphabet.find(c);
        if (value == std::string::npos) return false;
        buffer = (buffer << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            result += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    if (!ValidUtf8(result)) return false;
    out = result;
    return true;
}

// The UTF-8 check keeps much plain text from being decoded by mistake: "2024" has the form of
// Base64 but gives the bytes DB 4D B8, which are not UTF-8, so it comes back as stored.
std::string DecodedColumn(const std::string& text) {
    std::string decoded;
    return DecodeBase64(text, decoded) ? decoded : text;
}

size_t DisplayWidth(const std::string& utf8) {
    size_t width = 0;
    for (size_t i = 0; i < utf8.size();) width += Wide2(NextCodePoint(utf8, i)) ? 2 : 1;
    return width;
}

std::string JsonQuote(const std::string& utf8) {
    std::string out = "\"";
    // Read as unsigned, so UTF-8 bytes from 0x80 up do not look like control characters and pass
    // through unchanged.
    for (unsigned char c : utf8) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char code[8];
                    snprintf(code, sizeof code, "\\u%04x", c);
                    out += code;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Keeps the first ten bytes, the length of YYYY-MM-DD; shorter text is returned whole.
std::string DatePart(const std::string& text) { return text.size() > 10 ? text.substr(0, 10) : text; }

const Words kReadStates = {{0, "unread"}, {1, "read"}};
const Words kContentStates = {{0, "not handled"}, {1, "being handled"}, {2, "handled"}};
const Words kReceiptTypes = {{0, "delivered"}, {1, "opened"}, {2, "handled"}};

std::string NotAllowed(const char* what, int value, const Words& allowed) {
    std::string list;
    for (const auto& word : allowed) {
        if (word.first == value) return "";
        list += (list.empty() ? "" : ", ") + std::to_string(word.first) + " (" + word.second + ")";
    }
    return std::string(what) + " " + std::to_string(value) + " is not one of " + list;
}

}  // namespace host

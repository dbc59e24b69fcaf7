#include "platform/base/Text.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <type_traits>
#include <vector>

namespace Text {

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one sequence at bytes[i]; false on any malformed or overlong form.
bool DecodeOne(const char* bytes, size_t size, size_t& i, char32_t& cp) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    size_t len;
    char32_t min;
    if (c < 0x80) {
        cp = c;
        ++i;
        return true;
    }
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else
        return false;
    if (i + len > size) return false;
    for (size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
        if (!IsContinuation(cc)) return false;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
    return true;
}

// Writes one code point at out: one unit, or a surrogate pair of 2-byte units.
template <typename Unit>
Unit* PutCodePoint(Unit* out, char32_t cp) {
    if (sizeof(Unit) >= 4 || cp < 0x10000) {
        *out++ = static_cast<Unit>(cp);
    } else {
        cp -= 0x10000;
        *out++ = static_cast<Unit>(0xD800 + (cp >> 10));
        *out++ = static_cast<Unit>(0xDC00 + (cp & 0x3FF));
    }
    return out;
}

// The code point at text[i] (a unit, or a surrogate pair of two-byte units,
// after which i is on the pair's second unit); a lone surrogate stays as it is.
template <typename Unit>
char32_t ReadCodePoint(const Unit* text, size_t size, size_t& i) {
    // Through the unsigned type of the same width: a negative unit is never a valid value.
    using Bits = std::conditional_t<sizeof(Unit) == 2, uint16_t, uint32_t>;
    static_assert(sizeof(Unit) == 2 || sizeof(Unit) == 4, "wide text has 2- or 4-byte units");
    char32_t cp = static_cast<Bits>(text[i]);
    if (sizeof(Unit) == 2 && cp >= 0xD800 && cp <= 0xDBFF && i + 1 < size) {
        char32_t lo = static_cast<Bits>(text[i + 1]);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
            ++i;
            return 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
    }
    return cp;
}

template <typename Unit>
char32_t ReadCodePoint(const std::basic_string<Unit>& text, size_t& i) {
    return ReadCodePoint(text.data(), text.size(), i);
}

bool IsScalar(char32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// Writes one code point at out as one to four bytes.
char* PutUtf8(char* out, char32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// The bytes of the UTF-8 WriteUnitsUtf8 writes for the units.
template <typename Unit>
size_t Utf8Size(const Unit* text, size_t size) {
    size_t bytes = 0;
    for (size_t i = 0; i < size; ++i) {
        char32_t cp = static_cast<std::make_unsigned_t<Unit>>(text[i]);
        if (cp >= 0x80) cp = ReadCodePoint(text, size, i);
        if (!IsScalar(cp)) cp = 0xFFFD;
        bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    }
    return bytes;
}

// Writes the UTF-8 of the units at out, which has room for four bytes a unit
// (no unit takes more); returns the end of what was written.
template <typename Unit>
char* WriteUnitsUtf8(const Unit* text, size_t size, char* out) {
    for (size_t i = 0; i < size; ++i) {
        // Through the unsigned type of the same width, as ReadCodePoint reads it.
        auto unit = static_cast<std::make_unsigned_t<Unit>>(text[i]);
        if (unit < 0x80) {
            *out++ = static_cast<char>(unit);
            continue;
        }
        char32_t cp = ReadCodePoint(text, size, i);
        out = PutUtf8(out, IsScalar(cp) ? cp : 0xFFFD);
    }
    return out;
}

// Windows meaning of the conversions the module uses, for a standard vswprintf:
// "%ls" and "%d" mean the same to the Windows runtime, so one rewrite serves both.
std::wstring ToGlibcFormat(const wchar_t* format) {
    std::wstring out;
    for (const wchar_t* p = format; *p; ++p) {
        out.push_back(*p);
        if (*p != L'%') continue;
        ++p;
        if (*p == L'%') {
            out.push_back(L'%');
            continue;
        }
        while (*p && std::wcschr(L"-+ #0123456789.*", *p)) out.push_back(*p++);
        if (*p == L'l' && p[1] == L'd') {
            ++p;
        }  // %ld is 32-bit on Windows
        else if (*p == L'l' && p[1] == L's') {
            out.push_back(*p++);
        } else if (*p == L's') {
            out.push_back(L'l');
        }  // %s takes a wide string
        if (!*p) break;
        out.push_back(*p);
    }
    return out;
}

}  // namespace

namespace {

template <typename Unit>
bool UnitsFromUtf8(const char* bytes, size_t size, std::basic_string<Unit>& out) {
    // Sized exactly for valid text (a unit per lead byte, two for a 4-byte
    // sequence where units are 16 bits), so one allocation of no more than is needed.
    size_t units = 0;
    for (size_t i = 0; i < size; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        units += (c & 0xC0) != 0x80;
        if (sizeof(Unit) < 4) units += c >= 0xF0;
    }
    out.resize(units);
    Unit* next = &out[0];
    for (size_t i = 0; i < size;) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            *next++ = static_cast<Unit>(c);
            ++i;
            continue;
        }
        char32_t cp;
        if (!DecodeOne(bytes, size, i, cp)) {
            out.clear();
            return false;
        }
        next = PutCodePoint(next, cp);
    }
    out.resize(static_cast<size_t>(next - out.data()));
    return true;
}

}  // namespace

template <typename Unit>
bool Utf8ToUnits(const std::string& bytes, std::basic_string<Unit>& out) {
    return UnitsFromUtf8(bytes.data(), bytes.size(), out);
}

template <typename Unit>
std::string UnitsToUtf8(const std::basic_string<Unit>& text) {
    // Sized exactly first: a long text must not keep room for four bytes a unit.
    std::string out(Utf8Size(text.data(), text.size()), '\0');
    WriteUnitsUtf8(text.data(), text.size(), &out[0]);
    return out;
}

template <typename Unit>
bool IsValidUnits(const std::basic_string<Unit>& text) {
    for (size_t i = 0; i < text.size(); ++i)
        if (!IsScalar(ReadCodePoint(text, i))) return false;
    return true;
}

template bool Utf8ToUnits(const std::string&, std::wstring&);
template bool Utf8ToUnits(const std::string&, std::u16string&);
template bool Utf8ToUnits(const std::string&, std::u32string&);
template std::string UnitsToUtf8(const std::wstring&);
template std::string UnitsToUtf8(const std::u16string&);
template std::string UnitsToUtf8(const std::u32string&);
template bool IsValidUnits(const std::wstring&);
template bool IsValidUnits(const std::u16string&);
template bool IsValidUnits(const std::u32string&);

bool Utf8ToWide(const std::string& bytes, std::wstring& out) {
    return UnitsFromUtf8(bytes.data(), bytes.size(), out);
}

bool Utf8ToWide(const char* bytes, size_t size, std::wstring& out) { return UnitsFromUtf8(bytes, size, out); }

bool IsValidUtf8(const char* bytes, size_t size) {
    for (size_t i = 0; i < size;) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        if (!DecodeOne(bytes, size, i, cp)) return false;
    }
    return true;
}

std::wstring FromUtf8(const std::string& bytes) {
    std::wstring out;
    Utf8ToWide(bytes, out);
    return out;
}

std::string ToUtf8(const std::wstring& text) { return UnitsToUtf8(text); }

char* WriteUtf8(const wchar_t* text, size_t size, char* out) { return WriteUnitsUtf8(text, size, out); }

bool IsValidWide(const std::wstring& text) { return IsValidUnits(text); }

std::wstring FormatV(const wchar_t* format, va_list args) {
    if (!format) return std::wstring();
    std::wstring fmt = ToGlibcFormat(format);
    std::vector<wchar_t> buffer(256);
    while (true) {
        va_list copy;
        va_copy(copy, args);
        int n = std::vswprintf(buffer.data(), buffer.size(), fmt.c_str(), copy);
        va_end(copy);
        if (n >= 0 && static_cast<size_t>(n) < buffer.size()) return std::wstring(buffer.data(), n);
        // vswprintf gives -1 both for a short buffer and for text it cannot convert.
        if (buffer.size() >= (1u << 24)) return std::wstring();
        buffer.resize(buffer.size() * 4);
    }
}

std::wstring Capped(const std::wstring& text, size_t maxChars) {
    if (text.size() <= maxChars) return text;
    size_t keep = maxChars;
    // A surrogate pair is never cut in two.
    if (keep > 0 && sizeof(wchar_t) == 2 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
    return text.substr(0, keep) + L"...(" + std::to_wstring(text.size() - keep) + L" more characters)";
}

namespace {

// One conversion of a format: its text from "%" to the conversion character.
struct Conversion {
    std::wstring spec;  // in glibc's terms ("%ls", "%d", ...)
    wchar_t type = 0;   // the conversion character; 0 when the format ends inside it
    int stars = 0;      // "*" widths and precisions, each an int argument
};

Conversion ReadConversion(const wchar_t*& p) {
    Conversion c;
    c.spec = L"%";
    for (++p; *p && std::wcschr(L"-+ #0123456789.*", *p); ++p) {
        if (*p == L'*') ++c.stars;
        c.spec.push_back(*p);
    }
    // %ld is 32-bit on Windows; %ls and %s both take a wide string.
    if (*p == L'l' && p[1] && std::wcschr(L"diouxXcs", p[1])) ++p;
    if (!*p) return c;
    c.type = *p;
    if (c.type == L's') c.spec += L"ls";
    else c.spec.push_back(c.type);
    return c;
}

std::wstring FormatOne(const Conversion& c, va_list& args, size_t maxValueChars) {
    int stars[2] = {0, 0};
    for (int i = 0; i < c.stars && i < 2; ++i) stars[i] = va_arg(args, int);
    if (c.type == L's') {
        const wchar_t* value = va_arg(args, const wchar_t*);
        const std::wstring text = Capped(value ? value : L"(null)", maxValueChars);
        if (c.spec == L"%ls") return text;
        return c.stars == 0   ? Format(c.spec.c_str(), text.c_str())
               : c.stars == 1 ? Format(c.spec.c_str(), stars[0], text.c_str())
                              : Format(c.spec.c_str(), stars[0], stars[1], text.c_str());
    }
    if (std::wcschr(L"eEfFgGaA", c.type)) {
        const double value = va_arg(args, double);
        return c.stars == 0 ? Format(c.spec.c_str(), value) : Format(c.spec.c_str(), stars[0], value);
    }
    if (c.type == L'p') return Format(c.spec.c_str(), va_arg(args, void*));
    const int value = va_arg(args, int);  // d, i, u, x, X, o, c: 32-bit as on Windows
    return c.stars == 0 ? Format(c.spec.c_str(), value) : Format(c.spec.c_str(), stars[0], value);
}

}  // namespace

std::wstring FormatCappedV(const wchar_t* format, va_list args, size_t maxValueChars) {
    if (!format) return std::wstring();
    va_list copy;
    va_copy(copy, args);
    std::wstring out;
    for (const wchar_t* p = format; *p; ++p) {
        if (*p != L'%') {
            out.push_back(*p);
            continue;
        }
        if (p[1] == L'%') {
            out.push_back(L'%');
            ++p;
            continue;
        }
        const Conversion c = ReadConversion(p);
        if (!c.type) break;
        out += FormatOne(c, copy, maxValueChars);
    }
    va_end(copy);
    return out;
}

void MaskAll(std::wstring& text, const std::wstring& secret, wchar_t mask) {
    const size_t m = secret.size();
    if (m == 0 || text.size() < m) return;
    // Knuth-Morris-Pratt: failure[i] is the longest proper border of secret[0..i].
    std::vector<size_t> failure(m, 0);
    for (size_t i = 1, k = 0; i < m; ++i) {
        while (k > 0 && secret[i] != secret[k]) k = failure[k - 1];
        if (secret[i] == secret[k]) ++k;
        failure[i] = k;
    }
    std::vector<size_t> ends;  // where each occurrence ends
    for (size_t i = 0, k = 0; i < text.size(); ++i) {
        while (k > 0 && text[i] != secret[k]) k = failure[k - 1];
        if (text[i] == secret[k]) ++k;
        if (k == m) {
            ends.push_back(i + 1);
            k = failure[k - 1];
        }
    }
    // Masked after the search, so the search reads the text as given; each character once.
    size_t masked = 0;
    for (size_t end : ends) {
        for (size_t j = std::max(masked, end - m); j < end; ++j) text[j] = mask;
        masked = end;
    }
}

std::wstring Format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring out = FormatV(format, args);
    va_end(args);
    return out;
}

int32_t ToInt(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && std::iswspace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + (text[i] - L'0');
        if (value > INT32_MAX + 1LL) break;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

bool ParseInt(const std::wstring& text, int32_t& value) {
    size_t i = 0, end = text.size();
    while (i < end && std::iswspace(text[i])) ++i;
    while (end > i && std::iswspace(text[end - 1])) --end;
    bool negative = false;
    if (i < end && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
    if (i == end) return false;
    int64_t v = 0;
    for (; i < end; ++i) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        v = v * 10 + (text[i] - L'0');
        if (v > INT32_MAX + 1LL) return false;
    }
    if (negative) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return false;
    value = static_cast<int32_t>(v);
    return true;
}

}  // namespace Text

/*
 * Percent-encodes parameter bytes and escapes multipart header values, both through one shared
 * escape step. The loops take bytes as unsigned char, so those from 0x80 up still index the hex
 * table correctly.
 */
#include "platform/http/HttpEncoder.h"

namespace HttpLib {

namespace {

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// High nibble first: 0xE9 gives 14 and 9, hence %E9.
void AppendEscaped(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

}  // namespace

std::string CHttpEncoderW::PercentEncode(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        if (IsUnreserved(c))
            out += static_cast<char>(c);
        else
            AppendEscaped(out, c);
    }
    return out;
}

// An '=' or '&' inside either side comes out as %3D or %26, so the joining '=' stays the only one.
std::string CHttpEncoderW::EncodePair(const std::string& name, const std::string& value) {
    return PercentEncode(name) + "=" + PercentEncode(value);
}

std::string CHttpEncoderW::QuotePartValue(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\r' || c == '\n')
            AppendEscaped(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

}  // namespace HttpLib

/*
 * Turns a short secret into one line of text and back. AesEncode draws an IV, encrypts through
 * AesCipher::Cbc and passes IV plus ciphertext to Base64Encode; AesDecode undoes these steps in
 * reverse order. Both clear their output before reading their input, so the output must not be the
 * same string as an input.
 */
#include "platform/crypto/Aes.h"

#include "platform/crypto/AesCipher.h"

using AesCipher::kBlock;

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(const std::string& bytes) {
    std::string out;
    out.reserve(4 * ((bytes.size() + 2) / 3));
    for (size_t i = 0; i < bytes.size(); i += 3) {
        size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        unsigned long group = 0;
        for (size_t k = 0; k < 3; ++k)
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // With n bytes in the group, n + 1 characters carry data and the rest are "=": the single
        // byte 0x4D gives the values 19 and 16, so "TQ==".
        for (size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

int Sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Whole groups of four only; "=" only as the last one or two characters.
bool Base64Decode(const std::string& text, std::string& bytes) {
    if (text.empty() || text.size() % 4 != 0) return false;
    size_t pad = 0;
    while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        unsigned long group = 0;
        for (size_t k = 0; k < 4; ++k) {
            size_t at = i + k;
            // Padding counts as zero bits here and its bytes are cut off after the loop: "TQ=="
            // first yields three bytes, then one. An "=" anywhere else reaches Sextet and fails.
            int value = at >= text.size() - pad ? 0 : Sextet(static_cast<unsigned char>(text[at]));
            if (value < 0) return false;
            group = (group << 6) | static_cast<unsigned long>(value);
        }
        for (size_t k = 0; k < 3; ++k) out += static_cast<char>((group >> (16 - 8 * k)) & 0xFF);
    }
    out.resize(out.size() - pad);
    bytes.swap(out);
    return true;
}

}  // namespace

bool AesDecode(const std::string& source, std::string& result, const std::string& key) {
    result.clear();
    std::string raw;
    if (key.size() != kBlock || !Base64Decode(source, raw)) return false;
    // At least the IV and one cipher block, since PKCS#7 pads even an empty text to a full block.
    if (raw.size() < 2 * kBlock || raw.size() % kBlock != 0) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    return AesCipher::Cbc(false, key, bytes, bytes + kBlock, raw.size() - kBlock, result);
}

bool AesEncode(const std::string& plain, std::string& encoded, const std::string& key) {
    encoded.clear();
    if (key.size() != kBlock) return false;
    unsigned char iv[kBlock];
    if (!AesCipher::RandomBytes(iv, sizeof iv)) return false;
    std::string cipher;
    if (!AesCipher::Cbc(true, key, iv, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), cipher))
        return false;
    // Six bytes of plain text make one 16-byte block; with the IV that is 32 bytes, or 44
    // characters.
    encoded = Base64Encode(std::string(reinterpret_cast<const char*>(iv), kBlock) + cipher);
    return true;
}

#include "platform/crypto/Aes.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {

const size_t kBlock = 16;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

std::string Base64Encode(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

bool Base64Decode(const std::string& text, std::string& bytes) {
    if (text.empty() || text.size() % 4 != 0) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '/';
        bool padding = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
        if (!alphabet && !padding) return false;
    }
    std::string out(text.size() / 4 * 3, '\0');
    int written =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (written < 0) return false;
    size_t pad =
        text.size() - text.find_last_not_of('=') - 1;  // EVP_DecodeBlock counts padding as zero bytes
    out.resize(static_cast<size_t>(written) - pad);
    bytes.swap(out);
    return true;
}

// Runs one whole CBC pass; false when the library refuses (for decryption: bad padding).
bool RunCipher(bool encrypt, const std::string& key, const unsigned char* iv, const unsigned char* input,
               size_t size, std::string& output) {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) return false;
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, keyBytes, iv, encrypt ? 1 : 0) != 1)
        return false;
    std::string out(size + kBlock, '\0');
    auto* outBytes = reinterpret_cast<unsigned char*>(&out[0]);
    int first = 0;
    int last = 0;
    if (EVP_CipherUpdate(context.get(), outBytes, &first, input, static_cast<int>(size)) != 1) return false;
    if (EVP_CipherFinal_ex(context.get(), outBytes + first, &last) != 1) return false;
    out.resize(static_cast<size_t>(first + last));
    output.swap(out);
    return true;
}

}  // namespace

bool AesDecode(const std::string& source, std::string& result, const std::string& key) {
    result.clear();
    std::string raw;
    if (key.size() != kBlock || !Base64Decode(source, raw)) return false;
    if (raw.size() < 2 * kBlock || raw.size() % kBlock != 0) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    return RunCipher(false, key, bytes, bytes + kBlock, raw.size() - kBlock, result);
}

bool AesEncode(const std::string& plain, std::string& encoded, const std::string& key) {
    encoded.clear();
    if (key.size() != kBlock) return false;
    unsigned char iv[kBlock];
    if (RAND_bytes(iv, sizeof iv) != 1) return false;
    std::string cipher;
    if (!RunCipher(true, key, iv, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), cipher))
        return false;
    encoded = Base64Encode(std::string(reinterpret_cast<const char*>(iv), kBlock) + cipher);
    return true;
}

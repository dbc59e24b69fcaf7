/*
 * Runs each AES pass in a fresh OpenSSL context that is freed on every return path, and takes
 * random bytes from RAND_bytes.
 */
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "platform/crypto/AesCipher.h"

namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

}  // namespace

namespace AesCipher {

bool Cbc(bool encrypt, const std::string& key, const unsigned char* iv, const unsigned char* input, size_t size,
         std::string& output) {
    if (key.size() != kBlock) return false;
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) return false;
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, keyBytes, iv, encrypt ? 1 : 0) != 1)
        return false;
    // Padding adds 1 to 16 bytes, so 16 bytes of input encrypt to 32; the extra block covers the
    // worst case.
    std::string out(size + kBlock, '\0');
    auto* outBytes = reinterpret_cast<unsigned char*>(&out[0]);
    int first = 0;
    int last = 0;
    if (EVP_CipherUpdate(context.get(), outBytes, &first, input, static_cast<int>(size)) != 1) return false;
    // Decryption holds back the last block until this call, which checks its padding. The caller's
    // string is swapped in only after that.
    if (EVP_CipherFinal_ex(context.get(), outBytes + first, &last) != 1) return false;
    out.resize(static_cast<size_t>(first + last));
    output.swap(out);
    return true;
}

// RAND_bytes reports failure as 0 or -1, so only 1 counts.
bool RandomBytes(unsigned char* out, size_t size) { return RAND_bytes(out, static_cast<int>(size)) == 1; }

}  // namespace AesCipher

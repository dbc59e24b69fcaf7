// AES on Windows CNG (bcrypt.dll), so the DLL carries no crypto library.
#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <vector>

#include "platform/crypto/AesCipher.h"

namespace {

// Negative NTSTATUS values are warnings and errors; zero and above count as success.
bool Ok(NTSTATUS status) { return status >= 0; }

// Owns the provider handle for one Cbc call; a null handle means the open failed. A copy would
// close the same handle twice.
struct Algorithm {
    BCRYPT_ALG_HANDLE handle = nullptr;
    Algorithm() {
        if (!Ok(BCryptOpenAlgorithmProvider(&handle, BCRYPT_AES_ALGORITHM, nullptr, 0))) handle = nullptr;
    }
    ~Algorithm() {
        if (handle) BCryptCloseAlgorithmProvider(handle, 0);
    }
};

struct Key {
    BCRYPT_KEY_HANDLE handle = nullptr;
    ~Key() {
        if (handle) BCryptDestroyKey(handle);
    }
};

// PKCS#7: the last byte n (1..16) and n bytes of n; size becomes the text's length.
bool StripPadding(const UCHAR* data, ULONG& size) {
    if (size == 0 || size % AesCipher::kBlock != 0) return false;
    const UCHAR n = data[size - 1];
    if (n == 0 || n > AesCipher::kBlock) return false;
    for (ULONG i = size - n; i < size; ++i)
        if (data[i] != n) return false;
    size -= n;
    return true;
}

}  // namespace

namespace AesCipher {

bool Cbc(bool encrypt, const std::string& key, const unsigned char* iv, const unsigned char* input,
         size_t size, std::string& output) {
    if (key.size() != kBlock || size > 0x7FFFFFF0u) return false;
    Algorithm aes;
    if (!aes.handle) return false;
    auto* mode = const_cast<PUCHAR>(reinterpret_cast<const UCHAR*>(BCRYPT_CHAIN_MODE_CBC));
    if (!Ok(BCryptSetProperty(aes.handle, BCRYPT_CHAINING_MODE, mode, sizeof(BCRYPT_CHAIN_MODE_CBC), 0)))
        return false;
    Key k;
    auto* keyBytes = const_cast<PUCHAR>(reinterpret_cast<const UCHAR*>(key.data()));
    if (!Ok(BCryptGenerateSymmetricKey(aes.handle, &k.handle, nullptr, 0, keyBytes,
                                       static_cast<ULONG>(kBlock), 0)))
        return false;
    // CNG updates the IV it is given; work on a copy.
    UCHAR chain[kBlock];
    for (size_t i = 0; i < kBlock; ++i) chain[i] = iv[i];
    std::vector<UCHAR> in(input, input + size);
    std::vector<UCHAR> out(size + kBlock);
    ULONG written = 0;
    // The padding of a decryption is checked here: not every CNG checks all its bytes, and a
    // wrong key must not pass as an empty text.
    NTSTATUS status =
        encrypt ? BCryptEncrypt(k.handle, in.data(), static_cast<ULONG>(in.size()), nullptr, chain, kBlock,
                                out.data(), static_cast<ULONG>(out.size()), &written, BCRYPT_BLOCK_PADDING)
                : BCryptDecrypt(k.handle, in.data(), static_cast<ULONG>(in.size()), nullptr, chain, kBlock,
                                out.data(), static_cast<ULONG>(out.size()), &written, 0);
    if (!Ok(status) || written > out.size()) return false;
    if (!encrypt && !StripPadding(out.data(), written)) return false;
    output.assign(reinterpret_cast<const char*>(out.data()), written);
    return true;
}

bool RandomBytes(unsigned char* out, size_t size) {
    // The system-preferred flag requires the null algorithm handle.
    return Ok(BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace AesCipher

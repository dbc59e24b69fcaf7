// The cipher under Aes.cpp, one implementation per platform: OpenSSL
// (crypto/openssl/) or Windows CNG (crypto/win32/). Stateless, thread-safe.
#pragma once

#include <cstddef>
#include <string>

namespace AesCipher {

const size_t kBlock = 16;

// One whole AES-128-CBC pass with PKCS#7 padding over size bytes; the key is
// 16 bytes, the IV one block. False when the library refuses (for decryption:
// padding that does not check, usually a wrong key); output is then untouched.
bool Cbc(bool encrypt, const std::string& key, const unsigned char* iv, const unsigned char* input, size_t size,
         std::string& output);

// Cryptographically random bytes from the system.
bool RandomBytes(unsigned char* out, size_t size);

}  // namespace AesCipher

// Encoding of the proxy password kept in proxy.ini: Base64 (standard
// alphabet, padded) of a random 16-byte IV followed by the AES-128-CBC
// ciphertext, PKCS#7 padded, of the UTF-8 password. The key is 16 bytes.
// Stateless and safe from any thread. Neither function logs; a failure leaves
// the result empty, and no error text ever holds the key or the password.
#pragma once

#include <string>

// False on a key that is not 16 bytes, text that is not Base64, a body that
// is not whole blocks, or padding that does not check (usually a wrong key).
bool AesDecode(const std::string& source, std::string& result, const std::string& key);
// A fresh random IV every call, so equal passwords encode differently.
bool AesEncode(const std::string& plain, std::string& encoded, const std::string& key);

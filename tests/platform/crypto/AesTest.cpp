/*
 * Checks AesEncode and AesDecode with fixed texts, round trips and malformed input. The fixed
 * texts tie the stored format down across implementations, and the round trips cover the current
 * build alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/Aes.h"

namespace {

// Both keys have 16 characters, the key length of AES-128; the tests below expect a shorter key to
// be refused.
const char kKey[] = "0123456789abcdef";
const char kOtherKey[] = "fedcba9876543210";
const char kPassword[] = "proxy-\xE5\xAF\x86\xE7\xA0\x81-pass";

std::string Bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

std::string Encoded(const std::string& plain, const std::string& key = kKey) {
    std::string out;
    EXPECT_TRUE(AesEncode(plain, out, key));
    return out;
}

}  // namespace

// Texts written once by each implementation: every build must read both, so
// a proxy.ini written on either platform serves the other.
TEST(AesTest, DecodesFixedVectorsOfEitherImplementation) {
    struct Case {
        const char* what;
        std::string encoded;
        std::string key;
        std::string plain;
    };
    const Case cases[] = {
        // The standard's AES-128 CBC example block (key 2b7e..., IV 00..0f), then one block of padding.
        {"standard vector", "AAECAwQFBgcICQoLDA0OD3ZJq6yBGbJGzumOmxLpGX2JZOCxScELe2gubjmq63Mc",
         Bytes({0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c}),
         Bytes({0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a})},
        {"written with OpenSSL", "Dw4LVFxCPTdQYvRVCiWSBC3d2pxf8KE4tZTNgAkUBqPkwhgI1rrXTxif66o8tCRT", kKey, kPassword},
        {"written with CNG", "VT50r/bHosShQ7YLhkfj7Y53RC5GQ1bUBAs3iiiFrX5oNOsItPx201phg6GrYagJ", kKey, kPassword},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_TRUE(AesDecode(c.encoded, out, c.key)) << c.what;
        EXPECT_EQ(out, c.plain) << c.what;
        // Decoding with a wrong key need not fail, since the garbage can end in valid padding by
        // chance. What must not happen is that it yields the plain text.
        EXPECT_FALSE(AesDecode(c.encoded, out, kOtherKey) && out == c.plain) << c.what;
    }
}

TEST(AesTest, EncodingRoundTripsAndRefusesWrongInput) {
    std::string a = Encoded("same");
    std::string b = Encoded("same");
    EXPECT_NE(a, b) << "a fresh IV each time";
    // The lengths matter: nothing, part of a block, exactly one block of 16, which gains a whole
    // block of padding, and bytes outside ASCII.
    for (const std::string& plain :
         {std::string(), std::string("same"), std::string(16, 'x'), std::string(kPassword)}) {
        std::string out;
        ASSERT_TRUE(AesDecode(Encoded(plain), out, kKey));
        EXPECT_EQ(out, plain);
    }
    // Filled beforehand, so that the check for an empty result after a refusal means something.
    std::string out = "left over";
    EXPECT_FALSE(AesDecode(a, out, kOtherKey) && out == "same");
    EXPECT_FALSE(AesDecode(a, out, "short"));
    EXPECT_TRUE(out.empty());
    // Four Base64 characters carry three bytes, so this cut leaves a last block that is not whole.
    // Further down, "QUJD" is too short for an IV, and the 24-character text holds 16 bytes, room
    // for an IV with no data behind it.
    std::string truncated = a.substr(0, a.size() - 4);
    std::string misplacedPad = a;
    misplacedPad[4] = '=';
    for (const std::string& bad : {std::string(), std::string("not base64!"), truncated, std::string("QUJD"),
                                   std::string("AAAAAAAAAAAAAAAAAAAAAA=="), misplacedPad, a + "===="}) {
        EXPECT_FALSE(AesDecode(bad, out, kKey)) << bad;
        EXPECT_TRUE(out.empty());
    }
    EXPECT_FALSE(AesEncode("x", out, "short"));
}

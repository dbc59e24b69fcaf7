/*
 * Checks AesEncode and AesDecode against fixed texts, against each other and on input they must
 * refuse. An encoded text is the Base64 form of a 16-byte IV followed by the CBC blocks, the last
 * of which ends in padding. The small Base64 helpers here are independent of the code under test
 * and let a case cut an encoded text at a block boundary, which is how chosen padding bytes get in
 * front of the decoder. After a refusal the output string must be empty, whatever it held before.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/crypto/Aes.h"

namespace {

// Sixteen characters, the key length of AES-128; the key "short" below is refused for its length.
const char kKey[] = "0123456789abcdef";
const char kOtherKey[] = "fedcba9876543210";
// With its two UTF-8 characters this is 17 bytes, one more than a block, so it is encoded in two
// blocks.
const char kPassword[] = "proxy-\xE5\xAF\x86\xE7\xA0\x81-pass";

std::string Bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

// A failed encoding is reported as a test failure but does not stop the test, so the caller may go
// on with a useless text.
std::string Encoded(const std::string& plain, const std::string& key = kKey) {
    std::string out;
    EXPECT_TRUE(AesEncode(plain, out, key));
    return out;
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes form a 24-bit group that is read as four 6-bit indexes, with missing bytes counted
// as 0. A group of n bytes gives n + 1 characters and is filled up with "=": the single byte "f"
// (0x66) gives the indexes 25 and 32, so "Zg==".
std::string ToBase64(const std::string& bytes) {
    std::string out;
    for (size_t at = 0; at < bytes.size(); at += 3) {
        const size_t taken = std::min<size_t>(3, bytes.size() - at);
        unsigned long group = 0;
        for (size_t i = 0; i < 3; ++i)
            group = group << 8 | (i < taken ? static_cast<unsigned char>(bytes[at + i]) : 0);
        for (size_t i = 0; i < 4; ++i) out += i <= taken ? kAlphabet[group >> (18 - 6 * i) & 63] : '=';
    }
    return out;
}

// Each character adds 6 bits, and a byte is taken off the top as soon as 8 are held. For "Zg=="
// the 12 bits of 25 and 32 give 0x66, and the 4 left over are dropped at the "=". Older bits stay
// in the group, so the mask is needed to pick out one byte.
std::string FromBase64(const std::string& text) {
    std::string out;
    unsigned long group = 0;
    int bits = 0;
    for (char c : text) {
        const char* at = std::strchr(kAlphabet, c);
        if (c == '=' || !at) break;
        group = group << 6 | static_cast<unsigned long>(at - kAlphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(group >> bits & 0xff);
        }
    }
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
         Bytes({0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f,
                0x3c}),
         Bytes({0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17,
                0x2a})},
        {"written with OpenSSL", "Dw4NDAsKCQgHBgUEAwIBAF6t8xuo1GX4mTSTwLfILgAuurjV5raKLyai42t2kXNU", kKey,
         kPassword},
        {"written with CNG", "VT56c/oIfuWhX2YUfrpi9P03XZ7VI3mWEPa5mffHwD0yTEuFaUu868erp6WfOmrI", kKey,
         kPassword},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_TRUE(AesDecode(c.encoded, out, c.key)) << c.what;
        EXPECT_EQ(out, c.plain) << c.what;
        // With a wrong key the last block may by chance end in valid padding, so a decode that
        // succeeds is allowed here as long as it does not yield the plain text.
        EXPECT_FALSE(AesDecode(c.encoded, out, kOtherKey) && out == c.plain) << c.what;
    }
}

TEST(AesTest, EncodingRoundTripsAndRefusesWrongInput) {
    std::string a = Encoded("same");
    std::string b = Encoded("same");
    EXPECT_NE(a, b) << "a fresh IV each time";
    // The lengths matter: an empty text and one of exactly 16 bytes each need a whole block of
    // padding, the others only part of one.
    for (const std::string& plain :
         {std::string(), std::string("same"), std::string(16, 'x'), std::string(kPassword)}) {
        std::string out;
        ASSERT_TRUE(AesDecode(Encoded(plain), out, kKey));
        EXPECT_EQ(out, plain);
    }
    std::string out = "left over";
    EXPECT_FALSE(AesDecode(a, out, kOtherKey) && out == "same");
    EXPECT_FALSE(AesDecode(a, out, "short"));
    EXPECT_TRUE(out.empty());
    // The text "same" encodes to 32 bytes, 44 characters. Without the last four, 30 bytes remain,
    // which is no whole number of blocks.
    std::string truncated = a.substr(0, a.size() - 4);
    std::string misplacedPad = a;
    misplacedPad[4] = '=';
    // "QUJD" is valid Base64 but only three bytes, and the row of A's decodes to 16 bytes, an IV
    // with no block after it. The others break the Base64 form itself.
    for (const std::string& bad : {std::string(), std::string("not base64!"), truncated, std::string("QUJD"),
                                   std::string("AAAAAAAAAAAAAAAAAAAAAA=="), misplacedPad, a + "===="}) {
        EXPECT_FALSE(AesDecode(bad, out, kKey)) << bad;
        EXPECT_TRUE(out.empty());
    }
    EXPECT_FALSE(AesEncode("x", out, "short"));
}

// A last block whose padding does not check is a wrong key or a damaged text on
// every build, never a shorter text: a text encoded as IV, C1 and the padding
// block, cut after C1, ends in the plain block itself.
TEST(AesTest, OnlyWholePaddingIsRemoved) {
    // The last byte n must lie between 1 and 16, and the last n bytes must all equal n. "\x01\x02"
    // fails since the byte before the 2 is not 2, and 0x00 and 0x11 lie outside the range. Sixteen
    // bytes of 0x10 are all padding and leave an empty text.
    struct Case {
        std::string lastBlock;
        bool decodes;
        std::string plain;
    } cases[] = {
        {std::string(15, 'a') + "\x10", false, ""},
        {std::string(14, 'a') + "\x01\x02", false, ""},
        {std::string(15, 'a') + std::string(1, '\0'), false, ""},
        {std::string(15, 'a') + "\x11", false, ""},
        {std::string(14, 'a') + "\x02\x02", true, std::string(14, 'a')},
        {std::string(15, 'a') + "\x01", true, std::string(15, 'a')},
        {std::string(16, '\x10'), true, ""},
    };
    for (const Case& c : cases) {
        std::string whole = FromBase64(Encoded(c.lastBlock));
        // IV, one block for the 16 given bytes and one block of padding make 48 bytes; keeping 32
        // drops just that padding block.
        ASSERT_EQ(whole.size(), 48u);
        std::string cut = ToBase64(whole.substr(0, 32));
        std::string out = "left over";
        EXPECT_EQ(AesDecode(cut, out, kKey), c.decodes) << c.lastBlock;
        EXPECT_EQ(out, c.plain) << c.lastBlock;
    }
}

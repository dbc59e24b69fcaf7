/*
 * Checks the text helpers: conversion between UTF-8 and wide text, printf-like formatting, masking
 * of secrets and reading of integers. Most tests run a table of inputs with exact expected
 * results. The conversions are tested on wchar_t and also on explicit 2-byte and 4-byte units, so
 * one machine covers both widths of wchar_t. Decoding bad UTF-8 fails with an empty result, while
 * encoding bad units puts a replacement character in their place.
 */
#include <gtest/gtest.h>

#include <cstdarg>

#include "platform/base/Text.h"

TEST(Text, Utf8RoundTripKeepsEveryPlane) {
    std::wstring text = L"纳税人 abc \U0001F600 é";
    std::string bytes = Text::ToUtf8(text);
    // The text covers the four UTF-8 lengths: three bytes for each Chinese character, one for
    // ASCII, four for the emoji and two for the accented letter.
    EXPECT_EQ(bytes, "\xE7\xBA\xB3\xE7\xA8\x8E\xE4\xBA\xBA abc \xF0\x9F\x98\x80 \xC3\xA9");
    std::wstring back;
    ASSERT_TRUE(Text::Utf8ToWide(bytes, back));
    EXPECT_EQ(back, text);
}

TEST(Text, InvalidUtf8IsAFailureNotACrash) {
    // In order: a byte that never occurs in UTF-8, a two-byte sequence cut short, an overlong "/",
    // an encoded surrogate, a value above U+10FFFF, and valid text that ends inside a character.
    const char* cases[] = {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "ok\xE7\xBA"};
    for (const char* bytes : cases) {
        // Filled beforehand so that the test sees a failed conversion clear its output rather than
        // leave the old text.
        std::wstring out = L"stale";
        EXPECT_FALSE(Text::Utf8ToWide(bytes, out)) << bytes;
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(Text::FromUtf8(bytes).empty());
    }
}

TEST(Text, FormatHasTheWindowsMeaningOfEachConversion) {
    // On Windows %s in a wide format takes wide text, while standard C takes it as narrow. %ld is
    // a 32-bit value there but 64 bits on many POSIX systems, hence the int32_t arguments.
    struct Case {
        std::wstring got, want;
    } cases[] = {
        {Text::Format(L"%s", L"文本"), L"文本"},
        {Text::Format(L"name=%s,id=%d", L"a", 42), L"name=a,id=42"},
        {Text::Format(L"%ld", static_cast<int32_t>(-7)), L"-7"},
        {Text::Format(L"%s.xml", L"表单"), L"表单.xml"},
        {Text::Format(L"%d%%", 50), L"50%"},
        {Text::Format(L"[%5d|%-3s]", 7, L"x"), L"[    7|x  ]"},
        {Text::Format(L"%ls", L"wide"), L"wide"},
        {Text::Format(L"%s %ld %s", L"a", static_cast<int32_t>(2147483647), L"b"), L"a 2147483647 b"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Text, FormatGrowsForLongText) {
    std::wstring big(100000, L'x');
    EXPECT_EQ(Text::Format(L"<%s>", big.c_str()), L"<" + big + L">");
}

TEST(Text, CappedFormatCutsLongValuesOnlyAndKeepsEveryConversion) {
    // FormatCappedV takes a va_list, so a variadic lambda is needed to build one. The cap is 8
    // characters for every case.
    auto capped = [](const wchar_t* format, ...) {
        va_list args;
        va_start(args, format);
        std::wstring out = Text::FormatCappedV(format, args, 8);
        va_end(args);
        return out;
    };
    // Of 100000 characters 8 are kept, which leaves 99992 to report. A value of exactly 8
    // characters stays whole, and the cap counts characters rather than bytes: ten Chinese
    // characters give eight and "2 more".
    const std::wstring big(100000, L'x');
    struct Case {
        std::wstring got, want;
    } cases[] = {
        {capped(L"v=%s;", big.c_str()), L"v=xxxxxxxx...(99992 more characters);"},
        {capped(L"%s|%s", L"short", L"12345678"), L"short|12345678"},
        {capped(L"name=%s,id=%d,%ld%%", L"a", 42, static_cast<int32_t>(-7)), L"name=a,id=42,-7%"},
        {capped(L"[%5d|%-3s|%ls]", 7, L"x", L"wide"), L"[    7|x  |wide]"},
        {capped(L"%s", static_cast<const wchar_t*>(nullptr)), L"(null)"},
        {capped(L"%s", L"表单表单表单表单表单"), L"表单表单表单表单...(2 more characters)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Text, MaskingCoversEveryOccurrenceInLinearTime) {
    // The mask is as long as what it covers. In "abababa" the secret "aba" occurs at 0, 2 and 4,
    // and together these cover all seven characters. Replacing one match and going on behind it
    // would leave "b" and a part of the last match in sight. An empty secret masks nothing.
    struct Case {
        std::wstring text, secret, want;
    } cases[] = {
        {L"token=abc;x=abc", L"abc", L"token=***;x=***"},
        {L"aaaa", L"aa", L"****"},              // overlapping occurrences
        {L"abababa", L"aba", L"*******"},
        {L"abcabd", L"abd", L"abc***"},         // a false start is no occurrence
        {L"short", L"a much longer secret", L"short"},
        {L"kept", L"", L"kept"},
    };
    for (Case& c : cases) {
        Text::MaskAll(c.text, c.secret);
        EXPECT_EQ(c.text, c.want);
    }
    // The shape that made the old search quadratic: a long run of near-misses.
    std::wstring text(2000000, L'a');
    // Comparing afresh at each start would take about 200000 steps at 1.8 million places, some 360
    // billion in all, so such a search would show as a hanging test.
    const std::wstring secret = std::wstring(200000, L'a') + L"b";
    Text::MaskAll(text, secret);
    EXPECT_EQ(text.find(L'*'), std::wstring::npos);
    text += L"b";
    Text::MaskAll(text, secret);
    // With the "b" added, the secret fits once, at the very end. Its 200001 characters must be
    // masked, and the "a" just before them must stay.
    EXPECT_EQ(text.find(L'a', text.size() - secret.size()), std::wstring::npos);
    EXPECT_EQ(text[text.size() - secret.size() - 1], L'a');
}

// ToInt is lenient: it skips leading blanks, stops at the first character that is no digit and
// gives 0 when there is no number. ParseInt accepts surrounding blanks but refuses trailing
// letters, a lone sign, empty text and values beyond 32 bits.
TEST(Text, IntegerReading) {
    EXPECT_EQ(Text::ToInt(L"  42abc"), 42);
    EXPECT_EQ(Text::ToInt(L"abc"), 0);
    EXPECT_EQ(Text::ToInt(L"-12"), -12);
    int32_t v = 0;
    EXPECT_TRUE(Text::ParseInt(L" 30000 ", v));
    EXPECT_EQ(v, 30000);
    for (const wchar_t* bad : {L"", L"12x", L"x", L"99999999999", L"-"})
        EXPECT_FALSE(Text::ParseInt(bad, v)) << bad;
}

// Texts that differ only in invalid code units must not become the same bytes.
TEST(Text, InvalidWideTextIsRefusedOrReplacedNeverDropped) {
    const std::wstring lone = std::wstring(L"a") + static_cast<wchar_t>(0xD800) + L"z";
    const std::wstring low = std::wstring(L"a") + static_cast<wchar_t>(0xDFFF) + L"z";
    // Beyond U+10FFFF with a 4-byte wchar_t; a 2-byte one has another lone low surrogate instead.
    const std::wstring huge =
        std::wstring(L"a") + static_cast<wchar_t>(sizeof(wchar_t) == 4 ? 0x110000 : 0xDC00) + L"z";
    for (const std::wstring& bad : {lone, low, huge}) {
        EXPECT_FALSE(Text::IsValidWide(bad));
        // EF BF BD is U+FFFD, the replacement character. Dropping the bad unit instead would give
        // "az", the same bytes as a different text.
        EXPECT_EQ(Text::ToUtf8(bad), "a\xEF\xBF\xBDz");
        EXPECT_NE(Text::ToUtf8(bad), Text::ToUtf8(L"az"));
    }
    // U+FFFD is valid when it is in the input itself. With a 2-byte wchar_t the last value is cut
    // to 0xFFFF, which is valid too.
    for (const std::wstring& good :
         {std::wstring(), std::wstring(L"az"), std::wstring(L"纳税人 \U0001F600"),
          std::wstring(1, static_cast<wchar_t>(0xFFFD)), std::wstring(1, static_cast<wchar_t>(0x10FFFF))})
        EXPECT_TRUE(Text::IsValidWide(good));
}

// The conversions as a Windows build runs them, on 2-byte code units.
TEST(Text, TwoByteUnitsCarryUpperPlanesAsSurrogatePairs) {
    // Worked for U+1F600: less 0x10000 it is 0xF600, whose upper ten bits 0x3D give 0xD83D and
    // whose lower ten bits 0x200 give 0xDE00. U+FFFF is the last value in a single unit and
    // U+10000 the first that needs a pair.
    struct Case {
        std::string bytes;
        std::u16string units;
    } cases[] = {
        {"", u""},
        {"a\xC3\xA9", {u'a', 0x00E9}},
        {"\xE7\xBA\xB3", {0x7EB3}},
        {"\xEF\xBF\xBF", {0xFFFF}},
        {"\xF0\x90\x80\x80", {0xD800, 0xDC00}},
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
        {"x\xF4\x8F\xBF\xBFy", {u'x', 0xDBFF, 0xDFFF, u'y'}},
    };
    for (const Case& c : cases) {
        std::u16string units = u"stale";
        ASSERT_TRUE(Text::Utf8ToUnits(c.bytes, units)) << c.bytes;
        EXPECT_EQ(units, c.units) << c.bytes;
        EXPECT_TRUE(Text::IsValidUnits(c.units)) << c.bytes;
        EXPECT_EQ(Text::UnitsToUtf8(c.units), c.bytes);
    }
    std::u16string units = u"stale";
    EXPECT_FALSE(Text::Utf8ToUnits(std::string("\xED\xA0\xBD\xED\xB8\x80"), units));  // a pair spelt in UTF-8
    EXPECT_TRUE(units.empty());
}

TEST(Text, TwoByteUnitsWithBrokenPairsAreRefusedOrReplaced) {
    // Each broken unit becomes one replacement character and the reading goes on at the next unit,
    // so a valid pair right behind a lone high unit is still recognised.
    struct Case {
        std::u16string units;
        std::string bytes;
    } cases[] = {
        {{u'a', 0xD83D}, "a\xEF\xBF\xBD"},                           // high unit at the end
        {{0xD83D, u'z'}, "\xEF\xBF\xBDz"},                           // high unit before a plain one
        {{0xDE00, u'z'}, "\xEF\xBF\xBDz"},                           // low unit alone
        {{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},              // pair in the wrong order
        {{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // a pair after a lone high unit
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Text::IsValidUnits(c.units));
        EXPECT_EQ(Text::UnitsToUtf8(c.units), c.bytes);
    }
}

// Four-byte units never pair: a surrogate value is invalid on its own.
TEST(Text, FourByteUnitsHoldOneCodePointEach) {
    std::u32string units;
    ASSERT_TRUE(Text::Utf8ToUnits(std::string("\xF0\x9F\x98\x80"), units));
    EXPECT_EQ(units, std::u32string(1, 0x1F600));
    const std::u32string pair{0xD83D, 0xDE00};
    EXPECT_FALSE(Text::IsValidUnits(pair));
    EXPECT_EQ(Text::UnitsToUtf8(pair), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

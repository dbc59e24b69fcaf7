/*
 * Checks the two string classes and the pointer array on null input, copying, sharing and
 * out-of-range access.
 */
#include <gtest/gtest.h>

#include "skiffline/TString.h"

TEST(CTString, NullIsEmptyAndCopiesAreIndependent) {
    BaseLib::CTString s(static_cast<const wchar_t*>(nullptr));
    EXPECT_STREQ(s.GetData(), L"");
    s = L"ab";
    BaseLib::CTString copy(s);
    s.Append(L"c");
    // Appending null must change nothing, as the comparison with "abc" shows.
    s.Append(nullptr);
    EXPECT_STREQ(s, L"abc");
    EXPECT_STREQ(copy, L"ab");
    s.Empty();
    EXPECT_TRUE(s.IsEmpty());
}

TEST(CStringT, SharesUntilChanged) {
    CStringT a(L"token");
    CStringT b(a);
    EXPECT_EQ(a.GetString(), b.GetString());  // one buffer
    b.Append(L"2");
    EXPECT_STREQ(a, L"token");
    EXPECT_STREQ(b, L"token2");
    a.Empty();
    EXPECT_STREQ(a.GetString(), L"");
    EXPECT_STREQ(b, L"token2");
}

TEST(CStdPtrArray, AddGetRemoveEmpty) {
    int x = 1, y = 2, z = 3;
    BaseLib::CStdPtrArray array(2);
    EXPECT_TRUE(array.Add(&x));
    EXPECT_TRUE(array.Add(&y));
    // The third Add goes past the 2 given to the constructor and must still succeed.
    EXPECT_TRUE(array.Add(&z));
    EXPECT_EQ(array.GetSize(), 3);
    EXPECT_EQ(array.GetAt(3), nullptr);
    EXPECT_EQ(array.GetAt(-1), nullptr);
    // Removing index 1 closes the gap, so &z moves down from index 2.
    EXPECT_TRUE(array.Remove(1));
    EXPECT_EQ(array.GetAt(1), &z);
    EXPECT_FALSE(array.Remove(5));
    array.Empty();
    EXPECT_EQ(array.GetSize(), 0);
    EXPECT_EQ(x + y + z, 6);  // pointed-to values untouched
}

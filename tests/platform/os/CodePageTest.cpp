// A run for an ANSI code page (SKIFFLINE_TEST_CODE_PAGE) fails here when the
// process got another one, so a pass meant for a Chinese Windows cannot
// quietly run under a Western code page; and its temporary folders carry a
// name outside every code page.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TestSupport.h"

TEST(CodePage, TheRunHasTheCodePageAndTheFolderNamesItAskedFor) {
    std::string expected;
    if (!testing_support::GetEnvVar("SKIFFLINE_TEST_CODE_PAGE", expected) || expected.empty())
        GTEST_SKIP() << "not a run for a code page (SKIFFLINE_TEST_CODE_PAGE)";
    EXPECT_EQ(testing_support::AnsiCodePage(), std::strtoul(expected.c_str(), nullptr, 10));
    testing_support::TempDir dir;
    EXPECT_NE(dir.path().find(std::string("/") + testing_support::kForeignFolderName + "-cp" + expected + "/"),
              std::string::npos)
        << dir.path();
    EXPECT_TRUE(testing_support::Exists(dir.path()));
}

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/os/FileSystem.h"
#include "platform/os/OutputFile.h"
#include "platform/base/Text.h"

using testing_support::TempDir;

// Folders past 260 characters (the plain Win32 calls refuse them) work through
// every file operation of the platform layer, and are removed whole.
TEST(LongPath, FoldersAndFilesBeyondTheShortPathLimit) {
    TempDir dir;
    std::wstring deep = dir.wpath() + L"long";
    // Six names of 50 letters, from a's to f's, make 300 characters before the separators and the
    // temporary folder's own path are added, while each single name stays short.
    for (int level = 0; level < 6; ++level)
        deep += FileSys::kSeparator + std::wstring(50, static_cast<wchar_t>(L'a' + level));
    deep += FileSys::kSeparator;
    ASSERT_GT(deep.size(), 300u);
    ASSERT_TRUE(FileSys::CreateDirs(deep));
    EXPECT_TRUE(FileSys::IsDirectory(deep));

    const std::wstring file = deep + L"\u62a5\u8868-report.xml";
    ASSERT_TRUE(FileSys::WriteFileAtomic(file, "<cellformData/>"));
    std::string bytes;
    ASSERT_TRUE(FileSys::ReadFile(file, bytes));
    EXPECT_EQ(bytes, "<cellformData/>");
    EXPECT_EQ(FileSys::FileSize(file), 15);
    FileSys::FileStat stat;
    EXPECT_TRUE(FileSys::StatPath(file, stat));

    FileSys::COutputFile out;
    ASSERT_TRUE(out.Open(deep + L"fresh.bin", FileSys::COutputFile::Mode::Exclusive));
    ASSERT_TRUE(out.Write("xyz", 3));
    ASSERT_TRUE(out.Close());
    ASSERT_TRUE(FileSys::MoveTo(deep + L"fresh.bin", deep + L"moved.bin"));
    EXPECT_EQ(FileSys::FileSize(deep + L"moved.bin"), 3);
    EXPECT_TRUE(FileSys::CopyFileTo(file, deep + L"copy.xml"));
    EXPECT_TRUE(FileSys::DeleteFileAt(deep + L"copy.xml"));
    EXPECT_FALSE(FileSys::IsPathFind(deep + L"copy.xml"));

    // The report and moved.bin are still inside, so this removes a tree that is not empty, from
    // its short top folder down.
    ASSERT_TRUE(FileSys::RemoveTree(dir.wpath() + L"long"));
    EXPECT_FALSE(FileSys::IsPathFind(dir.wpath() + L"long"));
}

// Windows keeps a name ending in a space or a dot (written by another
// program) only in the "\\?\" form; the plain calls would look for the name
// without it. Every absolute path reaches it as it is, however short, so a
// folder holding such names is removed whole.
TEST(LongPath, ShortPathsReachNamesEndingInASpaceOrADot) {
    TempDir dir;
    const std::wstring folder = dir.wpath() + L"staging";
    ASSERT_TRUE(FileSys::CreateDir(folder));
    for (const wchar_t* name : {L"entry ", L"entry."}) {
        std::wstring made = FileSys::PlatformPath(folder + L"/" + name);
        if (testing_support::OnWindows()) made = L"\\\\?\\" + made;
        FileSys::COutputFile out;
        ASSERT_TRUE(out.Open(made, FileSys::COutputFile::Mode::Exclusive)) << Text::ToUtf8(made);
        ASSERT_TRUE(out.Write("x", 1));
        ASSERT_TRUE(out.Close());
        const std::wstring path = folder + FileSys::kSeparator + name;
        EXPECT_TRUE(FileSys::IsPathFind(path)) << Text::ToUtf8(path);
        EXPECT_EQ(FileSys::FileSize(path), 1) << Text::ToUtf8(path);
    }
    std::vector<std::wstring> names;
    ASSERT_TRUE(FileSys::ListFolder(folder, names));
    EXPECT_EQ(names.size(), 2u);
    EXPECT_TRUE(FileSys::RemoveTree(folder));
    EXPECT_FALSE(FileSys::IsPathFind(folder));
}

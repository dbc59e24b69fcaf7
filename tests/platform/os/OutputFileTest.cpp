/*
 * Checks on real files how output files are opened, what path queries and moves report, and how
 * values kept per thread are cleaned up. The file tests each work in a temporary folder of their
 * own and read the bytes back by path after Close, so they judge what reached the disk. Paths
 * change between UTF-8 and wide text on the way, because helpers such as SetMode take the one and
 * FileSys the other.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <thread>

#include "TestSupport.h"
#include "platform/os/FileSystem.h"
#include "platform/os/OutputFile.h"
#include "platform/base/Text.h"
#include "platform/os/ThreadKey.h"

using FileSys::COutputFile;
using testing_support::TempDir;

namespace {

// The result of ReadFile is dropped: a failed read shows up as a mismatch with the text the caller
// expects.
std::string Read(const std::wstring& path) {
    std::string bytes;
    FileSys::ReadFile(path, bytes);
    return bytes;
}

}  // namespace

TEST(OutputFile, ExclusiveRefusesAnExistingNameReplaceTruncatesItPrivately) {
    TempDir dir;
    std::wstring path = Text::FromUtf8(dir.Write("f.txt", "old contents"));
    // Starting from 0644 gives the 0600 check at the end its meaning: Replace has to tighten the
    // mode of a file that already exists.
    if (testing_support::HasModeBits()) {
        ASSERT_TRUE(testing_support::SetMode(Text::ToUtf8(path), 0644));
    }
    COutputFile exclusive;
    EXPECT_FALSE(exclusive.Open(path, COutputFile::Mode::Exclusive));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(Read(path), "old contents");

    COutputFile replace;
    ASSERT_TRUE(replace.Open(path, COutputFile::Mode::Replace));
    ASSERT_TRUE(replace.Write("new", 3));
    ASSERT_TRUE(replace.Close());
    EXPECT_EQ(Read(path), "new");
    EXPECT_MODE(Text::ToUtf8(path), 0600);
}

// A link planted at the name must not send the bytes elsewhere.
TEST(OutputFile, ReplaceDoesNotFollowALink) {
    TempDir dir;
    std::string outside = dir.Write("outside.txt", "keep");
    std::wstring link = dir.wpath() + L"link.txt";
    if (!testing_support::MakeSymlink(outside, Text::ToUtf8(link)))
        GTEST_SKIP() << "no symbolic link can be made here (Windows needs a privilege for one)";
    COutputFile file;
    if (file.Open(link, COutputFile::Mode::Replace)) {
        // Windows opens the link itself (the reparse point), never what it points to.
        EXPECT_TRUE(testing_support::OnWindows()) << "a link at the name is refused";
        ASSERT_TRUE(file.Write("new", 3));
        ASSERT_TRUE(file.Close());
    }
    // This holds for both outcomes above, a refused open and a replaced link: the target keeps its
    // bytes.
    EXPECT_EQ(Read(Text::FromUtf8(outside)), "keep");
}

TEST(OutputFile, UniqueNamesAreFreshPrivateAndKeepTheirPrefix) {
    TempDir dir;
    std::wstring prefix = dir.wpath() + L".表单.part-";
    std::set<std::wstring> names;
    for (int i = 0; i < 20; ++i) {
        COutputFile file;
        ASSERT_TRUE(file.OpenUnique(prefix));
        // The unique part is exactly six characters after the prefix.
        EXPECT_EQ(file.Path().size(), prefix.size() + 6);
        EXPECT_EQ(file.Path().compare(0, prefix.size(), prefix), 0);
        ASSERT_TRUE(file.Write("x", 1));
        ASSERT_TRUE(file.Close());
        EXPECT_EQ(Read(file.Path()), "x");
        EXPECT_MODE(Text::ToUtf8(file.Path()), 0600);
        names.insert(file.Path());
    }
    // The set drops duplicates, so a size of 20 proves that no name came twice while the earlier
    // files were still in place.
    EXPECT_EQ(names.size(), 20u);
    COutputFile missing;
    EXPECT_FALSE(missing.OpenUnique(dir.wpath() + L"no/such/folder/p-"));
}

TEST(FileSys, StatNamesTheFileItselfAndAMoveReplacesIt) {
    TempDir dir;
    std::wstring path = Text::FromUtf8(dir.Write("db", "12345"));
    std::wstring other = Text::FromUtf8(dir.Write("db.new", "abc"));
    FileSys::FileStat before, after, folder;
    ASSERT_TRUE(FileSys::StatPath(path, before));
    EXPECT_TRUE(before.regular);
    EXPECT_FALSE(before.directory);
    EXPECT_EQ(before.size, 5);
    // The product is 1.5e18, which needs the 64-bit operand; a time given in seconds or
    // milliseconds would be far below it.
    EXPECT_GT(before.modifiedNs, int64_t{1500000000} * 1000000000);
    ASSERT_TRUE(FileSys::MoveTo(other, path));
    EXPECT_EQ(Read(path), "abc");
    EXPECT_FALSE(FileSys::IsPathFind(other));
    ASSERT_TRUE(FileSys::StatPath(path, after));
    // Both files existed at the same moment, so their ids differ, and after the move the path
    // carries the id of the file moved in.
    EXPECT_NE(before.fileId, after.fileId);
    EXPECT_EQ(after.size, 3);
    ASSERT_TRUE(FileSys::StatPath(dir.wpath(), folder));
    EXPECT_TRUE(folder.directory);
    EXPECT_FALSE(folder.regular);
    EXPECT_FALSE(FileSys::StatPath(dir.wpath() + L"missing", folder));
    // errno has to be read straight after the failed call, before another call can change it.
    EXPECT_EQ(errno, ENOENT);
}

TEST(FileSys, TemporaryFoldersArePrivateAndDistinct) {
    TempDir dir;
    std::wstring a = FileSys::MakeTempDir(dir.wpath() + L".unzip-");
    std::wstring b = FileSys::MakeTempDir(dir.wpath() + L".unzip-");
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_TRUE(FileSys::IsDirectory(a));
    EXPECT_MODE(Text::ToUtf8(a), 0700);
    EXPECT_TRUE(FileSys::MakeTempDir(dir.wpath() + L"no/such/").empty());
    EXPECT_GT(FileSys::FreeSpace(dir.wpath()), 0);
    EXPECT_EQ(FileSys::FreeSpace(dir.wpath() + L"missing/"), -1);
}

namespace {
std::atomic<int> g_exited{0};
// Takes ownership of the value, so whatever is left in a key at thread exit must be an int from
// new.
void CountExit(void* value) {
    g_exited += *static_cast<int*>(value);
    delete static_cast<int*>(value);
}
}  // namespace

TEST(ThreadKey, EachThreadsValueIsItsOwnAndMetAtExit) {
    g_exited = 0;
    ThreadLib::CThreadKey key(&CountExit);
    ASSERT_TRUE(key.Ready());
    EXPECT_EQ(key.Get(), nullptr);
    int mine = 0;
    ASSERT_TRUE(key.Set(&mine));
    std::thread worker([&] {
        EXPECT_EQ(key.Get(), nullptr);
        EXPECT_TRUE(key.Set(new int(5)));
    });
    // The count is read only after the join, when the worker has ended and its 5 has been added.
    worker.join();
    EXPECT_EQ(g_exited.load(), 5);
    EXPECT_EQ(key.Get(), &mine);
    // The main thread's value points to a stack variable, which CountExit must never delete, so it
    // is taken out before the key goes.
    key.Set(nullptr);
}

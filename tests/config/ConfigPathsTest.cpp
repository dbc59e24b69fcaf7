
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "ConfigTestFixture.h"

using testing_support::Exists;
using testing_support::LogCapture;
using testing_support::Native;
using testing_support::ReadAll;

namespace {

const std::time_t kMidMarch2024 = 1710504000;  // 2024-03-15 12:00 UTC: March in every time zone

}  // namespace

// A relative data path is resolved once, against the working folder of the
// pull that gave it: the same text after the working folder moved keeps its
// folder, so the user keeps one database.
TEST_F(ConfigTest, ARelativeDataPathIsResolvedOnceAgainstTheWorkingFolder) {
    testing_support::TempDir first, second;
    const std::filesystem::path was = std::filesystem::current_path();
    struct Case {
        testing_support::TempDir* workingFolder;
        std::wstring given;
        std::wstring expected;
        bool logged;
    } cases[] = {
        {&first, L"rel/box", Native(first.wpath() + L"rel/box/"), true},
        {&second, L"rel/box", Native(first.wpath() + L"rel/box/"), false},
        {&second, L"rel/box/", Native(first.wpath() + L"rel/box/"), false},
        {&second, L"other", Native(second.wpath() + L"other/"), true},
        {&second, L"", L"", false},
        {&second, L"rel/box", Native(second.wpath() + L"rel/box/"), true},
        {&first, first.wpath(), Native(first.wpath()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Text::ToUtf8(c.given));
        std::filesystem::current_path(std::filesystem::u8path(c.workingFolder->path()));
        LogCapture log;
        config->SetDataPath(c.given);
        EXPECT_EQ(config->GetDataPath(), c.expected);
        std::vector<std::wstring> lines = log.MessagesOf(L"CConfigData::SetDataPath");
        const bool logged = std::any_of(lines.begin(), lines.end(), [&](const std::wstring& line) {
            return line.rfind(L"relative data root ", 0) == 0 &&
                   line.size() >= c.expected.size() + 1 &&
                   line.compare(line.size() - c.expected.size() - 1, std::wstring::npos,
                                L" " + c.expected) == 0;
        });
        EXPECT_EQ(logged, c.logged);
    }
    std::filesystem::current_path(was);
}

TEST_F(ConfigTest, DataRootFollowsAnExistingDataPathAndFallsBackOtherwise) {
    testing_support::TempDir box;
    // SetDataPath has to add the final separator itself, because GetDataPath is compared with the
    // form that has one.
    std::string bare = box.path().substr(0, box.path().size() - 1);  // without the final "/"
    config->SetDataPath(W(bare));
    EXPECT_EQ(config->GetDataPath(), Native(box.wpath()));
    EXPECT_EQ(config->GetDataRootPath(), Native(box.wpath() + L"Postroom/data/"));
    EXPECT_TRUE(Exists(box.path() + "Postroom/data"));
    EXPECT_MODE(box.path() + "Postroom/data", 0700);

    // A host folder that does not exist moves the data root back below the system root, but the
    // setting itself is kept, with its separator added.
    config->SetDataPath(L"/nonexistent/skiffline/box");
    EXPECT_EQ(config->GetDataRootPath(), Native(fixture.RootDir() + L"quarvel/Postroom/data/"));
    EXPECT_EQ(config->GetDataPath(), Native(L"/nonexistent/skiffline/box/"));  // kept for later calls
    EXPECT_MODE(RootPath("quarvel"), 0700);

    // Clearing the path must give an empty string, not a lone separator.
    config->SetDataPath(L"");
    EXPECT_EQ(config->GetDataPath(), L"");
    EXPECT_EQ(config->GetCommonPath(), Native(fixture.RootDir() + L"quarvel/common/"));
}

TEST_F(ConfigTest, UserFolderRefusesEmptyAndPathLikeAccounts) {
    LogCapture log;
    EXPECT_EQ(config->GetUserDataPath(L""), L"");
    EXPECT_EQ(log.MessagesOf(L"CConfigData::GetUserDataPath"),
              std::vector<std::wstring>{L"用户信息为空，无法获取到目录"});
    // Both separators are refused on every platform, even where a backslash could be part of a
    // file name.
    for (const wchar_t* account : {L"..", L".", L"../outside", L"a/b", L"a\\b"})
        EXPECT_EQ(config->GetUserDataPath(account), L"") << account;
    EXPECT_FALSE(Exists(RootPath("quarvel"))) << "nothing is created for a refused account";
    // This is where "../outside" would land if it were joined to the data root
    // quarvel/Postroom/data.
    EXPECT_FALSE(Exists(RootPath("quarvel/Postroom/outside")));

    EXPECT_EQ(config->GetUserDataPath(L"alice"), Native(fixture.RootDir() + L"quarvel/Postroom/data/alice/"));
    EXPECT_MODE(RootPath("quarvel/Postroom/data/alice"), 0700);
}

TEST_F(ConfigTest, DatedActivityFoldersAreCreatedLevelByLevel) {
    Clock::SetFixed(kMidMarch2024);
    EXPECT_EQ(config->GetMonthText(), L"202403");
    std::wstring user = fixture.RootDir() + L"quarvel/Postroom/data/alice/";
    // The getters run while this table is being filled, so the folders should already exist when
    // the loop looks for them. The activity number is used as plain text: -1 and 2147483647 become
    // folder names like any other.
    struct Case {
        std::wstring path;
        std::wstring expected;
    } cases[] = {
        {config->GetDownloadPath(L"alice", 42), Native(user + L"download/202403/42/")},
        {config->GetDownloadPath(L"alice", -1), Native(user + L"download/202403/-1/")},
        {config->GetFormPath(L"alice", 2147483647), Native(user + L"form/202403/2147483647/")},
        {config->GetSpecifiedPath(L"alice", 7, L"extra"), Native(user + L"extra/202403/7/")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.path, c.expected);
        EXPECT_TRUE(FileSys::IsDirectory(c.expected)) << Text::ToUtf8(c.expected);
    }
    // 31 days after 15 March is 15 April, so only the month level changes, from 202403 to 202404.
    Clock::SetFixed(kMidMarch2024 + 31 * 86400);  // a month later: a new month folder
    EXPECT_EQ(config->GetDownloadPath(L"alice", 42), Native(user + L"download/202404/42/"));
}

TEST_F(ConfigTest, DatedFolderFailsWhenALevelCannotBeMade) {
    Clock::SetFixed(kMidMarch2024);
    // A plain file named "download" blocks the first level below the user folder. The getter must
    // then return an empty string, not a path that cannot be used.
    RootFile("quarvel/Postroom/data/bob/download", "a file where the folder should be");
    LogCapture log;
    EXPECT_EQ(config->GetDownloadPath(L"bob", 1), L"");
    std::wstring failed = Native(fixture.RootDir() + L"quarvel/Postroom/data/bob/download/");
    // The two expected messages differ only in the comma before "path=", and both must appear for
    // the one failure.
    EXPECT_TRUE(log.Contains(L"创建目录失败,path=" + failed));
    EXPECT_TRUE(log.Contains(L"创建目录失败 path=" + failed));

    // An empty account gives no user folder, so the dated path stops there with its own message.
    EXPECT_EQ(config->GetDownloadPath(L"", 1), L"");
    EXPECT_TRUE(log.Contains(L"用户数据目录不存在"));
    EXPECT_FALSE(config->CreatePath(L""));
    EXPECT_TRUE(log.Contains(L"创建的目录为空"));
}

TEST_F(ConfigTest, DatabaseIsCopiedFromTheTemplateOnceAndNeverOverwritten) {
    std::string source = ModuleFile("data/content.db", "template bytes");
    LogCapture log;
    std::wstring db = config->GetDBName(L"carol");
    // Carol's folder is not made beforehand, so GetDBName has to create it before it can copy the
    // template.
    std::string target = Native(RootPath("quarvel/Postroom/data/carol/content.db"));
    EXPECT_EQ(db, W(target));
    EXPECT_EQ(ReadAll(target), "template bytes");
    EXPECT_MODE(target, 0600);
    EXPECT_EQ(
        log.MessagesOf(L"CConfigData::GetDBName"),
        std::vector<std::wstring>{L"拷贝成功，源文件=" + W(Native(source)) + L" 目的文件=" + W(target)});

    // Stands for data the user has saved since the first call. An existing database must win over
    // the template, or this content would be lost.
    fixture.root().Write("quarvel/Postroom/data/carol/content.db", "user data");
    EXPECT_EQ(config->GetDBName(L"carol"), db);
    EXPECT_EQ(ReadAll(target), "user data");
    EXPECT_EQ(log.MessagesOf(L"CConfigData::GetDBName").size(), 1u) << "no second copy";
}

TEST_F(ConfigTest, DatabasePathIsReturnedEvenWithoutTemplate) {
    // remove() reports a file that is not there by returning false, not by throwing, so this works
    // whether or not the module copy holds a template.
    std::filesystem::remove(std::filesystem::u8path(ModulePath("data/content.db")));
    LogCapture log;
    std::wstring db = config->GetDBName(L"dave");
    EXPECT_EQ(db, Native(fixture.RootDir() + L"quarvel/Postroom/data/dave/content.db"));
    // The path is still returned, but no empty database is created in its place and nothing is
    // logged. A caller cannot take a non-empty path as proof that the file exists.
    EXPECT_FALSE(FileSys::IsPathFind(db));
    EXPECT_TRUE(log.MessagesOf(L"CConfigData::GetDBName").empty());
    EXPECT_EQ(config->GetDBName(L""), L"");
}

TEST_F(ConfigTest, AFailedCopyIsLoggedWithTheSystemsReason) {
    std::string source = ModuleFile("data/content.db", "template bytes");
    // With a file in place of the user folder, the target's parent is not a directory and the copy
    // has to fail.
    RootFile("quarvel/Postroom/data/frank", "a file where the user folder should be");
    LogCapture log;
    std::wstring db = config->GetDBName(L"frank");
    // Unlike the dated folders, which return an empty string on failure, the database path comes
    // back even though the copy failed. The log is the place where the failure shows: first the
    // two paths, then the error number with its text.
    EXPECT_EQ(db, Native(fixture.RootDir() + L"quarvel/Postroom/data/frank/content.db"));
    EXPECT_EQ(
        log.MessagesOf(L"CConfigData::GetDBName"),
        (std::vector<std::wstring>{L"拷贝失败，源文件=" + W(Native(source)) + L" 目的文件=" + db,
                                   L"errno=" + std::to_wstring(testing_support::NotAFolderErrno()) + L" " +
                                       Text::FromUtf8(std::strerror(testing_support::NotAFolderErrno()))}));
}

TEST_F(ConfigTest, ConcurrentFirstCallsAllGetOneWholeDatabase) {
    std::string content(1 << 20, 'x');  // large enough that a torn copy would show
    ModuleFile("data/content.db", content);
    LogCapture log;
    std::vector<std::wstring> results(8);
    std::vector<std::thread> threads;
    // result is itself a reference to a vector element, so capturing it by reference gives each
    // thread its own slot. The vector is not resized meanwhile, and the slots are read after the
    // joins, so no lock is needed.
    for (auto& result : results) threads.emplace_back([&] { result = config->GetDBName(L"erin"); });
    for (auto& t : threads) t.join();
    std::string target = RootPath("quarvel/Postroom/data/erin/content.db");
    for (const auto& result : results) EXPECT_EQ(result, W(Native(target)));
    EXPECT_EQ(ReadAll(target), content);
    EXPECT_EQ(log.MessagesOf(L"CConfigData::GetDBName").size(), 1u) << "exactly one copy";
    // Counts what is in the user folder. The database should be the sole entry, so a leftover from
    // the copy would raise the count to 2.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::u8path(RootPath("quarvel/Postroom/data/erin")))) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1) << "no temporary file left behind";
}

TEST_F(ConfigTest, PathHelpersOnExistingFiles) {
    std::string file = RootFile("a/b.txt", "x");
    std::string dotted = RootFile("v1.2/readme", "x");
    std::wstring folder = fixture.RootDir() + L"a/";
    EXPECT_EQ(config->GetFileName(W(file)), L"b.txt");
    EXPECT_EQ(config->GetFileFolder(W(file)), folder);
    EXPECT_EQ(config->GetFileExt(W(file)), L"txt");
    EXPECT_EQ(config->GetFileExt(W(dotted)), L"") << "a dot in a folder name is no extension";
    // An empty path and a missing file both give empty results: these three helpers answer for
    // files that exist.
    for (const std::wstring& missing : {std::wstring(), folder + L"missing.txt"}) {
        EXPECT_EQ(config->GetFileName(missing), L"");
        EXPECT_EQ(config->GetFileFolder(missing), L"");
        EXPECT_EQ(config->GetFileExt(missing), L"");
    }
}

// A host's path is cut at either separator on Windows; on POSIX a backslash is part of the name.
TEST_F(ConfigTest, HostPathsAreCutAtEitherSeparatorOnWindows) {
    const bool windows = testing_support::OnWindows();
    RootFile("a/b.txt", "x");
    const std::wstring file = fixture.RootDir() + L"a\\b.txt";
    // On Windows the path already names the file written above. On POSIX it names a different
    // file, directly in the root, which has to be created first.
    if (!windows) RootFile("a\\b.txt", "x");
    EXPECT_EQ(config->GetFileName(file), windows ? L"b.txt" : L"a\\b.txt");
    // The folder part keeps the separator it was given, so on Windows it ends in a backslash even
    // though the root before it was written with "/".
    EXPECT_EQ(config->GetFileFolder(file), windows ? fixture.RootDir() + L"a\\" : fixture.RootDir());
    EXPECT_EQ(config->GetFileExt(file), L"txt");
}

// Every folder the configuration composes is in the platform's form and ends
// in its separator, though the fixture's system root and module folder, the
// host's data root and the sub-folder are all given with "/".
TEST_F(ConfigTest, ComposedFoldersUseOnlyThePlatformSeparator) {
    Clock::SetFixed(kMidMarch2024);
    const wchar_t other = FileSys::kSeparator == L'/' ? L'\\' : L'/';
    // The ASSERT returns from the lambda, not from the test. It guards the back() call below,
    // which needs a non-empty string, and the remaining folders are still checked.
    auto check = [&](const char* what, const std::wstring& folder) {
        ASSERT_FALSE(folder.empty()) << what;
        EXPECT_EQ(folder.find(other), std::wstring::npos) << what << ": " << Text::ToUtf8(folder);
        EXPECT_EQ(folder.back(), FileSys::kSeparator) << what << ": " << Text::ToUtf8(folder);
    };
    check("module", config->GetModulePath());
    check("common", config->GetCommonPath());
    check("data root", config->GetDataRootPath());
    check("user", config->GetUserDataPath(L"alice"));
    check("download", config->GetDownloadPath(L"alice", 1));
    check("form", config->GetFormPath(L"alice", 2));
    check("specified", config->GetSpecifiedPath(L"alice", 3, L"inbox/"));
    testing_support::TempDir box;
    // From here on the data root moves, so the same getters must also follow a host path given
    // with "/".
    config->SetDataPath(box.wpath());
    check("host's data path", config->GetDataPath());
    check("data root below the host's path", config->GetDataRootPath());
    check("user below the host's path", config->GetFormPath(L"alice", 4));
    EXPECT_EQ(config->GetFormPath(L"alice", 4), Native(box.wpath() + L"Postroom/data/alice/form/202403/4/"));
}

// GetNameExt works on the text alone, so URLs and names of files that do not exist are fine.
// Without a dot in the last segment it returns that whole segment: "readme" gives "readme" and
// "/a.b/noext" gives "noext", where GetFileExt would give an empty string.
TEST_F(ConfigTest, NameExtensionOfNamesAndUrls) {
    struct Case {
        const wchar_t* name;
        const wchar_t* ext;
    } cases[] = {
        {L"http://files.example/x/report.pdf", L"pdf"},
        {L"readme", L"readme"},
        {L"dir\\sub\\form.docx", L"docx"},
        {L"archive.tar.gz", L"gz"},
        {L"/a.b/noext", L"noext"},
        {L"", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(config->GetNameExt(c.name), c.ext) << c.name;
}

TEST_F(ConfigTest, ServerTimeAndDataPathReadsSeeWholeValues) {
    EXPECT_EQ(config->GetServerTime(), L"");
    // Rooted, so the data path is kept as given.
    const std::wstring a = FileSys::PlatformPath(L"/" + std::wstring(200, L'a')),
                       b = FileSys::PlatformPath(L"/" + std::wstring(300, L'b'));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            config->SetServerTime(i % 2 ? a : b);
            config->SetDataPath(i % 2 ? a : b);
        }
        stop = true;
    });
    bool whole = true;
    while (!stop) {
        std::wstring t = config->GetServerTime();
        std::wstring p = config->GetDataPath();
        whole = whole && (t.empty() || t == a || t == b) &&
                (p.empty() || p == a + FileSys::kSeparator || p == b + FileSys::kSeparator);
    }
    writer.join();
    EXPECT_TRUE(whole);
    config->SetServerTime(L"2024-03-01 08:05:09");
    EXPECT_EQ(config->GetServerTime(), L"2024-03-01 08:05:09");
}

/*
 * Pins down how the ini, XML, file system, Base64 and UUID helpers behave, on Windows and on POSIX
 * systems alike. Tests that touch files work in a temporary folder of their own. Where the
 * platforms differ, a table holds both answers or the expectation passes through a helper such as
 * Native or Slashed. Environment variables are changed through scoped objects, while the test that
 * changes the working folder puts it back itself. The test for links skips itself where the system
 * cannot make one.
 */
#include <gtest/gtest.h>

#include <cwctype>
#include <filesystem>

#include "TestSupport.h"
#include "platform/os/FileSystem.h"
#include "platform/base/IniFile.h"
#include "platform/base/Text.h"
#include "platform/base/Xml.h"

using testing_support::IsSymlink;
using testing_support::MakeSymlink;
using testing_support::Native;
using testing_support::ScopedEnv;
using testing_support::Slashed;
using testing_support::TempDir;

TEST(IniFile, ReadsValuesAndGivesDefaults) {
    TempDir dir;
    // The text starts with a UTF-8 byte order mark, has a comment before the first section, mixes
    // both kinds of line end and puts spaces around one "="; none of this may show in the values.
    std::string path = dir.Write(
        "a.ini", "\xEF\xBB\xBF; comment\n[Main]\r\nName = 文本\nCount=12\nBad=12x\nOn=1\nOff=false\n");
    CIniFile ini;
    ini.SetFilePath(Text::FromUtf8(path));
    EXPECT_EQ(ini.GetValue(L"Main", L"Name", L"d"), L"文本");
    // Section and key are found regardless of case. The type of the default chooses whether text,
    // a number or a truth value is read.
    EXPECT_EQ(ini.GetValue(L"main", L"count", 0), 12);
    // "12x" is not read as 12: a value that is not wholly a number gives the default.
    EXPECT_EQ(ini.GetValue(L"Main", L"Bad", 5), 5);
    // In this check and the next the default is the opposite of the expected value, so falling
    // back to it would fail the test.
    EXPECT_EQ(ini.GetValue(L"Main", L"On", false), true);
    EXPECT_EQ(ini.GetValue(L"Main", L"Off", true), false);
    EXPECT_EQ(ini.GetValue(L"Main", L"Missing", L"d"), L"d");
    EXPECT_EQ(ini.GetValue(L"Other", L"Name", L"d"), L"d");
    CIniFile missing;
    // A file that does not exist reads like one without the key.
    missing.SetFilePath(dir.wpath() + L"none.ini");
    EXPECT_EQ(missing.GetValue(L"Main", L"Count", 7), 7);
}

TEST(IniFile, WritesCreateFileSectionAndReplaceKeys) {
    TempDir dir;
    CIniFile ini;
    ini.SetFilePath(dir.wpath() + L"w.ini");
    // A result other than 0 means success. This first call has to create the file, as nothing else
    // does.
    EXPECT_NE(ini.SetValue(L"S", L"A", L"1"), 0);
    EXPECT_NE(ini.SetValue(L"S", L"B", 2), 0);
    EXPECT_NE(ini.SetValue(L"T", L"A", L"x"), 0);
    // The key is replaced after a second section was added, so the write must land in S and leave
    // both S/B and the A of section T alone.
    EXPECT_NE(ini.SetValue(L"S", L"A", L"3"), 0);
    EXPECT_EQ(ini.GetValue(L"S", L"A", L""), L"3");
    EXPECT_EQ(ini.GetValue(L"S", L"B", 0), 2);
    EXPECT_EQ(ini.GetValue(L"T", L"A", L""), L"x");
    ASSERT_TRUE(testing_support::Exists(dir.File("w.ini")));
    // The file may be read and written by its owner only.
    EXPECT_MODE(dir.File("w.ini"), 0600);
}

TEST(Xml, XPathFormsAndDefaults) {
    TempDir dir;
    std::string path = dir.Write(
        "c.xml",
        "<root><taxBureau><channelServer>http://h:1</channelServer></taxBureau><timeout>30</timeout>"
        "<rows><row id='A' ProcessType='p'>select 1</row><row id='B'>x</row></rows>"
        "<n>abc</n></root>");
    Generic::CXml xml;
    ASSERT_NE(xml.Open(Text::FromUtf8(path)), 0);
    EXPECT_EQ(xml.SelectSingleNode(L"//timeout").GetValue(0), 30);
    EXPECT_EQ(xml.SelectSingleNode(L"/root/taxBureau/channelServer").GetValue(L""), L"http://h:1");
    EXPECT_EQ(xml.SelectSingleNode(L"//row[@id='A']").GetValue(L""), L"select 1");
    EXPECT_EQ(xml.SelectSingleNode(L"//row[@ProcessType='p']").GetAttribute(L"id", L""), L"A");
    // The node exists, but "abc" is no number, so the default is returned just as for a missing
    // node.
    EXPECT_EQ(xml.SelectSingleNode(L"//n").GetValue(9), 9);
    EXPECT_TRUE(xml.SelectSingleNode(L"//missing").IsNull());
    EXPECT_TRUE(xml.SelectSingleNode(L"//row[@id='").IsNull());  // invalid expression
    // A search without a match gives a null node that can still be asked for its value, so callers
    // can chain the calls and rely on the default.
    EXPECT_EQ(xml.SelectSingleNode(L"//missing").GetValue(L"def"), L"def");
    EXPECT_EQ(xml.SelectNodes(L"//row").GetCount(), 2);
    // Indexes start at 0, so 2 is one past the end of the two rows; it gives a null node.
    EXPECT_TRUE(xml.SelectNodes(L"//row").GetItem(2).IsNull());
}

TEST(Xml, EditAndSaveRoundTrip) {
    TempDir dir;
    std::string path =
        dir.Write("f.xml", "<cellformData><records><record error='0' a='1'/></records></cellformData>");
    Generic::CXml xml;
    ASSERT_NE(xml.Open(Text::FromUtf8(path)), 0);
    Generic::CXmlNodes nodes = xml.SelectNodes(L"/cellformData/records/record[@error='0']");
    ASSERT_EQ(nodes.GetCount(), 1);
    // The change is made through a node taken from a list, and it must reach the document that
    // Save writes.
    EXPECT_TRUE(nodes.GetItem(0).RemoveAttribute(L"error"));
    ASSERT_NE(xml.Save(), 0);
    // A second object reads the file again, so the check covers what was saved and not what the
    // first object holds in memory.
    Generic::CXml again;
    ASSERT_NE(again.Open(Text::FromUtf8(path)), 0);
    EXPECT_EQ(again.SelectNodes(L"//record[@error='0']").GetCount(), 0);
    EXPECT_EQ(again.SelectSingleNode(L"//record").GetAttribute(L"a", L""), L"1");
}

TEST(Xml, MalformedOrMissingFileDoesNotOpen) {
    TempDir dir;
    // One object is used for all three attempts. A result of 0 means that nothing was opened, and
    // an empty file counts as malformed.
    Generic::CXml xml;
    EXPECT_EQ(xml.Open(Text::FromUtf8(dir.Write("bad.xml", "<root><unclosed></root>"))), 0);
    EXPECT_EQ(xml.Open(Text::FromUtf8(dir.Write("empty.xml", ""))), 0);
    EXPECT_EQ(xml.Open(dir.wpath() + L"none.xml"), 0);
}

TEST(FileSys, SafeFileNameKeepsOneComponent) {
    // An empty result means that no usable name is left. Both separators count on every platform,
    // and what follows the last one is kept, so "dir/" leaves nothing. Trailing dots and spaces go
    // one after another: "b . " becomes "b". Device names are recognised in any case and before an
    // extension, as in "con .txt", but only as the whole stem, so CONSOLE stays.
    struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"a.txt", L"a.txt"},
        {L"../../etc/passwd", L"passwd"},
        {L"..\\..\\x.doc", L"x.doc"},
        {L"/abs/path/f", L"f"},
        {L"C:\\dir\\f.zip", L"f.zip"},
        {L"dir/", L""},
        {L"..", L""},
        {L".", L""},
        {L"a/..", L""},
        {L"", L""},
        {L"mixed\\a/b\\c.x", L"c.x"},
        // As Windows keeps names: trailing dots and spaces dropped, and what
        // no Windows name can be is refused, on every platform.
        {L"a.txt.", L"a.txt"},
        {L"b . ", L"b"},
        {L" lead", L" lead"},
        {L"...", L""},
        {L". .", L""},
        {L"x:y.txt", L""},
        {L"a<b", L""},
        {L"q?", L""},
        {L"tab\tname", L""},
        {L"CON", L""},
        {L"con .txt", L""},
        {L"Com1.log", L""},
        {L"lpt9", L""},
        {L"COM0", L"COM0"},
        {L"CONSOLE", L"CONSOLE"},
        {L"nul-not", L"nul-not"},
    };
    for (const auto& c : cases) EXPECT_EQ(FileSys::SafeFileName(c.in), c.out) << Text::ToUtf8(c.in);
}

// Windows takes names that differ in case for one file: a name that meets
// another that way gets the first free "stem (n).ext"; an exact match is its own.
TEST(FileSys, FreeNameAvoidsNamesThatDifferOnlyInCase) {
    TempDir dir;
    for (const char* name : {"Case.txt", "case (2).TXT", "readme", ".hidden", "\xC3\xA4.txt"})
        dir.Write(name, "x");
    const std::wstring folder = dir.wpath();
    // CASE.TXT meets Case.txt, and its "(2)" is taken by "case (2).TXT", again without regard to
    // case, so it becomes "CASE (3).TXT". The leading dot of .HIDDEN starts no extension, so the
    // number goes at the end. The last case shows that letters outside ASCII are compared without
    // case too.
    struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"CASE.TXT", L"CASE (3).TXT"}, {L"Case.txt", L"Case.txt"},  {L"other.txt", L"other.txt"},
        {L"README", L"README (2)"},     {L".HIDDEN", L".HIDDEN (2)"}, {L"\u00c4.txt", L"\u00c4 (2).txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(FileSys::FreeName(folder, c.in), c.out) << Text::ToUtf8(c.in);
    // In a folder that does not exist there is no name to meet, so the name comes back as it is.
    EXPECT_EQ(FileSys::FreeName(folder + L"missing", L"a.txt"), L"a.txt");
}

TEST(FileSys, SystemRootRule) {
    {
        ScopedEnv root("SKIFFLINE_SYSTEM_ROOT", "/srv/x");
        // The setting has no separator at its end, but the result does, so callers can append a
        // name directly.
        EXPECT_EQ(FileSys::GetSystemRoot(), Native(L"/srv/x/"));
    }
    if (testing_support::OnWindows()) {
        // Without the setting: the root of the system's drive, not $HOME.
        ScopedEnv root("SKIFFLINE_SYSTEM_ROOT");
        // HOME is set on purpose here, to show that it has no influence on Windows.
        ScopedEnv home("HOME", "/home/u/");
        const std::wstring drive = FileSys::GetSystemRoot();
        ASSERT_EQ(drive.size(), 3u) << Text::ToUtf8(drive);
        EXPECT_TRUE(std::iswalpha(drive[0]) && drive[1] == L':' && drive[2] == L'\\') << Text::ToUtf8(drive);
        return;
    }
    {
        ScopedEnv root("SKIFFLINE_SYSTEM_ROOT");
        ScopedEnv home("HOME", "/home/u/");
        EXPECT_EQ(FileSys::GetSystemRoot(), L"/home/u/");
        // This second object takes HOME away within the same scope. Objects are destroyed in
        // reverse order, so it first restores "/home/u/" and the earlier one then restores the
        // original value.
        ScopedEnv noHome("HOME");
        EXPECT_EQ(FileSys::GetSystemRoot(), L"/");
    }
}

TEST(FileSys, ModuleFolderFromEnvironment) {
    ScopedEnv dir("SKIFFLINE_MODULE_DIR", "/opt/mod");
    // The result is the folder alone, with a separator at its end; the module name passed in is
    // not part of it.
    EXPECT_EQ(FileSys::GetDllPath(L"Skiffline.dll"), Native(L"/opt/mod/"));
}

// Windows takes "\" and "/" alike wherever a path is split or its root found;
// POSIX only "/", a backslash being part of a name there.
TEST(FileSys, SeparatorsSplitEndAndRootPaths) {
    const bool windows = testing_support::OnWindows();
    const size_t none = std::wstring::npos;
    // The length includes the separator that ends the root: "C:/" is 3, and "//server/share/" is 2
    // + 6 + 1 + 5 + 1 = 15. A server path with nothing after the share has no complete root and
    // gives npos.
    struct {
        const wchar_t* path;
        size_t posix, windows;
    } roots[] = {
        {L"/a/b", 1, 1},
        {L"//server/share/a", 15, 15},
        {L"//server/share", none, none},
        {L"C:/a", 3, 3},
        {L"C:\\a", 1, 3},
        {L"\\\\server\\share\\a", 1, 15},
        {L"\\\\server/share\\", 1, 15},
        {L"\\\\server", 1, none},
    };
    for (const auto& c : roots)
        EXPECT_EQ(FileSys::RootLength(c.path), windows ? c.windows : c.posix) << Text::ToUtf8(c.path);
    // An empty path stays empty, since adding a separator would turn it into the root. A path that
    // already ends in a separator gets no second one, but on POSIX a trailing backslash belongs to
    // the name and a "/" follows it.
    struct {
        const wchar_t* path;
        const wchar_t* posix;
        const wchar_t* windows;
    } ended[] = {
        {L"", L"", L""},
        {L"x", L"x/", L"x\\"},
        {L"x/", L"x/", L"x/"},
        {L"x\\", L"x\\/", L"x\\"},
    };
    for (const auto& c : ended)
        EXPECT_EQ(FileSys::WithSeparator(c.path), windows ? c.windows : c.posix) << Text::ToUtf8(c.path);
    // In "a/b\c" the backslash at index 3 is the last separator on Windows; elsewhere it is the
    // "/" at index 1.
    EXPECT_EQ(FileSys::LastSeparator(L"a/b\\c"), windows ? 3u : 1u);
    EXPECT_EQ(FileSys::LastSeparator(L"abc"), none);
    // On POSIX the path is left untouched, because replacing a backslash there would name another
    // file.
    EXPECT_EQ(FileSys::PlatformPath(L"a/b\\c/"), windows ? L"a\\b\\c\\" : L"a/b\\c/");
}

TEST(FileSys, CreateDirsTakesEitherSeparatorAndLeavesRootsAlone) {
    TempDir dir;
    const std::wstring sep(1, FileSys::kSeparator);
    const std::wstring base = FileSys::PlatformPath(dir.wpath());
    // This path ends in a separator and the mixed one below does not; in both the last level must
    // be created as well.
    const std::wstring native = base + L"n" + sep + L"a" + sep + L"t" + sep;
    const std::wstring mixed = dir.wpath() + L"m" + sep + L"i/x" + sep + L"e/d";
    for (const std::wstring& path : {native, mixed}) {
        ASSERT_TRUE(FileSys::CreateDirs(path)) << Text::ToUtf8(path);
        EXPECT_TRUE(FileSys::IsDirectory(path));
    }
    // Levels, not one name holding a backslash.
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(dir.path() + "m/i/x/e")));
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(dir.path() + "n/a")));
    // The drive (or "/") the folder lies on is there already and is not made.
    const std::wstring root = base.size() > 2 && base[1] == L':' ? base.substr(0, 3) : L"/";
    EXPECT_TRUE(FileSys::CreateDirs(root)) << Text::ToUtf8(root);
}

TEST(FileSys, FoldersArePrivateAndCopiesComplete) {
    TempDir dir;
    std::wstring deep = dir.wpath() + L"a/b/c";
    ASSERT_TRUE(FileSys::CreateDirs(deep));
    ASSERT_TRUE(FileSys::IsDirectory(deep));
    // The folders made on the way are closed to everyone but their owner.
    EXPECT_MODE(FileSys::ToNative(deep), 0700);
    std::string src = dir.Write("src.bin", std::string(200000, 'z'));
    std::wstring target = deep + L"/copy.bin";
    ASSERT_TRUE(FileSys::CopyFileTo(Text::FromUtf8(src), target));
    // The size is compared so that a copy that stopped early is noticed.
    EXPECT_EQ(FileSys::FileSize(target), 200000);
    EXPECT_FALSE(FileSys::CopyFileTo(dir.wpath() + L"none", deep + L"/x"));
    // A copy whose source is missing must not leave an empty target behind.
    EXPECT_FALSE(FileSys::IsPathFind(deep + L"/x"));
}

TEST(FileSys, RelativePathsAreMadeAbsoluteAgainstTheWorkingFolder) {
    TempDir dir;
    dir.Write("root/real/sub/f.txt", "f");
    // The working folder belongs to the whole process, so it is remembered here and put back
    // before the checks. Later tests depend on it, and Windows does not remove a folder that is
    // still some process's working folder.
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::u8path(dir.path() + "root/real"));
    // All three paths must be made while the folder is changed, as they are resolved against the
    // working folder at the time of the call.
    const std::wstring here = FileSys::AbsolutePath(L"sub/f.txt");
    const std::wstring dotted = FileSys::AbsolutePath(L"./sub/f.txt");
    const std::wstring bare = FileSys::AbsolutePath(L"f.txt");
    std::filesystem::current_path(was);
    // The working folder as the system names it (the temporary folder may itself be reached through a link).
    const std::string real = Slashed(std::filesystem::canonical(std::filesystem::u8path(dir.path() + "root/real")).u8string()) + "/";
    EXPECT_EQ(Slashed(Text::ToUtf8(here)), real + "sub/f.txt");
    EXPECT_EQ(Slashed(Text::ToUtf8(dotted)), real + "sub/f.txt");
    EXPECT_EQ(Slashed(Text::ToUtf8(bare)), real + "f.txt");
    const std::wstring absolute = Text::FromUtf8(real) + L"x";
    // A path that is absolute already is not joined to the working folder.
    EXPECT_EQ(Slashed(Text::ToUtf8(FileSys::AbsolutePath(absolute))), real + "x");
}

TEST(FileSys, LinksBelowARootAreFound) {
    TempDir dir;
    dir.Write("root/real/sub/f.txt", "f");
    dir.Write("elsewhere/g.txt", "g");
    // Both links are needed below: one lies under the root, the other leads to the root from
    // outside. IsSymlink then confirms that the system really shows the first as a link.
    if (!MakeSymlink(dir.path() + "elsewhere", dir.path() + "root/linked") ||
        !MakeSymlink(dir.path() + "root", dir.path() + "rootlink") || !IsSymlink(dir.path() + "root/linked"))
        GTEST_SKIP() << "this system makes no link that its file attributes show as one (Windows needs a "
                        "privilege for one; Wine shows none)";
    const std::wstring root = dir.wpath() + L"root/";
    // An empty link means that none was found. Otherwise the answer is the path of the link
    // itself, without a trailing separator and without the rest of the path. That rest need not
    // exist: "linked/not/yet/there/" still gives "linked", so a path can be checked before
    // anything is created on it.
    struct Case {
        std::wstring path, link;
    } cases[] = {
        {root + L"real/sub/f.txt", L""},
        {root + L"real/sub/", L""},
        {root + L"linked", root + L"linked"},
        {root + L"linked/", root + L"linked"},
        {root + L"linked/g.txt", root + L"linked"},
        {root + L"linked/not/yet/there/", root + L"linked"},
        {dir.wpath() + L"rootlink/real/", L""},  // not below the root: not judged
    };
    for (const Case& c : cases) EXPECT_EQ(FileSys::FirstLinkBelow(root, c.path), c.link) << Text::ToUtf8(c.path);
    // The trailing separator matters, because the system would otherwise follow the link and look
    // at the folder behind it.
    EXPECT_TRUE(FileSys::IsLink(root + L"linked/"));
    EXPECT_FALSE(FileSys::IsLink(root + L"real"));
    EXPECT_FALSE(FileSys::IsLink(root + L"missing"));
}

TEST(Codec, Base64OfUtf8RoundTripsAndRejectsJunk) {
    // The cases leave two, one and no padding characters. The last text is two characters but six
    // UTF-8 bytes, so it encodes to eight characters without padding.
    struct {
        const wchar_t* plain;
        const wchar_t* encoded;
    } cases[] = {{L"", L""}, {L"f", L"Zg=="}, {L"fo", L"Zm8="}, {L"foo", L"Zm9v"}, {L"表单", L"6KGo5Y2V"}};
    for (const auto& c : cases) {
        std::wstring s = c.plain;
        EncodeString(s);
        EXPECT_EQ(s, c.encoded);
        ASSERT_TRUE(DecodeString(s));
        EXPECT_EQ(s, c.plain);
    }
    // Each breaks another rule: "abc" is not a multiple of four long, "Zg=a" goes on after the
    // padding, "Z===" has too few bits for one byte, and "!!!!" lies outside the alphabet. "/w=="
    // is well-formed Base64 but stands for the byte 0xFF, which is not UTF-8.
    for (const wchar_t* junk : {L"abc", L"Zg=a", L"Z===", L"!!!!", L"/w=="}) {
        std::wstring s = junk;
        EXPECT_FALSE(DecodeString(s)) << junk;
        // Decoding works in place, so a refused text must be left exactly as it was.
        EXPECT_EQ(s, junk);
    }
}

TEST(Uuid, FreshEachTime) {
    std::wstring a = AllocNewUUID(), b = AllocNewUUID();
    // The usual text form: 32 hexadecimal digits and 4 hyphens, without braces around them.
    EXPECT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
}

/*
 * Checks how CConfigData::UnZipFile unpacks an archive into the folder it lies in: ordinary
 * entries, names that point elsewhere or clash, damaged data, and limits on count, size and ratio.
 * BuildArchive uses libzip directly, so an archive can hold names the module must refuse, and
 * ClaimSize then falsifies the stated sizes. An existing archive gives its folder as the result
 * even when it is refused, so the tests judge success by the files left, the lines logged and the
 * optional whole flag. Limits come from the [Unzip] section of Larkspur.ini, which must be written
 * before the call.
 */
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "ConfigTestFixture.h"
#include "platform/zip/Zip.h"

using testing_support::Exists;
using testing_support::LogCapture;
using testing_support::ReadAll;
using testing_support::TempDir;

namespace {

// The external attributes of a Unix symbolic link entry (S_IFLNK | 0777), on any platform.
constexpr zip_uint32_t kUnixSymlink = 0120777;

// A name that ends in a slash becomes a folder entry and its content is ignored. For a symbolic
// link the content is the path it points to.
struct Item {
    std::string name;
    std::string content;
    bool symlink = false;
};

// Builds an archive with libzip itself, names stored exactly as given.
void BuildArchive(const std::string& path, const std::vector<Item>& items) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // A failed ASSERT leaves only this helper, not the test that called it, which then goes on
    // with an incomplete archive.
    ASSERT_NE(archive, nullptr);
    for (const Item& item : items) {
        zip_int64_t index;
        // The test for an empty name comes first, because back() must not be called on an empty
        // string.
        if (!item.name.empty() && item.name.back() == '/') {
            index = zip_dir_add(archive, item.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // With a last argument of 0 libzip neither copies nor frees the bytes. It reads them
            // when the archive is closed, so the items must live until then.
            zip_source_t* source = zip_source_buffer(archive, item.content.data(), item.content.size(), 0);
            ASSERT_NE(source, nullptr);
            // The raw flag stores the name's bytes without judging their encoding. The overwrite
            // flag makes a second item of the same name replace the first instead of failing.
            index = zip_file_add(archive, item.name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
        }
        ASSERT_GE(index, 0) << item.name << ": " << zip_strerror(archive);
        // Unix mode bits belong in the upper 16 bits of the attributes: octal 120777 is 0xA1FF,
        // which becomes 0xA1FF0000 after the shift.
        if (item.symlink)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             kUnixSymlink << 16);
    }
    // libzip writes the file only here, so an archive that could not be written is noticed at this
    // point.
    ASSERT_EQ(zip_close(archive), 0);
}

}  // namespace

TEST_F(ConfigTest, UnZipExtractsIntoTheArchiveFolder) {
    TempDir work;
    std::string archive = work.path() + "forms/template.zip";
    std::filesystem::create_directories(std::filesystem::u8path(work.path() + "forms"));
    // Besides plain names this has a folder entry, a backslash that must act as a separator on
    // every platform, and a leading "./" that must vanish from the result.
    BuildArchive(archive, {{"form.xml", "<form/>"},
                           {"styles/", ""},
                           {"styles/a.css", "body{}"},
                           {"deep\\win.txt", "backslash path"},
                           {"./dot.txt", "dot"}});
    EXPECT_EQ(config->UnZipFile(W(archive)), W(work.path() + "forms/"));
    EXPECT_EQ(ReadAll(work.path() + "forms/form.xml"), "<form/>");
    EXPECT_EQ(ReadAll(work.path() + "forms/styles/a.css"), "body{}");
    EXPECT_EQ(ReadAll(work.path() + "forms/deep/win.txt"), "backslash path");
    EXPECT_EQ(ReadAll(work.path() + "forms/dot.txt"), "dot");
    // Extracted files and folders are open to their owner only, whatever the archive says.
    EXPECT_MODE(work.path() + "forms/form.xml", 0600);
    EXPECT_MODE(work.path() + "forms/styles", 0700);
}

TEST_F(ConfigTest, UnZipLeavesNothingOutsideTheFolder) {
    TempDir work;
    TempDir elsewhere;
    // The archive lies two levels down, so an entry that climbed out would still land inside the
    // temporary folder, where the test can see it: "../up1.txt" would become a/up1.txt.
    std::string folder = work.path() + "a/b/";
    std::filesystem::create_directories(std::filesystem::u8path(folder));
    std::string archive = folder + "hostile.zip";
    // The link must come before link/through.txt. If the link were created, the next entry would
    // be written through it into the other folder.
    BuildArchive(archive, {
                              {"../up1.txt", "x"},
                              {"sub/../../up2.txt", "x"},
                              {"..\\up3.txt", "x"},
                              {"sub\\..\\..\\up4.txt", "x"},
                              {"..", "x"},
                              {elsewhere.path() + "abs.txt", "x"},
                              {"\\abs2.txt", "x"},
                              {"C:/drive.txt", "x"},
                              {"C:drive2.txt", "x"},
                              {"link", elsewhere.path(), true},
                              {"link/through.txt", "x"},
                              {"good.txt", "fine"},
                          });
    LogCapture log;
    // Refused entries do not stop the rest: good.txt is the last entry and must still be unpacked.
    EXPECT_EQ(config->UnZipFile(W(archive)), W(folder));
    EXPECT_EQ(ReadAll(folder + "good.txt"), "fine");
    for (const char* outside : {"up1.txt", "up2.txt", "up3.txt", "up4.txt", "a/up1.txt", "a/up2.txt"})
        EXPECT_FALSE(Exists(work.path() + outside)) << outside;
    EXPECT_FALSE(Exists(elsewhere.path() + "abs.txt"));
    EXPECT_FALSE(Exists(elsewhere.path() + "through.txt"));
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::u8path(folder + "link"))) << "no symbolic link is made";
    EXPECT_EQ(ReadAll(folder + "link/through.txt"), "x") << "a plain folder, since the link was refused";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::u8path(folder))) {
        // The generic form uses forward slashes on every platform, like the paths it is compared
        // with.
        std::string p = entry.path().generic_u8string();
        // A result of 0 from rfind with start 0 means that the path begins with that text. This
        // admits the folder "link" and what lies in it, and nothing else besides the archive and
        // good.txt.
        EXPECT_TRUE(p == archive || p == folder + "good.txt" || p.rfind(folder + "link", 0) == 0) << p;
        EXPECT_FALSE(entry.is_symlink()) << p;
    }
    // Ten entries are refused: four that climb, "..", two absolute paths, two with a drive letter
    // and the link itself. The file below the link counts as an ordinary entry.
    EXPECT_GE(log.MessagesOf(L"CConfigData::UnZipFile").size(), 10u) << "each refused entry is logged";
}

TEST_F(ConfigTest, UnZipLogsWhyAnEntryCouldNotBeWritten) {
    TempDir work;
    std::string archive = work.path() + "damaged.zip";
    // A run of 64 equal letters is easy to find again in the finished archive. The string must
    // outlive zip_close, which reads it.
    const std::string content(64, 'A');
    {
        int error = 0;
        zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(zip, nullptr);
        zip_int64_t index = zip_file_add(
            zip, "bad.txt", zip_source_buffer(zip, content.data(), content.size(), 0), ZIP_FL_ENC_RAW);
        ASSERT_GE(index, 0);
        // Stored without compression, the text appears unchanged in the archive. Compressed, it
        // could not be found there, and a changed byte might break the decompression before the
        // checksum is compared.
        ASSERT_EQ(zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0), 0);
        ASSERT_EQ(zip_close(zip), 0);
    }
    std::string bytes = ReadAll(archive);
    size_t stored = bytes.find(content);
    ASSERT_NE(stored, std::string::npos);
    // One changed byte is enough, since CRC-32 detects every error confined to a single byte.
    bytes[stored] = 'B';  // the stored data no longer matches its checksum
    work.Write("damaged.zip", bytes);

    LogCapture log;
    EXPECT_EQ(config->UnZipFile(W(archive)), W(work.path()));
    EXPECT_FALSE(Exists(work.path() + "bad.txt")) << "no half-checked file is left";
    std::vector<std::wstring> lines = log.MessagesOf(L"CConfigData::UnZipFile");
    // Stops the test when no line was logged, because the checks below read the first element.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(L"entry could not be written: bad.txt", 0), 0u) << Text::ToUtf8(lines[0]);
    EXPECT_NE(lines[0].find(L"CRC"), std::wstring::npos)
        << "libzip's own message: " << Text::ToUtf8(lines[0]);
}

// Entries are written under the names Windows keeps, and names that Windows
// takes for one (they ignore case) never overwrite each other: a file gets a
// free name, a folder is the one already there. The same on every platform.
TEST_F(ConfigTest, UnZipWritesTheNamesWindowsKeeps) {
    TempDir work;
    const std::string folder = work.path() + "t/";
    // The folder exists as "Kept" while the archive says "kept": the entry must go into it, and
    // the existing spelling stays.
    std::filesystem::create_directories(std::filesystem::u8path(folder + "Kept"));
    const std::string archive = folder + "form.zip";
    // CASE.TXT clashes with Case.txt and becomes "CASE (2).TXT", with the number before the
    // extension. "dots.txt. " loses its trailing dot and space. "sub. " becomes "sub", which SUB
    // then shares. FORM.ZIP clashes with the archive's own form.zip and is numbered too.
    BuildArchive(archive, {{"Case.txt", "first"},
                           {"CASE.TXT", "second"},
                           {"dots.txt. ", "dots"},
                           {"sub. /f.xml", "in sub"},
                           {"SUB/g.xml", "also in sub"},
                           {"kept/h.xml", "in the folder already there"},
                           {"FORM.ZIP", "not the archive"},
                           {"...", "x"},
                           {"s:stream", "x"},
                           {"aux.txt", "x"}});
    LogCapture log;
    EXPECT_EQ(config->UnZipFile(W(archive)), W(folder));
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::u8path(folder)))
        names.insert(entry.path().lexically_relative(std::filesystem::u8path(folder)).generic_u8string());
    // The whole set is compared, so an extra file, a second folder in another spelling or a
    // leftover temporary file would fail here as well.
    EXPECT_EQ(names, (std::set<std::string>{"form.zip", "Case.txt", "CASE (2).TXT", "dots.txt", "sub",
                                            "sub/f.xml", "sub/g.xml", "Kept", "Kept/h.xml", "FORM (2).ZIP"}));
    EXPECT_EQ(ReadAll(folder + "Case.txt"), "first");
    EXPECT_EQ(ReadAll(folder + "CASE (2).TXT"), "second");
    EXPECT_EQ(ReadAll(folder + "sub/g.xml"), "also in sub");
    EXPECT_NE(ReadAll(archive), "not the archive");
    const std::vector<std::wstring> lines = log.MessagesOf(L"CConfigData::UnZipFile");
    // Nothing is left of "..." once its dots are dropped, a colon would name a stream or a drive,
    // and aux is a device name on Windows even with an extension.
    for (const wchar_t* refused : {L"...", L"s:stream", L"aux.txt"})
        EXPECT_TRUE(std::count(lines.begin(), lines.end(),
                               L"entry not extracted, it would land outside the folder: " + std::wstring(refused)))
            << Text::ToUtf8(refused);
}

// The check works on the name alone, so no module folder or config object is needed. Two dots
// matter only as a whole level: "a..b" and "..a/b" pass, while "a/.." is refused although it would
// not leave the folder.
TEST(ZipNameTest, SafeNames) {
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {
        {"a.txt", true}, {"a/b/c.txt", true}, {"a\\b.txt", true}, {"./a", true},     {"a..b", true},
        {"..a/b", true}, {"", false},         {"/a", false},      {"\\a", false},    {"C:a", false},
        {"z:/a", false}, {"..", false},       {"a/..", false},    {"a/../b", false}, {"a\\..\\b", false},
        {".", false},    {"./", false},       {"//", false},
        // Levels as Windows keeps them: trailing dots and spaces go; what is then nothing is refused.
        {"a./b ", true}, {"...", false},      {"a/. /b", false},  {"s:x", false},    {"CON", false},
        {"d/nul.txt", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Zip::IsSafeEntryName(c.name), c.safe) << c.name;
}

TEST_F(ConfigTest, UnZipOfMissingAndBrokenArchives) {
    TempDir work;
    LogCapture log;
    // A missing archive and an empty path give no folder at all. This differs from a file that
    // exists but is no archive, for which the folder is returned.
    EXPECT_EQ(config->UnZipFile(W(work.path() + "none.zip")), L"");
    EXPECT_EQ(config->UnZipFile(L""), L"");
    std::string notZip = work.Write("dl/readme.zip", "this is not a zip archive");
    EXPECT_EQ(config->UnZipFile(W(notZip)), W(work.path() + "dl/"));
    // The log names the file exactly as it was passed in, without changing it to the native form.
    EXPECT_TRUE(log.Contains(L"打不开压缩文件 filename=" + W(notZip)));
    std::string empty = work.Write("dl/empty.zip", "");
    EXPECT_EQ(config->UnZipFile(W(empty)), W(work.path() + "dl/"));
}

// Whether what was fetched can serve as a template: a file that is no
// archive can, as it is; an archive only when every entry was unpacked.
TEST_F(ConfigTest, UnZipTellsAnArchiveThatIsNotWholeFromAFileThatIsNoArchive) {
    TempDir work;
    BuildArchive(work.File("good.zip"), {{"form.xml", "<form/>"}});
    BuildArchive(work.File("unsafe.zip"), {{"form.xml", "<form/>"}, {"../up.txt", "x"}});
    // The name "a" cannot be both a file and a folder, so the second entry has no place to go and
    // the archive does not count as whole.
    BuildArchive(work.File("clash.zip"), {{"a", "file"}, {"a/b", "below a file"}});
    const std::string good = ReadAll(work.File("good.zip"));
    struct Case {
        const char* name;
        std::string bytes;  // empty: built above
        bool whole;
    } cases[] = {
        {"good.zip", "", true},
        {"T2.xls", "a spreadsheet", true},
        {"blank.zip", "", true},
        {"cut.zip", good.substr(0, good.size() / 2), false},
        {"unsafe.zip", "", false},
        {"clash.zip", "", false},
    };
    for (const Case& c : cases) {
        // Each case gets a folder of its own, so the files of one archive cannot clash with those
        // of the next.
        const std::string dir = std::string(c.name) + ".d/";
        // Empty bytes alone do not decide: good.zip, unsafe.zip and clash.zip were built above and
        // are copied, whereas blank.zip was not, so it is written as a file of length zero.
        const std::string path = c.bytes.empty() && Exists(work.File(c.name))
                                     ? work.Write(dir + c.name, ReadAll(work.File(c.name)))
                                     : work.Write(dir + c.name, c.bytes);
        // Starts as the opposite of the expected value, so a call that never set the flag would
        // fail the check.
        bool whole = !c.whole;
        EXPECT_EQ(config->UnZipFile(W(path), &whole), W(work.path() + dir)) << c.name;
        EXPECT_EQ(whole, c.whole) << c.name;
    }
}

namespace {

// Incompressible bytes, so only the limit under test can trip.
std::string Noise(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        // A linear congruential generator; unsigned arithmetic wraps by definition, and the same
        // seed gives the same bytes in every run.
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the lowest bits of such a generator repeat after short
        // periods and would compress.
        c = static_cast<char>(seed >> 16);
    }
    return bytes;
}

// Rewrites the uncompressed size that every header of the archive claims, as
// a hostile archive would to slip past checks of the stated sizes.
void ClaimSize(const std::string& path, uint32_t size) {
    std::string bytes = ReadAll(path);
    // Overwrites four bytes at a fixed distance from each occurrence of the signature, lowest byte
    // first as ZIP requires: 100 becomes 64 00 00 00 in hexadecimal.
    auto patch = [&](const std::string& signature, size_t offset) {
        for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4))
            for (int i = 0; i < 4; ++i) bytes[at + offset + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    };
    // The uncompressed size lies 22 bytes into a local header and 24 bytes into a central
    // directory header. Both are changed so that the two records agree.
    patch(std::string("PK\x03\x04", 4), 22);
    patch(std::string("PK\x01\x02", 4), 24);
    std::FILE* f = FileSys::OpenStream(Text::FromUtf8(path), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace

// An archive over a limit is refused whole: nothing of it is kept, not even
// its first entries, and a file already in the folder keeps its old content.
TEST_F(ConfigTest, UnZipRefusesAnArchiveOverALimitAndLeavesNothingOfIt) {
    struct Case {
        const char* name;
        std::string ini;
        // The first entry of each archive is keep.txt, which is already in the folder. Unpacking
        // straight into place would have replaced it before the limit was reached. In the "total"
        // row two blocks of 400000 bytes still fit into 1 MB and the third passes it; in the
        // "ratio" row 5 MB of zeros shrink to a few KB, far beyond 100 to 1.
        std::vector<Item> items;
        uint32_t claimedSize;  // 0: the true sizes
        std::wstring line;
    } cases[] = {
        {"entries",
         "[Unzip]\nMaxEntries=3\n",
         {{"keep.txt", "new"}, {"a", "a"}, {"b", "b"}, {"c", "c"}},
         0,
         L"archive refused, too many entries"},
        {"total",
         "[Unzip]\nMaxTotalMB=1\n",
         {{"keep.txt", "new"}, {"a", Noise(400000, 1)}, {"b", Noise(400000, 2)}, {"c", Noise(400000, 3)}},
         0,
         L"archive refused, it unpacks to more than its limit"},
        {"ratio",
         "[Unzip]\nMaxRatio=100\n",
         {{"keep.txt", "new"}, {"zeros", std::string(5 << 20, '\0')}},
         0,
         L"archive refused, an entry expands beyond its limit"},
        // Sizes that lie pass every check made beforehand; the bytes written still count.
        {"streamed",
         "[Unzip]\nMaxTotalMB=1\n",
         {{"keep.txt", "new"}, {"zeros", std::string(3 << 20, '\0')}},
         100,
         L"archive refused, it unpacks to more than its limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the file for each row, so the limit of one row is gone when the next one runs.
        // The same config object has to pick up the change.
        ModuleFile("channel/Larkspur.ini", c.ini);
        TempDir work;
        work.Write("keep.txt", "old");
        std::string archive = work.path() + "bomb.zip";
        BuildArchive(archive, c.items);
        // The size is changed only after the archive is closed. The "streamed" row then claims 100
        // bytes for 3 MB of zeros, so only counting the output can stop it.
        if (c.claimedSize) ClaimSize(archive, c.claimedSize);
        LogCapture log;
        EXPECT_EQ(config->UnZipFile(W(archive)), W(work.path()));
        std::vector<std::wstring> lines = log.MessagesOf(L"CConfigData::UnZipFile");
        // Exactly one line: the archive is refused once, with no further complaint about each
        // remaining entry.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(c.line + L": filename=" + W(archive), 0), 0u) << Text::ToUtf8(lines[0]);
        EXPECT_EQ(ReadAll(work.path() + "keep.txt"), "old");
        // Looks for anything else in the folder, which would also reveal temporary files left by
        // the refused attempt.
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(work.path())))
            EXPECT_TRUE(entry.path().generic_u8string() == archive ||
                        entry.path().generic_u8string() == work.path() + "keep.txt")
                << entry.path().generic_u8string();
    }
}

TEST_F(ConfigTest, UnZipStaysWithinItsDefaultLimitsForARealisticForm) {
    TempDir work;
    std::string archive = work.path() + "form.zip";
    std::string xml;
    // Repetitive markup of about 569 KB, the kind of content that compresses very well in an
    // honest file.
    for (int i = 0; i < 20000; ++i) xml += "<cell row=\"" + std::to_string(i) + "\" value=\"\"/>\n";
    // A megabyte of zeros shrinks about a thousandfold under deflate, so the default ratio limit
    // must leave room for small entries like this one.
    BuildArchive(archive, {{"form.xml", xml}, {"blank.dat", std::string(1 << 20, '\0')}});
    LogCapture log;
    config->UnZipFile(W(archive));
    EXPECT_EQ(ReadAll(work.path() + "form.xml"), xml);
    EXPECT_EQ(ReadAll(work.path() + "blank.dat").size(), 1u << 20);
    EXPECT_TRUE(log.MessagesOf(L"CConfigData::UnZipFile").empty());
}

// A stored name of up to 255 bytes is a valid file name and must extract.
TEST_F(ConfigTest, UnZipExtractsNamesOfUpTo255Bytes) {
    TempDir work;
    std::string archive = work.path() + "long.zip";
    // There is no room left in such a name: a temporary file named after the entry with a suffix
    // added would pass the 255 bytes that many file systems allow.
    std::string ascii(255, 'n');
    std::string chinese;
    for (int i = 0; i < 85; ++i) chinese += "表";  // 255 bytes of UTF-8
    BuildArchive(archive, {{ascii, "a"}, {"sub/" + chinese, "c"}});
    // An empty log matters as much as the files here, since a name that was shortened or refused
    // would leave a line.
    LogCapture log;
    config->UnZipFile(W(archive));
    EXPECT_EQ(ReadAll(work.path() + ascii), "a");
    EXPECT_EQ(ReadAll(work.path() + "sub/" + chinese), "c");
    EXPECT_TRUE(log.MessagesOf(L"CConfigData::UnZipFile").empty());
}

// Unpacked where it lies, in a folder that holds only the archive, an archive
// leaves what the shared way leaves and logs the same, including an entry
// that takes the archive's own name and one that passes a limit mid-stream.
TEST_F(ConfigTest, UnZipIntoAPrivateFolderLeavesWhatTheSharedWayLeaves) {
    struct Case {
        const char* name;
        std::vector<Item> items;
        uint32_t claimedSize;  // 0: the true sizes
    } cases[] = {
        {"plain", {{"form.xml", "<form/>"}, {"styles/", ""}, {"styles/a.css", "x"}, {"deep\\b.txt", "b"}}, 0},
        {"names", {{"Case.txt", "1"}, {"CASE.TXT", "2"}, {"twice.txt", "3"}, {"twice.txt", "4"}, {"FORM.ZIP", "5"}}, 0},
        {"own name", {{"a.xml", Noise(200000, 7)}, {"form.zip", "the entry, not the archive"}}, 0},
        {"refused entry", {{"a.xml", "a"}, {"../escape.xml", "x"}}, 0},
        {"over a limit", {{"a.xml", "a"}, {"zeros", std::string(3 << 20, '\0')}}, 1},
    };
    // Set once for all the rows. Only the last row, with 3 MB of zeros, passes the limit, and its
    // claimed size of 1 byte means that this is noticed while writing.
    ModuleFile("channel/Larkspur.ini", "[Unzip]\nMaxTotalMB=1\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        // What one way of unpacking leaves behind. The first of the three is the shared way,
        // against which the other two are measured.
        struct Outcome {
            std::map<std::string, std::string> files;  // relative path: content ("/" for a folder)
            std::vector<std::wstring> lines;
            bool whole = false;
        } outcomes[3];
        // The third way is private, from the archive's bytes in hand.
        const Zip::Target targets[] = {Zip::Target::Shared, Zip::Target::Private, Zip::Target::Private};
        // One archive for every way: built twice, its entries' times could differ.
        const std::string source = work.path() + "source.zip";
        BuildArchive(source, c.items);
        if (c.claimedSize) ClaimSize(source, c.claimedSize);
        for (int t = 0; t < 3; ++t) {
            const std::string folder = work.path() + std::to_string(t) + "/";
            std::filesystem::create_directories(std::filesystem::u8path(folder));
            // Every way gets its copy under the name form.zip, because the entries FORM.ZIP and
            // form.zip are meant to meet the archive's own name.
            std::filesystem::copy_file(std::filesystem::u8path(source), std::filesystem::u8path(folder + "form.zip"));
            LogCapture log;
            // Only the third run hands over the archive's bytes; the second has the file read from
            // the folder.
            EXPECT_EQ(config->UnZipFile(W(folder + "form.zip"), config->GetUnzipLimits(), targets[t],
                                        &outcomes[t].whole, t == 2 ? ReadAll(source) : std::string()),
                      W(folder));
            for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::u8path(folder))) {
                const std::string relative =
                    entry.path().lexically_relative(std::filesystem::u8path(folder)).generic_u8string();
                // Folders are recorded as "/", so an empty folder counts in the comparison and
                // cannot be taken for an empty file.
                outcomes[t].files[relative] =
                    entry.is_directory() ? "/" : ReadAll(entry.path().generic_u8string());
            }
            for (std::wstring line : log.MessagesOf(L"CConfigData::UnZipFile")) {
                const size_t at = line.find(W(folder));
                // Each way works in a folder of its own, 0, 1 or 2, so the path is replaced by a
                // fixed word before the lines are compared.
                if (at != std::wstring::npos) line.replace(at, W(folder).size(), L"<folder>");
                outcomes[t].lines.push_back(line);
            }
        }
        for (int t = 1; t < 3; ++t) {
            EXPECT_EQ(outcomes[t].files, outcomes[0].files) << t;
            EXPECT_EQ(outcomes[t].lines, outcomes[0].lines) << t;
            EXPECT_EQ(outcomes[t].whole, outcomes[0].whole) << t;
        }
        // The archive is closed before the entries move in, so on Windows too
        // the entry of its name replaces it.
        if (std::string(c.name) == "own name") {
            // An entry with exactly the archive's name takes its place, unlike FORM.ZIP in another
            // test, which differs in case and gets a free name. The archive still counts as whole.
            EXPECT_EQ(outcomes[0].files["form.zip"], "the entry, not the archive");
            EXPECT_TRUE(outcomes[0].whole);
        }
    }
}

// Bytes in hand are what is unpacked, and they are judged as the file would
// be: the file is not read again.
TEST_F(ConfigTest, UnZipOfTheBytesInHandJudgesThemAsItWouldTheFile) {
    TempDir work;
    BuildArchive(work.File("good.zip"), {{"form.xml", "<form/>"}});
    const std::string good = ReadAll(work.File("good.zip"));
    struct Case {
        const char* name;
        std::string bytes;
        bool whole;
        const char* form;  // what form.xml holds afterwards; nullptr: not there
    } cases[] = {
        {"good", good, true, "<form/>"},
        {"cut", good.substr(0, good.size() / 2), false, nullptr},
        {"no archive", "a spreadsheet", true, nullptr},
    };
    for (const Case& c : cases) {
        // The file says otherwise, so only the bytes can give the outcome.
        const std::string dir = std::string(c.name) + "/";
        // For the good bytes the file on disk is no archive, and for the other two it is the good
        // archive. Reading the file would therefore reverse whether form.xml appears.
        const std::string path = work.Write(dir + "form.zip", c.whole && c.form ? "not an archive" : good);
        bool whole = !c.whole;
        EXPECT_EQ(config->UnZipFile(W(path), config->GetUnzipLimits(), Zip::Target::Private, &whole, c.bytes),
                  W(work.path() + dir))
            << c.name;
        EXPECT_EQ(whole, c.whole) << c.name;
        // For the cut bytes this also shows that nothing is rescued from the first half of an
        // archive that lacks its directory.
        EXPECT_EQ(Exists(work.path() + dir + "form.xml"), c.form != nullptr) << c.name;
        if (c.form) {
            EXPECT_EQ(ReadAll(work.path() + dir + "form.xml"), c.form) << c.name;
        }
    }
}

// Form templates (slot 14): download into a subfolder named after the
// template, unpack there whole or keep nothing, and nothing lands outside
// the folders.
#include <zip.h>

#include <filesystem>
#include <tuple>

#include "HostOpsFixture.h"
#include "platform/base/Text.h"
#include "platform/os/FileSystem.h"

using testing_support::Exists;
using testing_support::LogCapture;
using testing_support::ReadAll;

namespace {

// The external attributes of a Unix symbolic link entry (S_IFLNK | 0777), on any platform.
constexpr zip_uint32_t kUnixSymlink = 0120777;

// The name may be hostile and the content of a symlink entry is the path the link points to, as in
// {"link", "/etc/passwd", true}.
struct Entry {
    std::string name;
    std::string content;
    bool symlink = false;
};

// A ZIP archive with its entry names stored exactly as given.
std::string Archive(const testing_support::TempDir& scratch, const std::vector<Entry>& entries) {
    // Each call reuses this one path and ZIP_TRUNCATE drops the earlier archive. Callers get the
    // bytes, so one test can still build several archives.
    const std::string path = scratch.File("archive.zip");
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(zip, nullptr);
    for (const Entry& entry : entries) {
        // The last argument 0 leaves the buffer with the caller. libzip reads it only in
        // zip_close, so the entries have to stay alive and unchanged until then; a loop variable
        // taken by value would be gone too early.
        zip_source_t* source = zip_source_buffer(zip, entry.content.data(), entry.content.size(), 0);
        zip_int64_t index = zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
        EXPECT_GE(index, 0) << entry.name;
        // Unix readers take the file mode from the upper 16 bits of the attributes, so 0120777,
        // which is 0xA1FF, is stored as 0xA1FF0000.
        if (entry.symlink)
            zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             kUnixSymlink << 16);
    }
    // The archive is written to disk here and not before, so the file can be read back only after
    // this call.
    EXPECT_EQ(zip_close(zip), 0);
    return ReadAll(path);
}

class Templates : public HostOpsTest {
protected:
    void SetUp() override { msgId = StoreActivity(SampleActivity(7003, 0)); }
    // The record starts with an empty templateFilePath, so a value found there later was put there
    // by the test or by the download.
    CFormFileInfo Form(const wchar_t* url) {
        CFormFileInfo form;
        form.msgId = msgId;
        form.fileUrlPath = url;
        return form;
    }
    // The body answers every request until the next call, which is how a test changes what a
    // second download of the same template brings.
    void Serve(const std::string& body) { server.AnswerAll(body); }
    int32_t msgId = 0;
    testing_support::TempDir scratch;
};

}  // namespace

TEST_F(Templates, ArchiveIsFetchedIntoItsSubfolderAndUnpacked) {
    Serve(Archive(scratch, {{"form.xml", "<form/>"}, {"img/logo.png", "png"}}));
    CFormFileInfo form = Form(L"tpl/form1.zip");
    ASSERT_TRUE(proxy->DownloadFormTemplate(&form, 4));

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The 4 handed to DownloadFormTemplate has to come back in the request path.
    EXPECT_EQ(requests[0].path, FilePath(4, L"DOWNLOAD_FILE"));
    EXPECT_EQ(requests[0].Field("fileName"), "tpl/form1.zip");
    // The subfolder is the last part of the URL without its .zip: "tpl/form1.zip" gives "form1/".
    // The archive stays in that folder beside the files unpacked from it.
    const std::string folder = testing_support::Native(FormFolder(msgId) + "form1/");
    EXPECT_TRUE(Exists(folder + "form1.zip"));
    EXPECT_EQ(form.templateFilePath.Str(), Text::FromUtf8(folder));
    EXPECT_EQ(ReadAll(folder + "form.xml"), "<form/>");
    EXPECT_EQ(ReadAll(folder + "img/logo.png"), "png");
}

// Windows takes folder names in any case as one: a second template whose
// folder differs only in case gets a free one, the first stays its own.
TEST_F(Templates, AFolderThatMeetsAnotherInAnotherCaseGetsAFreeOne) {
    Serve(Archive(scratch, {{"form.xml", "<first/>"}}));
    CFormFileInfo first = Form(L"tpl/case.zip");
    ASSERT_TRUE(proxy->DownloadFormTemplate(&first, 4));
    Serve(Archive(scratch, {{"form.xml", "<second/>"}}));
    CFormFileInfo second = Form(L"tpl/CASE.zip");
    ASSERT_TRUE(proxy->DownloadFormTemplate(&second, 4));
    // The second folder keeps the spelling of its own URL and gets a number, so "CASE.zip" goes to
    // "CASE (2)/". This is expected on file systems that tell case apart as well.
    const std::string base = FormFolder(msgId);
    EXPECT_EQ(first.templateFilePath.Str(), Text::FromUtf8(testing_support::Native(base + "case/")));
    EXPECT_EQ(second.templateFilePath.Str(), Text::FromUtf8(testing_support::Native(base + "CASE (2)/")));
    EXPECT_EQ(ReadAll(testing_support::Native(base + "case/form.xml")), "<first/>");
    EXPECT_EQ(ReadAll(testing_support::Native(base + "CASE (2)/form.xml")), "<second/>");
    // The same name again is the same template's folder.
    ASSERT_TRUE(proxy->DownloadFormTemplate(&first, 4));
    EXPECT_EQ(first.templateFilePath.Str(), Text::FromUtf8(testing_support::Native(base + "case/")));
}

// Only a .zip ending is cut from the folder name: "form2.xls" lands in "form2.xls/form2.xls",
// while "tpl/T3.zip" lands in "T3/T3.zip". An empty body counts as a template too and leaves a
// file of zero bytes.
TEST_F(Templates, AFileThatIsNoArchiveIsTheTemplateAsItIs) {
    for (const auto& [url, body, subfolder] :
         {std::make_tuple(L"form2.xls", std::string("a spreadsheet, not an archive"), "form2.xls"),
          std::make_tuple(L"tpl/T3.zip", std::string(), "T3")}) {
        Serve(body);
        CFormFileInfo form = Form(url);
        LogCapture log;
        ASSERT_TRUE(proxy->DownloadFormTemplate(&form, 0)) << subfolder;
        const std::string folder = testing_support::Native(FormFolder(msgId) + subfolder + "/");
        EXPECT_EQ(form.templateFilePath.Str(), Text::FromUtf8(folder));
        // For "tpl/T3.zip" the slash is at 3 and the name starts at 4. "form2.xls" has no slash,
        // so rfind gives npos, and npos + 1 wraps round to 0 and keeps the whole text.
        const std::string name = Text::ToUtf8(url).substr(Text::ToUtf8(url).rfind('/') + 1);
        EXPECT_EQ(ReadAll(folder + name), body) << subfolder;
        // The file unpacked beside the folder, before the swap, is the one named.
        const auto lines = log.MessagesOf(L"CConfigData::UnZipFile");
        ASSERT_EQ(lines.size(), 1u) << subfolder;
        EXPECT_EQ(lines[0].rfind(L"打不开压缩文件 filename=", 0), 0u);
        // The folder in the message is a passing one, so only the end is compared: for "T3.zip"
        // the last 7 characters, a separator and the name. Byte and wide lengths agree because the
        // names are ASCII.
        EXPECT_EQ(lines[0].substr(lines[0].size() - name.size() - 1), std::wstring(1, FileSys::kSeparator) + Text::FromUtf8(name));
    }
}

// An archive that cannot be unpacked whole fails, whatever stops it, and
// nothing of it is kept: no file anywhere and no changed record.
TEST_F(Templates, AnArchiveThatCannotBeUnpackedWholeFailsAndLeavesNothing) {
    // A ZIP keeps its directory at the end, so half of the bytes still begin like an archive but
    // cannot be opened as one. In the other cases a good entry comes first, so stopping at the bad
    // one could leave good.xml behind. "a" and "a/b" clash because a file already has the name the
    // folder needs.
    const std::string good = Archive(scratch, {{"form.xml", "<form/>"}});
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"truncated", good.substr(0, good.size() / 2)},
        {"an entry that would leave the folder", Archive(scratch, {{"good.xml", "ok"}, {"../escape.txt", "x"}})},
        {"an absolute entry", Archive(scratch, {{"good.xml", "ok"}, {"/tmp/absolute.txt", "x"}})},
        {"a link entry", Archive(scratch, {{"good.xml", "ok"}, {"link", "/etc/passwd", true}})},
        {"an entry that cannot be written", Archive(scratch, {{"good.xml", "ok"}, {"a", "x"}, {"a/b", "y"}})},
    };
    for (const Case& c : cases) {
        Serve(c.body);
        const auto before = FilesUnderRoot();
        CFormFileInfo form = Form(L"tpl/cut.zip");
        // A value set beforehand tells a record left alone from one that was cleared.
        form.templateFilePath = L"/earlier/";
        LogCapture log;
        EXPECT_FALSE(proxy->DownloadFormTemplate(&form, 0)) << c.what;
        EXPECT_TRUE(log.Contains(L"模板文件路径为空")) << c.what;
        EXPECT_EQ(form.templateFilePath.Str(), L"/earlier/");
        EXPECT_EQ(FilesUnderRoot(), before) << c.what;
        // Checked apart from the file list, so that an empty leftover folder fails the test as
        // well.
        EXPECT_FALSE(Exists(FormFolder(msgId) + "cut")) << c.what;
        EXPECT_FALSE(Exists("/tmp/absolute.txt"));
    }
}

// A second download replaces the template as a whole or not at all; what the
// user saved in the folder stays where it was either way.
TEST_F(Templates, ANewTemplateIsSwappedInWholeOrNotAtAll) {
    Serve(Archive(scratch, {{"form.xml", "old"}, {"img/old.png", "o"}}));
    CFormFileInfo form = Form(L"tpl/T1.zip");
    ASSERT_TRUE(proxy->DownloadFormTemplate(&form, 0));
    const std::string folder = testing_support::Native(FormFolder(msgId) + "T1/");
    ASSERT_TRUE(FileSys::WriteFileAtomic(Text::FromUtf8(folder + "userdata.xml"), "filled"));
    const auto before = FilesUnderRoot();

    // form.xml comes before the clash of "a" with "a/b", so unpacking straight into the folder
    // would already have replaced "old" by the time it failed.
    Serve(Archive(scratch, {{"form.xml", "new"}, {"a", "x"}, {"a/b", "y"}}));
    EXPECT_FALSE(proxy->DownloadFormTemplate(&form, 0));
    EXPECT_EQ(FilesUnderRoot(), before);
    // The list compared above holds paths only; a file overwritten under the same name shows up
    // only in its content.
    EXPECT_EQ(ReadAll(folder + "form.xml"), "old");

    Serve(Archive(scratch, {{"form.xml", "new"}, {"img/new.png", "n"}}));
    ASSERT_TRUE(proxy->DownloadFormTemplate(&form, 0));
    EXPECT_EQ(form.templateFilePath.Str(), Text::FromUtf8(folder));
    EXPECT_EQ(ReadAll(folder + "form.xml"), "new");
    EXPECT_EQ(ReadAll(folder + "img/new.png"), "n");
    EXPECT_EQ(ReadAll(folder + "userdata.xml"), "filled");
    EXPECT_EQ(ReadAll(folder + "img/old.png"), "o");  // as an overwrite in place keeps it
    EXPECT_FALSE(Exists(FormFolder(msgId) + "T1 (1)"));
    // Runs after both the failed and the successful download, so neither may leave a working
    // folder behind.
    for (const std::string& path : FilesUnderRoot())
        EXPECT_EQ(path.find(".template-"), std::string::npos) << path;
}

TEST_F(Templates, AFileWhereTheTemplateFolderGoesIsMovedAsideNotRemoved) {
    const std::string forms = FormFolder(msgId);
    // No download has made the form folder yet, and the file has to be in place before the first
    // one.
    ASSERT_TRUE(FileSys::CreateDirs(Text::FromUtf8(forms)));
    ASSERT_TRUE(FileSys::WriteFileAtomic(Text::FromUtf8(forms + "T4"), "mine"));
    Serve(Archive(scratch, {{"form.xml", "<form/>"}}));
    CFormFileInfo form = Form(L"tpl/T4.zip");
    ASSERT_TRUE(proxy->DownloadFormTemplate(&form, 0));
    EXPECT_EQ(ReadAll(forms + testing_support::Native("T4/form.xml")), "<form/>");
    EXPECT_EQ(ReadAll(forms + "T4 (1)"), "mine");
}

TEST_F(Templates, HostileOrMissingNamesAreRefusedBeforeAnyRequest) {
    // The server would answer with a usable body, so the empty request list further down shows
    // that the name itself was refused.
    Serve("x");
    const auto before = FilesUnderRoot();
    // What counts is the last part after either kind of slash, less .zip: "tpl/...zip" leaves
    // "..", "..zip" leaves ".", and "tpl/" leaves nothing. None of these can name a subfolder.
    for (const wchar_t* url : {L"", L"tpl/...zip", L"tpl/..", L"tpl/.", L"tpl/", L"a\\..", L"..zip"}) {
        LogCapture log;
        CFormFileInfo form = Form(url);
        EXPECT_FALSE(proxy->DownloadFormTemplate(&form, 0)) << Text::ToUtf8(url);
        EXPECT_TRUE(log.Contains(L"URL路径不存在")) << Text::ToUtf8(url);
        EXPECT_TRUE(form.templateFilePath.IsEmpty());
    }
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(FilesUnderRoot(), before);
    EXPECT_FALSE(Exists(UserFolder() + "form"));  // no folder made either
    EXPECT_FALSE(proxy->DownloadFormTemplate(nullptr, 0));
}

TEST_F(Templates, ABackslashPathKeepsOnlyItsLastPart) {
    Serve(Archive(scratch, {{"f.xml", "f"}}));
    // Cutting at "/" alone would leave "..\..\evil.zip", which climbs two folders on Windows.
    // Cutting at both slashes leaves "evil.zip" and so the folder "evil".
    CFormFileInfo form = Form(L"x/..\\..\\evil.zip");
    ASSERT_TRUE(proxy->DownloadFormTemplate(&form, 0));
    EXPECT_EQ(ReadAll(FormFolder(msgId) + "evil/f.xml"), "f");
}

TEST_F(Templates, AFailedDownloadLeavesNoFolderAndNoChange) {
    // The error reply has a body on purpose: taken for a file that is no archive, "no" would pass
    // as a template.
    server.Answer([](const ChannelServer::Request&) { return ChannelServer::Reply{404, "no"}; });
    CFormFileInfo form = Form(L"tpl/form1.zip");
    form.templateFilePath = L"/earlier/";
    LogCapture log;
    EXPECT_FALSE(proxy->DownloadFormTemplate(&form, 0));
    EXPECT_TRUE(log.Contains(L"下载文件失败或下载的本地文件不存在 filename=" +
                             Text::FromUtf8(testing_support::Native(FormFolder(msgId) + "form1/form1.zip"))));
    EXPECT_EQ(form.templateFilePath.Str(), L"/earlier/");
    EXPECT_FALSE(Exists(FormFolder(msgId) + "form1"));
}

// Form templates (slot 14): download into a subfolder named after the
// template, unpack there, and nothing lands outside the folders.
#include <zip.h>

#include <filesystem>
#include <tuple>

#include "HostOpsFixture.h"
#include "platform/base/Text.h"

using testing_support::Exists;
using testing_support::LogCapture;
using testing_support::ReadAll;

namespace {

// The external attributes of a Unix symbolic link entry (S_IFLNK | 0777), on any platform.
constexpr zip_uint32_t kUnixSymlink = 0120777;

// For a symbolic link entry, content is the target of the link.
struct Entry {
    std::string name;
    std::string content;
    bool symlink = false;
};

// A ZIP archive with its entry names stored exactly as given.
std::string Archive(const testing_support::TempDir& scratch, const std::vector<Entry>& entries) {
    const std::string path = scratch.File("archive.zip");
    int error = 0;
    // Repeated calls with the same scratch folder reuse one file name, so truncating keeps entries
    // of an earlier archive out.
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(zip, nullptr);
    for (const Entry& entry : entries) {
        // libzip does not copy the buffer, and the final 0 tells it not to free it. The entries
        // must therefore stay alive until zip_close, which is when the data is read.
        zip_source_t* source = zip_source_buffer(zip, entry.content.data(), entry.content.size(), 0);
        zip_int64_t index = zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
        EXPECT_GE(index, 0) << entry.name;
        // For a Unix entry the file mode sits in the upper 16 bits of the attributes, hence the
        // shift: 0120777 becomes 0xA1FF0000.
        if (entry.symlink)
            zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             kUnixSymlink << 16);
    }
    // The archive is written to disk by this call, so reading the file any earlier would miss it.
    EXPECT_EQ(zip_close(zip), 0);
    return ReadAll(path);
}

class Templates : public HostOpsTest {
protected:
    // These tests need the record id that names the form folder, so the activity is stored without
    // download files.
    void SetUp() override { msgId = StoreActivity(SampleActivity(7003, 0)); }
    CFormFileInfo Form(const wchar_t* url) {
        CFormFileInfo form;
        form.msgId = msgId;
        form.fileUrlPath = url;
        return form;
    }
    void Serve(const std::string& body) { server.AnswerAll(body); }
    int32_t msgId = 0;
    testing_support::TempDir scratch;
};

}  // namespace

TEST_F(Templates, ArchiveIsFetchedIntoItsSubfolderAndUnpacked) {
    Serve(Archive(scratch, {{"form.xml", "<form/>"}, {"img/logo.png", "png"}}));
    CFormFileInfo form = Form(L"tpl/form1.zip");
    // Origin 4 sends the request to the /localfiles prefix. From tpl/form1.zip the last part gives
    // the file name form1.zip, and without its extension the subfolder form1; the archive stays
    // there beside its unpacked content.
    ASSERT_TRUE(proxy->DownloadFormTemplate(&form, 4));

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, FilePath(4, L"DOWNLOAD_FILE"));
    EXPECT_EQ(requests[0].Field("fileName"), "tpl/form1.zip");
    const std::string folder = testing_support::Native(FormFolder(msgId) + "form1/");
    EXPECT_TRUE(Exists(folder + "form1.zip"));
    EXPECT_EQ(form.templateFilePath.Str(), Text::FromUtf8(folder));
    EXPECT_EQ(ReadAll(folder + "form.xml"), "<form/>");
    EXPECT_EQ(ReadAll(folder + "img/logo.png"), "png");
}

TEST_F(Templates, ABodyThatIsNoArchiveFailsAndLeavesNothing) {
    // A name without ".zip" is its own subfolder; a truncated archive is no archive either.
    const std::string archive = Archive(scratch, {{"form.xml", "<form/>"}});
    // Half of a real archive still starts like one but lacks the directory at its end, so it shows
    // that the opening bytes alone are not enough.
    for (const auto& [url, body, subfolder] :
         {std::make_tuple(L"form2.xls", std::string("a spreadsheet, not an archive"), "form2.xls"),
          std::make_tuple(L"tpl/cut.zip", archive.substr(0, archive.size() / 2), "cut")}) {
        Serve(body);
        const auto before = FilesUnderRoot();
        CFormFileInfo form = Form(url);
        // A recognisable earlier value, to show that a failed call leaves the field as it found
        // it.
        form.templateFilePath = L"/earlier/";
        LogCapture log;
        EXPECT_FALSE(proxy->DownloadFormTemplate(&form, 0)) << subfolder;
        EXPECT_TRUE(log.Contains(L"模板文件路径为空")) << subfolder;
        EXPECT_EQ(form.templateFilePath.Str(), L"/earlier/");
        EXPECT_EQ(FilesUnderRoot(), before) << subfolder;
        // FilesUnderRoot lists no folders, so an empty subfolder left behind would show up only
        // here.
        EXPECT_FALSE(Exists(FormFolder(msgId) + subfolder)) << subfolder;
    }
}

TEST_F(Templates, HostileArchiveEntriesStayInsideTheTemplateFolder) {
    // The names climb out by one level, by several, from the root and by way of a subfolder; the
    // last entry is a link pointing outside.
    Serve(Archive(scratch, {{"good.xml", "ok"},
                            {"../escape.txt", "x"},
                            {"../../../../escape2.txt", "x"},
                            {"/tmp/absolute.txt", "x"},
                            {"sub/../../escape3.txt", "x"},
                            {"link", "/etc/passwd", true}}));
    const auto before = FilesUnderRoot();
    CFormFileInfo form = Form(L"tpl/hostile.zip");
    // Bad entries do not fail the call: it succeeds and good.xml is unpacked.
    ASSERT_TRUE(proxy->DownloadFormTemplate(&form, 0));
    const std::string folder = testing_support::Native(FormFolder(msgId) + "hostile/");
    EXPECT_EQ(ReadAll(folder + "good.xml"), "ok");
    // This path is not under the module root, so the walk below would not find it.
    EXPECT_FALSE(Exists("/tmp/absolute.txt"));
    for (const std::string& path : FilesUnderRoot()) {
        if (before.count(path)) continue;
        // rfind with position 0 tests for a prefix. Both sides go through Slashed so that the kind
        // of separator cannot decide the result.
        EXPECT_EQ(testing_support::Slashed(path).rfind(testing_support::Slashed(folder), 0), 0u) << path;
        EXPECT_FALSE(std::filesystem::is_symlink(path)) << path;
    }
}

TEST_F(Templates, HostileOrMissingNamesAreRefusedBeforeAnyRequest) {
    Serve("x");
    const auto before = FilesUnderRoot();
    // The name is judged after cutting off ".zip": "...zip" leaves ".." and "..zip" leaves ".",
    // both of which would name a folder other than a new subfolder. "tpl/" has no last part at
    // all, and "a\.." shows that a backslash separates too.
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
    // Splitting at slashes alone would leave "..\..\evil.zip" as the name. Splitting at both kinds
    // leaves evil.zip, and so the subfolder evil.
    CFormFileInfo form = Form(L"x/..\\..\\evil.zip");
    ASSERT_TRUE(proxy->DownloadFormTemplate(&form, 0));
    EXPECT_EQ(ReadAll(FormFolder(msgId) + "evil/f.xml"), "f");
}

TEST_F(Templates, AFailedDownloadLeavesNoFolderAndNoChange) {
    server.Answer([](const ChannelServer::Request&) { return ChannelServer::Reply{404, "no"}; });
    CFormFileInfo form = Form(L"tpl/form1.zip");
    form.templateFilePath = L"/earlier/";
    LogCapture log;
    EXPECT_FALSE(proxy->DownloadFormTemplate(&form, 0));
    // The log line holds the full local path the archive would have had, subfolder included,
    // although that subfolder must not exist afterwards.
    EXPECT_TRUE(log.Contains(L"下载文件失败或下载的本地文件不存在 filename=" +
                             Text::FromUtf8(testing_support::Native(FormFolder(msgId) + "form1/form1.zip"))));
    EXPECT_EQ(form.templateFilePath.Str(), L"/earlier/");
    EXPECT_FALSE(Exists(FormFolder(msgId) + "form1"));
}

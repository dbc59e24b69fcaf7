// A data path of 360 characters (over 1,040 bytes of UTF-8), past what the
// plain Windows calls (260 characters) and SQLite's plain Windows file layer
// (1,040 bytes) take: the database opens, files download into it and a form
// template unpacks there.
#include <zip.h>

#include "HostOpsFixture.h"
#include "config/ConfigData.h"
#include "platform/os/FileSystem.h"
#include "platform/base/Text.h"

using testing_support::ReadAll;

namespace {

std::string TemplateArchive(const testing_support::TempDir& scratch) {
    const std::string path = scratch.File("t.zip");
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(zip, nullptr);
    static const char kForm[] = "<cellformData/>";
    zip_file_add(zip, "form.xml", zip_source_buffer(zip, kForm, sizeof kForm - 1, 0), ZIP_FL_ENC_RAW);
    EXPECT_EQ(zip_close(zip), 0);
    return ReadAll(path);
}

}  // namespace

TEST_F(HostOpsTest, ADataPathOf360CharactersHoldsTheDatabaseDownloadsAndTemplates) {
    std::wstring root = Text::FromUtf8(module.root().path()) + L"long";
    // SQLite's Unix file layer takes paths of 512 bytes at most: there the characters are ASCII.
    const wchar_t level = testing_support::OnWindows() ? L'\u957f' : L'd';  // "long"
    while (root.size() < 360) root += FileSys::kSeparator + std::wstring(40, level);
    root = FileSys::PlatformPath(root) + FileSys::kSeparator;
    ASSERT_TRUE(FileSys::CreateDirs(root));
    CConfigData::GetInstance()->SetDataPath(root);
    ASSERT_TRUE(proxy->SetUserInfo(kAccount, kTaxpayer, L"grp", L"person", L"post", kToken, L"appkey"));
    const std::wstring db = Session().dbPath;
    ASSERT_EQ(db.rfind(root, 0), 0u) << Text::ToUtf8(db);

    const int32_t msgId = StoreActivity(SampleActivity(7005, 1));
    ASSERT_GT(msgId, 0);
    BaseLib::CList<CDownLoadFileInfo> files;
    ASSERT_TRUE(proxy->GetDownloadFileList(std::to_wstring(msgId).c_str(), &files));
    ASSERT_EQ(files.GetSize(), 1);
    server.AnswerAll("file bytes");
    ASSERT_TRUE(proxy->DownloadFile(files.GetAt(0), 0));
    const std::wstring folder = files.GetAt(0)->filePath.Str();
    EXPECT_EQ(folder.rfind(root, 0), 0u);
    std::string bytes;
    EXPECT_TRUE(FileSys::ReadFile(folder + L"f0.pdf", bytes));
    EXPECT_EQ(bytes, "file bytes");
    EXPECT_EQ(Scalar(L"SELECT STORED_NAME AS v FROM CHNL_DOWNLOAD_FILE WHERE FILE_ID = ?",
                     {files.GetAt(0)->fileId}),
              L"f0.pdf");

    testing_support::TempDir scratch;
    server.AnswerAll(TemplateArchive(scratch));
    CFormFileInfo form;
    form.msgId = msgId;
    form.fileUrlPath = L"forms/t.zip";
    ASSERT_TRUE(proxy->DownloadFormTemplate(&form, 0));
    EXPECT_TRUE(FileSys::ReadFile(form.templateFilePath.Str() + L"form.xml", bytes));
    EXPECT_EQ(bytes, "<cellformData/>");
    EXPECT_EQ(form.templateFilePath.Str().rfind(root, 0), 0u);
    CConfigData::GetInstance()->SetDataPath(L"");
}

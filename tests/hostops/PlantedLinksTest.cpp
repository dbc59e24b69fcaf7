// Links planted in the user's folder: whether the download folder, a dated
// folder, the form folder, a template's subfolder, a folder a record names
// or a folder inside a template is a symbolic link, nothing is written
// through it; the refusal is logged, and a link inside an earlier template
// goes with that template when a new one takes its place.
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <functional>

#include "HostOpsFixture.h"
#include "config/ConfigData.h"
#include "platform/base/Text.h"

namespace fs = std::filesystem;
using testing_support::Exists;
using testing_support::LogCapture;
using testing_support::ReadAll;

namespace {

// A ZIP archive of the named entries.
std::string Archive(const testing_support::TempDir& scratch, const std::vector<std::string>& names) {
    const std::string path = scratch.File("t.zip");
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const std::string& name : names)
        zip_file_add(zip, name.c_str(), zip_source_buffer(zip, "x", 1, 0), ZIP_FL_ENC_UTF_8);
    zip_close(zip);
    return ReadAll(path);
}

class PlantedLinks : public HostOpsTest {
protected:
    void SetUp() override {
        msgId = StoreActivity(SampleActivity(7004, 1));
        ASSERT_TRUE(proxy->GetDownloadFileList(std::to_wstring(msgId).c_str(), &files));
        ASSERT_EQ(files.GetSize(), 1);
    }
    // Makes the folder's parents and the folder itself a link to outside;
    // false when this system makes no link its file attributes show as one.
    bool Plant(const std::string& folder) {
        std::string path = folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
        fs::create_directories(fs::path(path).parent_path());
        fs::remove_all(path);
        return testing_support::MakeSymlink(outside.path(), path) && testing_support::IsSymlink(path);
    }
    bool OutsideIsEmpty() const { return fs::is_empty(outside.path()); }

    int32_t msgId = 0;
    BaseLib::CList<CDownLoadFileInfo> files;
    testing_support::TempDir outside;
    testing_support::TempDir scratch;
};

// Wine makes a link with CreateSymbolicLinkW but reports no reparse point for
// it, so there the refusal cannot be shown.
constexpr const char* kNoLinks = "this system makes no link that its file attributes show as one";

}  // namespace

TEST_F(PlantedLinks, NothingIsWrittenThroughALinkBelowTheUsersFolder) {
    server.Answer([this](const ChannelServer::Request& request) {
        if (request.Field("fileName") == "tpl/T1.zip") return ChannelServer::Reply{200, Archive(scratch, {"a.xml"})};
        return ChannelServer::Reply{200, "bytes"};
    });
    const std::string month = Text::ToUtf8(CConfigData::GetInstance()->GetMonthText());
    auto download = [this] {
        CDownLoadFileInfo file(*files.GetAt(0));
        return proxy->DownloadFile(&file, 0);
    };
    auto mainPage = [this] {
        BaseLib::CTString path;
        return proxy->GetMainPage(std::to_wstring(msgId).c_str(), 0, &path);
    };
    auto formTemplate = [this] {
        CFormFileInfo form;
        form.msgId = msgId;
        form.fileUrlPath = L"tpl/T1.zip";
        return proxy->DownloadFormTemplate(&form, 0);
    };
    auto recordFolder = [this] {
        CUploadFileInfo upload;
        upload.msgId = msgId;
        upload.fileUrlPath = L"g/up.pdf";
        upload.filePath = Text::FromUtf8(UserFolder() + "picked/");
        return proxy->DownloadFile(&upload, 0);
    };
    struct Case {
        std::string link;  // below the user's folder
        std::function<bool()> operation;
        const wchar_t* refusal;
    } cases[] = {
        {"download", download, L"refused: the folder is a link"},
        {"download", mainPage, L"refused: the folder is a link"},
        {"download/" + month, download, L"refused: the folder is a link"},
        {"download/" + month + "/" + std::to_string(msgId), download, L"refused: the folder is a link"},
        {"download/" + month + "/7004", mainPage, L"refused: the folder is a link"},
        {"form", formTemplate, L"refused: the folder is a link"},
        {"form/" + month + "/" + std::to_string(msgId) + "/T1", formTemplate,
         L"refused: a folder below the user's folder is a link"},
        {"picked", recordFolder, L"refused: a folder below the user's folder is a link"},
    };
    for (const Case& c : cases) {
        if (!Plant(UserFolder() + c.link)) GTEST_SKIP() << kNoLinks;
        LogCapture log;
        EXPECT_FALSE(c.operation()) << c.link;
        bool told = false;
        for (const std::wstring& message : log.Messages()) told = told || message.rfind(c.refusal, 0) == 0;
        EXPECT_TRUE(told) << c.link;
        EXPECT_TRUE(OutsideIsEmpty()) << c.link;
        fs::remove(UserFolder() + c.link);
    }
    EXPECT_TRUE(server.Requests().empty());  // refused before anything was fetched
}

TEST_F(PlantedLinks, ALinkInTheEarlierTemplateFolderIsNotWrittenThrough) {
    server.AnswerAll(Archive(scratch, {"form.xml", "img/logo.png", "img/deep/x.png"}));
    if (!Plant(FormFolder(msgId) + "T2/img")) GTEST_SKIP() << kNoLinks;
    CFormFileInfo form;
    form.msgId = msgId;
    form.fileUrlPath = L"tpl/T2.zip";
    LogCapture log;
    ASSERT_TRUE(proxy->DownloadFormTemplate(&form, 0));
    EXPECT_TRUE(Exists(FormFolder(msgId) + "T2/form.xml"));
    // The new template took the folder's place whole; the link went with the earlier one.
    EXPECT_FALSE(testing_support::IsSymlink(FormFolder(msgId) + "T2/img"));
    EXPECT_TRUE(Exists(FormFolder(msgId) + "T2/img/deep/x.png"));
    EXPECT_TRUE(OutsideIsEmpty());
}

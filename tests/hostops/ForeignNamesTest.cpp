// File and folder names that no Chinese (or Western) ANSI code page holds:
// picked, uploaded, downloaded and found in their folder under those names.
#include <filesystem>

#include "HostOpsFixture.h"
#include "platform/base/Text.h"

namespace {

// Characters from several scripts at once, so that no single ANSI code page can hold the whole
// name. The emoji lies outside the basic plane and takes two UTF-16 units, which also catches code
// that treats one wchar_t as one character on Windows.
const std::string kName = "€😀ﬀ한";  // euro, emoji, ligature, Korean

class ForeignNames : public HostOpsTest {};

// Gives the names directly inside the folder, as UTF-8 and without descending. An error ends the
// loop instead of throwing, so a missing folder gives an empty set.
std::set<std::string> Listed(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(std::filesystem::u8path(folder), ec), end; !ec && it != end;
         it.increment(ec))
        names.insert(it->path().filename().u8string());
    return names;
}

}  // namespace

TEST_F(ForeignNames, AFileAndItsFolderKeepTheirNamesUpAndDown) {
    const int32_t msgId = StoreActivity(SampleActivity(7003, 0));
    // The folder and the file both carry the name, so opening the picked file tests the whole
    // path.
    const std::string picked = module.root().Write("选" + kName + "/" + kName + ".pdf", "bytes up");
    CUploadFileInfo up;
    up.msgId = msgId;
    up.ruleId = 101;
    up.fileShowName = Text::FromUtf8(kName + ".pdf");
    ASSERT_TRUE(proxy->AddFileInfo(Text::FromUtf8(picked).c_str(), &up));
    BaseLib::CList<CUploadFileInfo> files;
    // The list gets its own heap copy; the id assigned by the server is therefore read from the
    // list below and not from up.
    files.Add(new CUploadFileInfo(up));
    // The reply names the rule id of the uploaded file and the server's id for it, which ends up
    // in remoteFileId.
    server.AnswerAll(Envelope(kOk, R"([{"ruleId":101,"fileId":9101}])"));
    ASSERT_TRUE(proxy->UploadFile(7003, L"", &files, 0));
    std::vector<ChannelServer::Request> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].files.size(), 1u);
    EXPECT_EQ(requests[0].files[0].filename, kName + ".pdf");
    EXPECT_EQ(requests[0].files[0].content, "bytes up");
    EXPECT_EQ(files.GetAt(0)->remoteFileId, 9101);

    // Down: the name comes from the server path, into the activity's folder.
    server.Answer([](const ChannelServer::Request& request) {
        return ChannelServer::Reply{200, "bytes of " + request.Field("fileName")};
    });
    CUploadFileInfo down;
    down.msgId = msgId;
    down.ruleId = 100;
    down.fileUrlPath = Text::FromUtf8("group1/目录/" + kName + ".txt");
    ASSERT_TRUE(proxy->AddFileInfo(&down));
    ASSERT_TRUE(proxy->DownloadFile(&down, 0));
    const std::string folder = DownloadFolder(msgId);
    EXPECT_EQ(testing_support::ReadAll(folder + kName + ".txt"), "bytes of group1/目录/" + kName + ".txt");
    // The exact set is compared: a file saved under a name with replaced characters, or a second
    // file beside it, would fail here.
    EXPECT_EQ(Listed(folder), (std::set<std::string>{kName + ".txt"}));
    // The upload must leave the picked file in place under its own name and add nothing next to
    // it.
    EXPECT_EQ(Listed(module.root().path() + "选" + kName), (std::set<std::string>{kName + ".pdf"}));
}

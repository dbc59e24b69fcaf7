// Every slot on content as a host reaches it: the built library loaded with
// at run time, the interface from the public header only, each slot called once
// with its effect checked on the wire, on disk or in the user's database.
#include <set>

#include "HostOpsFixture.h"
#include "platform/os/Clock.h"
#include "platform/base/Text.h"

using testing_support::Exists;
using testing_support::ReadAll;

namespace {

// Two proxies are alive here. The base class creates one inside the test program, and
// StoreActivity and Scalar use its session; host comes from the loaded library and is the one
// under test. What they have in common is on disk: channel.xml, the user's database and the user's
// folders.
class LoadedModule : public HostOpsTest {
protected:
    void SetUp() override {
        // With the clock still fixed, DownloadFolder and FormFolder would name the month 2024-05
        // while the library files things under the present month.
        Clock::Clear();  // the loaded library keeps its own clock, which runs
        ASSERT_TRUE(library.Open(std::string(SKIFFLINE_BUILT_MODULE_DIR) + "/" +
                                 testing_support::ModuleFileName()))
            << library.Error();
        // The casts are unchecked, so these function types must agree with what the library
        // exports under the two names.
        get = reinterpret_cast<IChannelProxy* (*)()>(library.Symbol("GetChannelProxy"));
        release = reinterpret_cast<void (*)()>(library.Symbol("Release"));
        ASSERT_TRUE(get && release);
        host = get();
        // The user set by the base class is known only to the test program's proxy, so the
        // library's proxy needs its own.
        ASSERT_TRUE(host->SetUserInfo(kAccount, kTaxpayer, L"grp", L"person", L"post", kToken, L"appkey"));
        server.Answer([this](const ChannelServer::Request& request) { return Serve(request); });
    }
    // gtest calls this even when SetUp stopped at a failed assertion, hence the null test. release
    // is code inside the library and has to run before Close unloads it.
    void TearDown() override {
        if (release) release();
        library.Close();
    }
    // Known API paths get fixed envelopes, and the rest are answered with an echo of the request.
    // A file request for group1/M00/f0.pdf yields "bytes of group1/M00/f0.pdf" and the main page
    // of activity 7010 yields "bytes of 7010", so the content on disk proves which request
    // produced it.
    ChannelServer::Reply Serve(const ChannelServer::Request& request) {
        if (request.path == ChannelPath(0, L"UPLOAD_FILE_PACKAGE"))
            return {200, Envelope(kOk, "[{\"ruleId\":100,\"fileId\":8100}]")};
        if (request.path == ChannelPath(0, L"GET_HISTORY"))
            return {200, Envelope(kOk, "{\"status\":\"2\",\"upStream\":[],\"downStream\":[]}")};
        if (request.path == ChannelPath(4, L"GET_COLLECTION_PERIOD"))
            return {200, Envelope(kOk,
                                  "[{\"collectionPeriod\":\"202405\",\"startDate\":\"2024-05-01 00:00:00\","
                                  "\"endDate\":\"2024-05-15 23:59:59\"}]")};
        if (request.path == ChannelPath(1, L"SEND_SHORT_MSG")) return {200, Envelope(kOk)};
        // A template is an archive; the smallest one holds no entry.
        if (request.Field("fileName") == "tpl/T9.zip") return {200, std::string("PK\x05\x06", 4) + std::string(18, '\0')};
        return {200, "bytes of " + request.Field("fileName") + request.Field("activityId")};
    }
    // SQL cannot bind table or column names, so these are joined into the text and only the id is
    // a bound argument. For the same reason column may be an expression such as count(*).
    std::wstring Row(const std::wstring& table, const std::wstring& column, int32_t fileId) {
        return Scalar(L"SELECT " + column + L" AS v FROM " + table + L" WHERE FILE_ID = ?", {fileId});
    }

    testing_support::LoadedLibrary library;
    IChannelProxy* (*get)() = nullptr;
    void (*release)() = nullptr;
    IChannelProxy* host = nullptr;
};

}  // namespace

// The steps form one chain: later ones read records and files that earlier ones left, so moving a
// block changes what the following checks see.
TEST_F(LoadedModule, EverySlotOnContentIsReachedThroughTheLibrary) {
    const int32_t msgId = StoreActivity(SampleActivity(7010, 1));
    const std::wstring id = std::to_wstring(msgId);
    const std::string folder = DownloadFolder(msgId);

    BaseLib::CList<CDownLoadFileInfo> files;  // slots 19, 6, 2
    ASSERT_TRUE(host->GetDownloadFileList(id.c_str(), &files));
    ASSERT_EQ(files.GetSize(), 1);
    ASSERT_TRUE(host->DownloadFile(files.GetAt(0), 0));
    EXPECT_EQ(ReadAll(folder + "f0.pdf"), "bytes of group1/M00/f0.pdf");
    // fileId is the key of the local row, which Row looks up; the server's own id for this file is
    // 600.
    ASSERT_TRUE(host->UpdateFileState(msgId, 4, files.GetAt(0)->fileId, 0));
    EXPECT_EQ(Row(L"CHNL_DOWNLOAD_FILE", L"FILE_STATE", files.GetAt(0)->fileId), L"4");

    const std::wstring picked = Text::FromUtf8(module.root().Write("picked/a.pdf", "A"));
    BaseLib::CList<CUploadFileInfo> uploads;  // slots 11 (and 10), 12, 8, 5, 15
    CUploadFileInfo* upload = new CUploadFileInfo();
    // The list holds the pointer, so the fields set below through upload are the ones UploadFile
    // sees.
    uploads.Add(upload);
    upload->msgId = msgId;
    upload->ruleId = 100;
    ASSERT_TRUE(host->AddFileInfo(picked.c_str(), upload));
    ASSERT_TRUE(host->UpdateFileInfo(picked.c_str(), upload));
    ASSERT_TRUE(host->UploadFile(7010, L"r", &uploads, 0));
    // The reply from Serve names rule 100, the rule of this upload, and its fileId 8100 must end
    // up in the row.
    EXPECT_EQ(Row(L"CHNL_COMMON_FILE_UPLOAD", L"REMOTE_FILE_ID", upload->fileId), L"8100");
    upload->fileUrlPath = L"g/back.pdf";
    // With the stored name and folder emptied, the download has to work out both: the name from
    // the last part of g/back.pdf, the folder from the record id.
    upload->storedName.Empty();
    upload->filePath.Empty();
    ASSERT_TRUE(host->DownloadFile(upload, 0));
    EXPECT_TRUE(Exists(folder + "back.pdf"));
    CUploadFileInfo second;
    second.msgId = msgId;
    ASSERT_TRUE(host->AddFileInfo(&second));
    ASSERT_TRUE(host->DeleteFileInfo(second.fileId));
    // count(*) returns a row even when nothing matches, so "0" shows that the record is gone; any
    // other column would give "".
    EXPECT_EQ(Row(L"CHNL_COMMON_FILE_UPLOAD", L"count(*)", second.fileId), L"0");

    const std::wstring formPath = Text::FromUtf8(module.root().Write("forms/A1.xml", "<form/>"));
    BaseLib::CList<CFormFileInfo> forms;  // slots 9, 16, 13, 7, 4, 14
    CFormFileInfo* form = new CFormFileInfo();
    forms.Add(form);
    form->msgId = msgId;
    form->ruleId = 100;
    ASSERT_TRUE(host->AddFileInfo(form));
    ASSERT_TRUE(host->UpdateFormFileInfo(formPath.c_str(), form));
    form->fileUrlPath = L"g/A1-sent.xml";
    // This overload takes no path and writes the fields of the record, here the changed URL.
    ASSERT_TRUE(host->UpdateFileInfo(form));
    EXPECT_EQ(Row(L"CHNL_COLLECT_FILE_UPLOAD", L"FILE_URL_PATH", form->fileId), L"g/A1-sent.xml");
    ASSERT_TRUE(host->UploadFile(7010, L"r", &forms, 0));
    EXPECT_EQ(Row(L"CHNL_COLLECT_FILE_UPLOAD", L"FILE_STATE", form->fileId), L"2");
    // Emptied for the same reason as in the upload above, but a form file lands in the form
    // folder.
    form->storedName.Empty();
    form->filePath.Empty();
    ASSERT_TRUE(host->DownloadFile(form, 0));
    EXPECT_TRUE(Exists(FormFolder(msgId) + "A1-sent.xml"));
    form->fileUrlPath = L"tpl/T9.zip";
    ASSERT_TRUE(host->DownloadFormTemplate(form, 0));
    EXPECT_EQ(form->templateFilePath.Str(),
              Text::FromUtf8(testing_support::Native(FormFolder(msgId) + "T9/")));

    CFeedBackFileInfo reply;  // slot 3
    reply.storedName = L"reply.pdf";
    reply.fileUrlPath = L"fb/reply.pdf";
    ASSERT_TRUE(host->DownloadFile(&reply, 0));
    // No message id was set on the reply, so its file goes to the folder of id 0.
    EXPECT_TRUE(Exists(DownloadFolder(0) + "reply.pdf"));

    CActivity activity;  // slots 17, 18, 20
    ASSERT_TRUE(host->GetActivityDetail(id.c_str(), &activity));
    // One upload is left because the second was deleted above.
    EXPECT_EQ(activity.uploadFiles.GetSize(), 1);
    EXPECT_EQ(activity.formFiles.GetSize(), 1);
    BaseLib::CTString page;
    ASSERT_TRUE(host->GetMainPage(id.c_str(), 0, &page));
    EXPECT_EQ(ReadAll(Text::ToUtf8(page.Str())), "bytes of 7010");
    int32_t eventType = 0;
    BaseLib::CList<UploadHistoryInfo> history;
    BaseLib::CList<CDownLoadFileInfo> sentBack;
    ASSERT_TRUE(host->GetActivityHistory(7010, L"r", 0, &eventType, &history, &sentBack));
    // The server sends the status as the text "2"; the caller gets it as a number.
    EXPECT_EQ(eventType, 2);

    ASSERT_TRUE(host->UpdateReadState(id.c_str(), 1));  // slots 23, 22, 32
    ASSERT_TRUE(host->UpdateContentState(id.c_str(), 3));
    BaseLib::CTString taxpayers;
    // The arguments 1 and 3 repeat the read state and content state written just above.
    ASSERT_TRUE(host->GetTaxpayerList(1, 3, &taxpayers));
    EXPECT_EQ(taxpayers.Str(), kTaxpayer);

    EXPECT_EQ(host->SendShortMsg(L"139", L"hi", L"o"), 0);  // slots 30, 37
    CActivity period;
    // The ninth lies between the first and the fifteenth, the bounds of the one period Serve
    // offers.
    period.validStartDate = L"2024-05-09";
    period.origin = 4;
    ASSERT_TRUE(host->UpdateCollectionPeriod(&period));
    EXPECT_EQ(period.appointment.Str(),
              L"{\"collectionPeriod\":{\"startDate\":\"2024-05-01\",\"endDate\":\"2024-05-15\"}}");

    // A set folds the repeated downloads into one path, and comparing for equality fails on a
    // missing path as well as on an unexpected one.
    std::set<std::string> paths;
    for (const ChannelServer::Request& request : server.Requests()) paths.insert(request.path);
    EXPECT_EQ(paths, (std::set<std::string>{
                         FilePath(0, L"DOWNLOAD_FILE"), ChannelPath(0, L"UPLOAD_FILE_PACKAGE"),
                         ChannelPath(0, L"GET_MAIN_PAGE"), ChannelPath(0, L"GET_HISTORY"),
                         ChannelPath(1, L"SEND_SHORT_MSG"), ChannelPath(4, L"GET_COLLECTION_PERIOD")}));
}

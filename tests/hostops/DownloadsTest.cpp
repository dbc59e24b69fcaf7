// File downloads (slots 3-6), the main page (slot 18) and file states (slot 2).
#include <algorithm>
#include <filesystem>

#include "HostOpsFixture.h"
#include "platform/sqlite/CppSQLite3Pool.h"
#include "platform/os/Clock.h"
#include "platform/base/Text.h"
#include "platform/os/FileSystem.h"
#include "store/AccessDB.h"

using testing_support::Exists;
using testing_support::LogCapture;
using testing_support::ReadAll;

namespace {

// The file server answers a download with a body naming the requested file.
ChannelServer::Reply ServeFile(const ChannelServer::Request& request) {
    // Echoing the requested name lets a test tell from a file's content which URL it came from: a
    // request for group1/M00/f0.pdf leaves "bytes of group1/M00/f0.pdf" on disk.
    return {200, "bytes of " + request.Field("fileName")};
}

// Tests work on records listed through the proxy, so each has the real file id and Column can read
// its row back. That allows comparing three results of a download: the record in memory, the row
// and the file on disk. Until a test sets an answer, the server replies 404.
class Downloads : public HostOpsTest {
protected:
    // Stores an activity with two download files and lists them through the facade.
    void SetUp() override {
        msgId = StoreActivity(SampleActivity(7001));
        ASSERT_TRUE(proxy->GetDownloadFileList(std::to_wstring(msgId).c_str(), &files));
        // Guards the GetAt(0) and GetAt(1) calls in the tests; a fatal failure in SetUp keeps the
        // test body from running.
        ASSERT_EQ(files.GetSize(), 2);
    }
    // The column name is joined into the statement because it can't be bound; the file id is
    // bound. Values come back as text, so a state of 1 is compared with L"1".
    std::wstring Column(const char* column, int32_t fileId) {
        return Scalar(Text::FromUtf8(std::string("SELECT ") + column +
                                     " AS v FROM CHNL_DOWNLOAD_FILE WHERE FILE_ID = ?"),
                      {fileId});
    }
    int32_t msgId = 0;
    BaseLib::CList<CDownLoadFileInfo> files;
};

}  // namespace

TEST_F(Downloads, ActivityFileIsFetchedStoredAndThenKeptWithoutARequest) {
    server.Answer(ServeFile);
    // Points at the listed record itself, not a copy, so the values DownloadFile writes into it
    // are seen below.
    CDownLoadFileInfo* file = files.GetAt(0);
    ASSERT_TRUE(proxy->DownloadFile(file, 0));

    auto requests = server.Requests();
    // A fatal check, since requests[0] on an empty list would be undefined behaviour.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, FilePath(0, L"DOWNLOAD_FILE"));
    EXPECT_EQ(requests[0].Field("fileName"), "group1/M00/f0.pdf");
    EXPECT_NE(requests[0].Header("user_auth").find(Text::ToUtf8(kToken)), std::string::npos);

    const std::string folder = DownloadFolder(msgId);
    EXPECT_EQ(ReadAll(folder + "f0.pdf"), "bytes of group1/M00/f0.pdf");
    EXPECT_EQ(file->storedName.Str(), L"f0.pdf");
    EXPECT_EQ(file->filePath.Str(), Text::FromUtf8(folder));
    // The type is the extension without its dot, in the record and in the row.
    EXPECT_EQ(file->fileType.Str(), L"pdf");
    EXPECT_EQ(file->fileState, 1);
    EXPECT_EQ(file->downloadTime.Str(), GetNowText());
    EXPECT_EQ(Column("FILE_STATE", file->fileId), L"1");
    EXPECT_EQ(Column("STORED_NAME", file->fileId), L"f0.pdf");
    EXPECT_EQ(Column("FILE_PATH", file->fileId), Text::FromUtf8(folder));
    EXPECT_EQ(Column("FILE_TYPE", file->fileId), L"pdf");
    EXPECT_EQ(Column("DOWNLOAD_TIME", file->fileId), GetNowText());

    // A second call finds the file: no request and no write.
    Clock::SetFixed(kNow + 3600);
    // The copy carries the stored name and folder from the first download, which is how the file
    // is found again. The clock has moved on an hour, so a second write of the row would show as a
    // different download time.
    CDownLoadFileInfo again(*file);
    ASSERT_TRUE(proxy->DownloadFile(&again, 0));
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(Column("DOWNLOAD_TIME", file->fileId), file->downloadTime.Str());
}

TEST_F(Downloads, AFolderThatIsGoneFallsBackToTheDownloadFolder) {
    server.Answer(ServeFile);
    CDownLoadFileInfo* file = files.GetAt(1);
    // Nothing creates this folder, so the record names a place that doesn't exist when the
    // download starts.
    file->filePath = Text::FromUtf8(module.root().path() + "gone/");
    ASSERT_TRUE(proxy->DownloadFile(file, 4));
    EXPECT_EQ(server.Requests().at(0).path, FilePath(4, L"DOWNLOAD_FILE"));
    EXPECT_TRUE(Exists(DownloadFolder(msgId) + "f1.pdf"));
    // The record must follow the fallback, or a later call would look in the missing folder again.
    EXPECT_EQ(file->filePath.Str(), Text::FromUtf8(DownloadFolder(msgId)));
}

// Only the stored name changes, in memory: the show name is copied into it
// before the download, and the copy stays.
TEST_F(Downloads, AFailedDownloadChangesNothingButTheStoredNameCopy) {
    // Both passes use the same record. The second starts with the stored name already copied and
    // must still fail in the same way.
    for (int status : {404, 500}) {
        server.Answer([status](const ChannelServer::Request&) {
            return ChannelServer::Reply{status, "error page"};
        });
        LogCapture log;
        CDownLoadFileInfo* file = files.GetAt(0);
        // Without this, two empty names would satisfy the comparison of stored and show name
        // below.
        ASSERT_FALSE(file->fileShowName.IsEmpty());
        EXPECT_FALSE(proxy->DownloadFile(file, 0));
        EXPECT_TRUE(log.Contains(L"下载文件失败"));
        EXPECT_EQ(file->storedName.Str(), file->fileShowName.Str());
        EXPECT_TRUE(file->filePath.IsEmpty());
        EXPECT_EQ(file->fileState, 0);
        // The row keeps its old state and an empty stored name, although the record in memory now
        // holds the copied name.
        EXPECT_EQ(Column("FILE_STATE", file->fileId), L"0");
        EXPECT_EQ(Column("STORED_NAME", file->fileId), L"");
        // The folder has been made but holds nothing, so the error page was not left behind as the
        // file. is_empty throws if the folder is missing.
        EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::u8path(DownloadFolder(msgId)))) << status;
    }
}

TEST_F(Downloads, NamesFromOutsideStayInTheirFolder) {
    server.Answer(ServeFile);
    // A name is cut to what follows its last slash or backslash, then loses trailing dots and
    // blanks: "..\\..\\y.pdf" gives "y.pdf", and "b.pdf . " gives "b.pdf". Names with nothing
    // left, such as "..." or "sub/", are refused, as are those with a colon and device names, even
    // with an extension as in "nul.txt".
    struct Case {
        const wchar_t* showName;
        const char* landsAs;  // nullptr: refused
    } cases[] = {{L"../x", "x"},
                 {L"..\\..\\y.pdf", "y.pdf"},
                 {L"/etc/z.pdf", "z.pdf"},
                 {L"a.txt.", "a.txt"},  // the name Windows keeps
                 {L"b.pdf . ", "b.pdf"},
                 {L"..", nullptr},
                 {L".", nullptr},
                 {L"...", nullptr},  // the folder itself on Windows
                 {L".. ", nullptr},
                 {L". ", nullptr},
                 {L"x:y.pdf", nullptr},  // an alternate stream on NTFS
                 {L"CON", nullptr},
                 {L"nul.txt", nullptr},
                 {L"sub/", nullptr},
                 {L"", nullptr}};
    const auto before = FilesUnderRoot();
    for (const Case& c : cases) {
        // A fresh copy for each case, so one case's folder and state don't reach the next. The
        // stored name is emptied to make the show name the one under test.
        CDownLoadFileInfo file(*files.GetAt(0));
        file.fileShowName = c.showName;
        file.storedName.Empty();
        LogCapture log;
        EXPECT_EQ(proxy->DownloadFile(&file, 0), c.landsAs != nullptr) << Text::ToUtf8(c.showName);
        if (c.landsAs) {
            EXPECT_TRUE(Exists(DownloadFolder(msgId) + c.landsAs));
            EXPECT_EQ(file.storedName.Str(), Text::FromUtf8(c.landsAs));
        } else {
            // The log shows the name as it came in, not the cleaned one, so a refused name can be
            // traced to its source.
            EXPECT_TRUE(log.Contains(L"文件路径或文件名称为空 urlpath=group1/M00/f0.pdf,filename=" +
                                     std::wstring(c.showName)));
        }
    }
    // Five of the fifteen cases have a name to land under, and those five names differ, so each
    // needs its own request.
    EXPECT_EQ(server.Requests().size(), 5u);  // refused names send nothing
    for (const std::string& path : FilesUnderRoot()) {
        if (!before.count(path)) {
            // rfind with position 0 tests for a prefix: every new file must lie under the download
            // folder. Both sides go through Slashed so that the kind of separator doesn't matter.
            EXPECT_EQ(
                testing_support::Slashed(path).rfind(testing_support::Slashed(DownloadFolder(msgId)), 0), 0u)
                << path;
        }
    }
}

// Windows takes names that differ in case for one file: a second file whose
// name meets the first's that way gets a free name, which its record keeps,
// rather than being answered with the first file's content.
TEST_F(Downloads, ANameThatMeetsAnotherInAnotherCaseGetsAFreeOne) {
    server.Answer(ServeFile);
    CDownLoadFileInfo* first = files.GetAt(0);
    CDownLoadFileInfo* second = files.GetAt(1);
    // The names differ in case alone, on every platform, so the clash must be found by comparing
    // names and not left to the file system.
    first->fileShowName = L"case.txt";
    second->fileShowName = L"CASE.TXT";
    ASSERT_TRUE(proxy->DownloadFile(first, 0));
    ASSERT_TRUE(proxy->DownloadFile(second, 0));
    EXPECT_EQ(server.Requests().size(), 2u);
    // The number goes before the extension and the name keeps its own case. The row must hold the
    // new name too, or the record could not find its file later.
    EXPECT_EQ(second->storedName.Str(), L"CASE (2).TXT");
    EXPECT_EQ(Column("STORED_NAME", second->fileId), L"CASE (2).TXT");
    // The two bodies differ by URL, so these checks would catch the second download overwriting
    // the first or being answered with its content.
    EXPECT_EQ(ReadAll(DownloadFolder(msgId) + "case.txt"), "bytes of group1/M00/f0.pdf");
    EXPECT_EQ(ReadAll(DownloadFolder(msgId) + "CASE (2).TXT"), "bytes of group1/M00/f1.pdf");

    // Each record then finds its own file again; the common file of the same
    // name, downloaded again, replaces only its own.
    CDownLoadFileInfo again(*second);
    ASSERT_TRUE(proxy->DownloadFile(&again, 0));
    EXPECT_EQ(again.storedName.Str(), L"CASE (2).TXT");
    EXPECT_EQ(server.Requests().size(), 2u);
    // A third name that matches without regard to case. "case.txt" and "CASE (2).TXT" are both
    // taken, so the next free one is "Case (3).Txt".
    CUploadFileInfo common = RegisteredCommonFile(msgId, L"g/Case.Txt");
    ASSERT_TRUE(proxy->DownloadFile(&common, 0));
    EXPECT_EQ(common.storedName.Str(), L"Case (3).Txt");
    // Downloading again keeps (3): a file the record already owns doesn't count as a clash,
    // otherwise each call would add another number.
    ASSERT_TRUE(proxy->DownloadFile(&common, 0));
    EXPECT_EQ(common.storedName.Str(), L"Case (3).Txt");
    EXPECT_EQ(ReadAll(DownloadFolder(msgId) + "case.txt"), "bytes of group1/M00/f0.pdf");
}

TEST_F(Downloads, PreconditionsAndNullRecords) {
    LogCapture log;
    // Lacks both URL and name; the logged line shows that the URL is checked first.
    CDownLoadFileInfo noUrl;
    EXPECT_FALSE(proxy->DownloadFile(&noUrl, 0));
    EXPECT_TRUE(log.Contains(L"文件路径为空 urlpath="));
    CFeedBackFileInfo noName;
    // Has a URL but no name. A feedback file doesn't take its name from the URL, unlike the common
    // files tested further down.
    noName.fileUrlPath = L"fb/reply.pdf";
    EXPECT_FALSE(proxy->DownloadFile(&noName, 0));
    EXPECT_TRUE(log.Contains(L"文件路径或文件名称为空 urlpath=fb/reply.pdf,filename="));
    CFormFileInfo form;
    CUploadFileInfo upload;
    EXPECT_FALSE(proxy->DownloadFile(&form, 0));
    EXPECT_FALSE(proxy->DownloadFile(&upload, 0));
    // One line each from the form and the common file, which share this text; it differs from the
    // one for a download file without a URL.
    EXPECT_EQ(log.Count(L"服务端文件路径为空"), 2);
    // The casts choose the overload, as a bare nullptr would be ambiguous between the four record
    // types.
    EXPECT_FALSE(proxy->DownloadFile(static_cast<CDownLoadFileInfo*>(nullptr), 0));
    EXPECT_FALSE(proxy->DownloadFile(static_cast<CFeedBackFileInfo*>(nullptr), 0));
    EXPECT_FALSE(proxy->DownloadFile(static_cast<CFormFileInfo*>(nullptr), 0));
    EXPECT_FALSE(proxy->DownloadFile(static_cast<CUploadFileInfo*>(nullptr), 0));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(Downloads, FeedbackFileIsFetchedAndItsRowUpdated) {
    server.Answer(ServeFile);
    BaseLib::CList<CFeedBackInfo> feedback;
    CFeedBackInfo* item = new CFeedBackInfo();
    // The server id, not msgId, links the feedback to the activity that SetUp stored.
    item->activityId = 7001;
    item->feedbackType = L"1";
    CFeedBackFileInfo* sent = new CFeedBackFileInfo();
    sent->storedName = L"../../reply.pdf";  // a server's name with a way out
    sent->fileUrlPath = L"fb/7001/reply.pdf";
    item->files.Add(sent);
    feedback.Add(item);
    ASSERT_TRUE(CAccessDB::AddFeedbackInfoList(&feedback, Session(), kTaxpayer));
    CActivity activity;
    // Reading the activity back gives the feedback file as stored, with the file id that the row
    // checks below depend on.
    ASSERT_TRUE(proxy->GetActivityDetail(std::to_wstring(msgId).c_str(), &activity));
    ASSERT_EQ(activity.feedbacks.GetSize(), 1);
    CFeedBackFileInfo* file = activity.feedbacks.GetAt(0)->files.GetAt(0);

    ASSERT_TRUE(proxy->DownloadFile(file, 1));
    EXPECT_EQ(server.Requests().at(0).path, FilePath(1, L"DOWNLOAD_FILE"));
    const std::string folder = DownloadFolder(0);  // feedback files carry no activity record id
    EXPECT_EQ(ReadAll(folder + "reply.pdf"), "bytes of fb/7001/reply.pdf");
    // The common tail of the four queries; each puts its own column in front.
    const std::wstring row = L" AS v FROM CHNL_FEEDBACK_FILE WHERE FILE_ID = ?";
    EXPECT_EQ(Scalar(L"SELECT FILE_STATE" + row, {file->fileId}), L"1");
    EXPECT_EQ(Scalar(L"SELECT STORED_NAME" + row, {file->fileId}), L"reply.pdf");
    EXPECT_EQ(Scalar(L"SELECT FILE_PATH" + row, {file->fileId}), Text::FromUtf8(folder));
    EXPECT_EQ(Scalar(L"SELECT DOWNLOAD_TIME" + row, {file->fileId}), GetNowText());
}

TEST_F(Downloads, CommonFileNamesComeFromTheServerPath) {
    server.Answer(ServeFile);
    // Both URLs end in the same name, one with folders and one without. The second pass finds
    // ab.pdf from the first on disk: the name is the same letter for letter, so it gets no number,
    // and the content must be the second URL's.
    for (const wchar_t* url : {L"group1/M00/ab.pdf", L"ab.pdf"}) {
        CUploadFileInfo file;
        file.msgId = msgId;
        file.ruleId = 100;
        file.fileUrlPath = url;
        ASSERT_TRUE(proxy->AddFileInfo(&file));
        ASSERT_TRUE(proxy->DownloadFile(&file, 0));
        EXPECT_EQ(ReadAll(DownloadFolder(msgId) + "ab.pdf"), "bytes of " + Text::ToUtf8(url));
        const std::wstring row = L" AS v FROM CHNL_COMMON_FILE_UPLOAD WHERE FILE_ID = ?";
        EXPECT_EQ(Scalar(L"SELECT STORED_NAME" + row, {file.fileId}), L"ab.pdf");
        EXPECT_EQ(Scalar(L"SELECT FILE_TYPE" + row, {file.fileId}), L"pdf");
        EXPECT_EQ(Scalar(L"SELECT FILE_PATH" + row, {file.fileId}), Text::FromUtf8(DownloadFolder(msgId)));
    }
}

TEST_F(Downloads, FormFileWithoutANameGetsTheTimeText) {
    server.Answer(ServeFile);
    CFormFileInfo form;
    form.msgId = msgId;
    form.ruleId = 100;
    // No extension and no folder, so the URL offers no file name to use and the time text takes
    // its place.
    form.fileUrlPath = L"formdata";
    ASSERT_TRUE(proxy->AddFileInfo(&form));
    ASSERT_TRUE(proxy->DownloadFile(&form, 0));
    // The expected name is built as the code must build it: the time text plus ".xml", with colons
    // turned into hyphens, so 09:00:00 becomes 09-00-00. The row has to hold this changed name,
    // not the raw time.
    std::wstring name = GetNowText() + L".xml";
    std::replace(name.begin(), name.end(), L':', L'-');  // no ":" in a Windows name
    EXPECT_EQ(form.storedName.Str(), name);
    EXPECT_EQ(form.fileType.Str(), L"xml");
    EXPECT_EQ(ReadAll(FormFolder(msgId) + Text::ToUtf8(name)), "bytes of formdata");
    EXPECT_EQ(
        Scalar(L"SELECT STORED_NAME AS v FROM CHNL_COLLECT_FILE_UPLOAD WHERE FILE_ID = ?", {form.fileId}),
        name);

    // A server path ending in "/" leaves no name at all.
    CFormFileInfo nameless(form);
    // The copy still carries the name from the first download, so it is cleared to start this case
    // without one.
    nameless.storedName.Empty();
    nameless.fileUrlPath = L"dir/sub/";
    EXPECT_FALSE(proxy->DownloadFile(&nameless, 0));
}

TEST_F(Downloads, FileStateStatementsTakeTheirKind) {
    const int32_t fileId = files.GetAt(0)->fileId;
    const std::wstring state = L"SELECT FILE_STATE AS v FROM CHNL_DOWNLOAD_FILE WHERE FILE_ID = ?";
    // The last argument picks the table: 0 for download files, 1 for common files, 2 for form
    // files.
    EXPECT_TRUE(proxy->UpdateFileState(msgId, 7, fileId, 0));  // message id, state, file id
    EXPECT_EQ(Scalar(state, {fileId}), L"7");
    // True means that the statement ran, not that a row changed. The message id has to match as
    // well as the file id, so the state stays 7.
    EXPECT_TRUE(proxy->UpdateFileState(msgId + 1, 8, fileId, 0));  // another message's file: untouched
    EXPECT_EQ(Scalar(state, {fileId}), L"7");
    // Kinds outside 0 to 2 also return true, so a caller can't detect a wrong kind from the
    // result.
    EXPECT_TRUE(proxy->UpdateFileState(msgId, 9, fileId, 3));  // no such kind: nothing done
    EXPECT_TRUE(proxy->UpdateFileState(msgId, 9, fileId, -1));
    EXPECT_EQ(Scalar(state, {fileId}), L"7");

    CUploadFileInfo upload;
    upload.msgId = msgId;
    ASSERT_TRUE(proxy->AddFileInfo(&upload));
    EXPECT_TRUE(proxy->UpdateFileState(msgId, 5, upload.fileId, 1));
    EXPECT_EQ(
        Scalar(L"SELECT FILE_STATE AS v FROM CHNL_COMMON_FILE_UPLOAD WHERE FILE_ID = ?", {upload.fileId}),
        L"5");
    CFormFileInfo form;
    form.msgId = msgId;
    ASSERT_TRUE(proxy->AddFileInfo(&form));
    EXPECT_TRUE(proxy->UpdateFileState(msgId, 6, form.fileId, 2));
    EXPECT_EQ(
        Scalar(L"SELECT FILE_STATE AS v FROM CHNL_COLLECT_FILE_UPLOAD WHERE FILE_ID = ?", {form.fileId}),
        L"6");
}

TEST_F(Downloads, MainPageIsFetchedOnceRecordedAndAStoredPageIsReturned) {
    server.Answer([](const ChannelServer::Request& request) {
        return ChannelServer::Reply{200, "page of " + request.Field("activityId")};
    });
    const std::wstring id = std::to_wstring(msgId);
    // Starts with text to show that a fetched page's path is added behind what the string holds,
    // unlike a stored page's path at the end of this test.
    BaseLib::CTString path(L"prefix:");
    ASSERT_TRUE(proxy->GetMainPage(id.c_str(), 0, &path));
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, ChannelPath(0, L"GET_MAIN_PAGE"));
    // The caller passes the local message id, but the request carries the activity's server id,
    // which has to be looked up first.
    EXPECT_EQ(requests[0].Field("activityId"), "7001");
    // Skips the seven characters of "prefix:" to leave the path alone.
    const std::string got = Text::ToUtf8(path.Str().substr(7));
    EXPECT_EQ(got.rfind(DownloadFolder(7001), 0), 0u);  // the activity's server id names the folder
    EXPECT_EQ(got.substr(got.size() - 4), ".zip");
    EXPECT_EQ(ReadAll(got), "page of 7001");
    const std::wstring rows = L"SELECT count(*) AS v FROM CHNL_MAIN_PAGE_FILE WHERE MSG_ID = ?";
    EXPECT_EQ(Scalar(L"SELECT FILE_URL_PATH AS v FROM CHNL_MAIN_PAGE_FILE WHERE MSG_ID = ?", {msgId}),
              Text::FromUtf8(got));

    // The package the module recorded is handed back while its file is there.
    BaseLib::CTString again;
    ASSERT_TRUE(proxy->GetMainPage(id.c_str(), 0, &again));
    EXPECT_EQ(Text::ToUtf8(again.Str()), got);
    EXPECT_EQ(server.Requests().size(), 1u);
    // Still one row, so handing back the recorded package doesn't record it again.
    EXPECT_EQ(Scalar(rows, {msgId}), L"1");

    // A stored ".htm" page is handed back as it is; one whose file is gone is passed over.
    FileSys::DeleteFileAt(Text::FromUtf8(got));
    // Recorded without a file behind it. With the deleted package, the message now has two rows
    // that lead nowhere before the usable one is added.
    ASSERT_TRUE(CAccessDB::AddMainPageFile(Session(), id, L"/nowhere/", L"gone.htm"));
    const std::string pages = module.root().path() + "pages/";
    module.root().Write("pages/index.htm", "<html/>");
    ASSERT_TRUE(CAccessDB::AddMainPageFile(Session(), id, Text::FromUtf8(pages), L"index.htm"));
    // Here the old text is replaced, not added to. A caller that needs the same result for fetched
    // and stored pages should pass an empty string.
    BaseLib::CTString stored(L"old");
    ASSERT_TRUE(proxy->GetMainPage(id.c_str(), 0, &stored));
    EXPECT_EQ(Text::ToUtf8(stored.Str()), pages + "index.htm");
    // Rows with missing files don't trigger a new download as long as one stored page is still
    // there.
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(Downloads, AnUnknownMessageIsRefusedWithoutAFolderOrARequest) {
    server.Answer(ServeFile);
    // Taken before the call, so the comparison below shows any file the refused request leaves
    // behind.
    const auto before = FilesUnderRoot();
    LogCapture log;
    BaseLib::CTString path;
    EXPECT_FALSE(proxy->GetMainPage(L"987654", 0, &path));
    EXPECT_TRUE(log.Contains(L"no activity is stored for the message, msgId=987654"));
    EXPECT_TRUE(path.IsEmpty());
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(FilesUnderRoot(), before);
    EXPECT_FALSE(Exists(DownloadFolder(-1)));
    EXPECT_EQ(Scalar(L"SELECT count(*) AS v FROM CHNL_MAIN_PAGE_FILE"), L"0");
}

TEST_F(Downloads, AFailedMainPageLeavesNoFileAndNoRow) {
    server.Answer([](const ChannelServer::Request&) { return ChannelServer::Reply{500, "oops"}; });
    LogCapture log;
    BaseLib::CTString path;
    EXPECT_FALSE(proxy->GetMainPage(std::to_wstring(msgId).c_str(), 1, &path));
    EXPECT_TRUE(log.Contains(L"下载主页文件失败"));
    EXPECT_TRUE(path.IsEmpty());
    // The folder is named by the server id 7001 and was made before the request; the failed body
    // must not stay in it.
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::u8path(DownloadFolder(7001))));
    EXPECT_EQ(Scalar(L"SELECT count(*) AS v FROM CHNL_MAIN_PAGE_FILE"), L"0");
    // A null output is refused too. The checks for file and row come before this call and don't
    // cover it.
    EXPECT_FALSE(proxy->GetMainPage(std::to_wstring(msgId).c_str(), 1, nullptr));
}

TEST_F(Downloads, AStoreFailureAfterTheDownloadKeepsTheFileAndTheNewValues) {
    server.Answer(ServeFile);
    // The database is gone and what would replace it is no database.
    const std::string db = Text::ToUtf8(Session().dbPath);
    // The thread's kept connection first: Windows deletes no open file.
    if (Session().connections) Session().connections->CloseThread();
    // SQLite keeps recent writes and shared state in the -wal and -shm files beside the database,
    // so they go with it.
    for (const char* suffix : {"", "-wal", "-shm"}) FileSys::DeleteFileAt(Text::FromUtf8(db + suffix));
    // A missing database is made anew from the template, so deleting it would not be enough to
    // make the store fail. Text in place of a database makes that step fail too.
    module.module().Write("data/content.db", "not a database");
    LogCapture log;
    // Listed in SetUp while the database was still good, so the record has all that the download
    // itself needs.
    CDownLoadFileInfo* file = files.GetAt(0);
    // False does not mean that nothing happened: the file is on disk and the record holds the new
    // state and name. What failed is the row, as the log line says.
    EXPECT_FALSE(proxy->DownloadFile(file, 0));
    EXPECT_TRUE(log.Contains(L"更新下载文件状态失败"));
    EXPECT_TRUE(Exists(DownloadFolder(msgId) + "f0.pdf"));
    EXPECT_EQ(file->fileState, 1);
    EXPECT_EQ(file->storedName.Str(), L"f0.pdf");
    CUploadFileInfo upload;
    upload.msgId = msgId;
    upload.fileUrlPath = L"g/up.pdf";
    EXPECT_FALSE(proxy->DownloadFile(&upload, 0));
    // Common files log their own text, so the log tells which kind of record could not be stored.
    EXPECT_TRUE(log.Contains(L"更新普通文件信息失败"));
}

TEST_F(Downloads, WithoutACurrentUserNothingIsFetchedOrWritten) {
    server.Answer(ServeFile);
    // Comes after SetUp listed the files, so the test still holds a complete record although no
    // user is set any more.
    StartWithoutUser();
    // Taken after the restart, so files made by starting up don't count as written by the calls
    // below.
    const auto before = FilesUnderRoot();
    LogCapture log;
    CDownLoadFileInfo file(*files.GetAt(0));
    EXPECT_FALSE(proxy->DownloadFile(&file, 0));
    CUploadFileInfo upload;
    upload.fileUrlPath = L"g/up.pdf";
    EXPECT_FALSE(proxy->DownloadFile(&upload, 0));
    CFormFileInfo form;
    form.fileUrlPath = L"g/form.xml";
    EXPECT_FALSE(proxy->DownloadFile(&form, 0));
    EXPECT_FALSE(proxy->DownloadFormTemplate(&form, 0));
    // One line for each of the four calls above, the form template included: the download folder
    // depends on the user, and without it they stop before sending anything.
    EXPECT_EQ(log.Count(L"没有获取到下载路径"), 4);
    BaseLib::CTString page;
    EXPECT_FALSE(proxy->GetMainPage(std::to_wstring(msgId).c_str(), 0, &page));
    // The main page stops at a step of its own with a different line, which is why it isn't part
    // of the four.
    EXPECT_TRUE(log.Contains(L"获取主页文件名失败"));
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(FilesUnderRoot(), before);
}

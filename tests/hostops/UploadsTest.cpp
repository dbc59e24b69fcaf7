// File registration (slots 9-13, 15, 16) and package uploads (slots 7, 8).
#include <filesystem>

#include <cstdlib>

#include "HostOpsFixture.h"
#include "platform/sqlite/CppSQLite3Pool.h"
#include "platform/os/Clock.h"
#include "platform/base/Text.h"
#include "platform/os/FileSystem.h"

using testing_support::LogCapture;
using testing_support::Native;

namespace {

// Picked files are CUploadFileInfo records with rows in CHNL_COMMON_FILE_UPLOAD; forms are
// CFormFileInfo records with rows in CHNL_COLLECT_FILE_UPLOAD. An upload changes both the record
// in memory and its row, so the tests look at both. Records carry msgId, while UploadFile is given
// the activity id 7002.
class Uploads : public HostOpsTest {
protected:
    void SetUp() override { msgId = StoreActivity(SampleActivity(7002, 0)); }

    // A local file the user picked, registered through slot 11.
    CUploadFileInfo* Pick(const std::string& name, int32_t ruleId) {
        // The content repeats the name, so a test can tell from the request which file was really
        // sent.
        const std::string path = module.root().Write("picked/" + name, "content of " + name);
        // Made with new and handed to the test, which either adds it to a CList or deletes it
        // itself.
        auto* file = new CUploadFileInfo();
        file->msgId = msgId;
        file->ruleId = ruleId;
        file->fileShowName = Text::FromUtf8(name);
        EXPECT_TRUE(proxy->AddFileInfo(Text::FromUtf8(path).c_str(), file));
        return file;
    }
    // A form is registered in two steps: the bare record is added first, which gives it a row, and
    // the update then fills in name, folder and type from the path.
    CFormFileInfo* PickForm(const std::string& name, int32_t ruleId) {
        const std::string path = module.root().Write("forms/" + name, "<form>" + name + "</form>");
        auto* form = new CFormFileInfo();
        form->msgId = msgId;
        form->ruleId = ruleId;
        EXPECT_TRUE(proxy->AddFileInfo(form));
        EXPECT_TRUE(proxy->UpdateFormFileInfo(Text::FromUtf8(path).c_str(), form));
        return form;
    }
    // SQL cannot bind a column name, so it is pasted into the statement and must be a literal from
    // the test; "count(*)" works as well. Values come back as text, so a state of 1 is compared
    // with L"1".
    std::wstring Common(const char* column, int32_t fileId) {
        return Scalar(Text::FromUtf8(std::string("SELECT ") + column +
                                     " AS v FROM CHNL_COMMON_FILE_UPLOAD WHERE FILE_ID = ?"),
                      {fileId});
    }
    // The same lookup as Common, in the table of the forms.
    std::wstring Collect(const char* column, int32_t fileId) {
        return Scalar(Text::FromUtf8(std::string("SELECT ") + column +
                                     " AS v FROM CHNL_COLLECT_FILE_UPLOAD WHERE FILE_ID = ?"),
                      {fileId});
    }
    int32_t msgId = 0;
};

// Records are matched to this answer by rule: 101 gets 9001 and 102 gets 9002. An entry whose rule
// is not in the package, such as 102 when only 101 was sent, does no harm.
const char kAccepted[] = "[{\"ruleId\":101,\"fileId\":9001},{\"ruleId\":102,\"fileId\":9002}]";

}  // namespace

TEST_F(Uploads, CommonFilesGoAsOnePackageAndAreMarkedWithTheLocalTime) {
    BaseLib::CList<CUploadFileInfo> files;
    files.Add(Pick("a.pdf", 101));
    files.Add(nullptr);  // the host's list may hold empty slots
    files.Add(Pick("b.xls", 102));
    // The server's time is decades away from the local clock, so a file stamped with the wrong one
    // of the two cannot pass.
    server.AnswerAll(Envelope(kOk, kAccepted, "1999-01-01 00:00:00"));
    // With the clock held still, GetNowText() below gives the very text the upload stored; a
    // running clock could move on by a second in between.
    Clock::SetFixed(kNow + 60);
    ASSERT_TRUE(proxy->UploadFile(7002, L"recv-1", &files, 0));

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const ChannelServer::Request& sent = requests[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, ChannelPath(0, L"UPLOAD_FILE_PACKAGE"));
    EXPECT_EQ(sent.Field("activityId"), "7002");
    EXPECT_EQ(sent.Field("receiverId"), "recv-1");
    EXPECT_EQ(sent.Field("terminal"), "0");
    // The empty slot leaves no trace in the list. Its order is that of the files sent, and a
    // newline ends it. fileType is 0 for picked files and 1 for forms.
    EXPECT_EQ(sent.Field("payloadFile"),
              "[{\"fileName\":\"a.pdf\",\"fileType\":0,\"ruleId\":101},"
              "{\"fileName\":\"b.xls\",\"fileType\":0,\"ruleId\":102}]\n");
    ASSERT_EQ(sent.files.size(), 2u);
    EXPECT_EQ(sent.files[0].name, "file");
    EXPECT_EQ(sent.files[0].filename, "a.pdf");
    EXPECT_EQ(sent.files[0].content, "content of a.pdf");
    EXPECT_EQ(sent.files[1].content, "content of b.xls");
    EXPECT_NE(sent.Header("user_auth").find(Text::ToUtf8(kToken)), std::string::npos);

    const std::wstring now = GetNowText();
    // Slot 1 is the null entry. Slot 0 holds rule 101 and so 9001, slot 2 holds rule 102 and so
    // 9002.
    for (int i : {0, 2}) {
        CUploadFileInfo* file = files.GetAt(i);
        EXPECT_EQ(file->fileState, 1);
        EXPECT_EQ(file->uploadTime.Str(), now);
        EXPECT_EQ(file->remoteFileId, i == 0 ? 9001 : 9002);
        EXPECT_EQ(Common("FILE_STATE", file->fileId), L"1");
        EXPECT_EQ(Common("UPLOAD_TIME", file->fileId), now);
        EXPECT_EQ(Common("REMOTE_FILE_ID", file->fileId), i == 0 ? L"9001" : L"9002");
    }
}

TEST_F(Uploads, FormsAreMarkedWithTheServersTime) {
    BaseLib::CList<CFormFileInfo> forms;
    forms.Add(PickForm("A1.xml", 101));
    server.AnswerAll(Envelope(kOk, kAccepted, "2024-05-02 10:11:12"));
    // The last argument selects the channel path and has nothing to do with the fileType sent,
    // which is 1 for forms even when 0 is passed here.
    ASSERT_TRUE(proxy->UploadFile(7002, L"", &forms, 1));
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, ChannelPath(1, L"UPLOAD_FILE_PACKAGE"));
    EXPECT_EQ(requests[0].Field("payloadFile"),
              "[{\"fileName\":\"A1.xml\",\"fileType\":1,\"ruleId\":101}]\n");
    ASSERT_EQ(requests[0].files.size(), 1u);
    EXPECT_EQ(requests[0].files[0].content, "<form>A1.xml</form>");
    CFormFileInfo* form = forms.GetAt(0);
    // An uploaded form has state 2, where an uploaded file has state 1.
    EXPECT_EQ(form->fileState, 2);
    EXPECT_EQ(form->uploadTime.Str(), L"2024-05-02 10:11:12");
    EXPECT_EQ(Collect("FILE_STATE", form->fileId), L"2");
    EXPECT_EQ(Collect("UPLOAD_TIME", form->fileId), L"2024-05-02 10:11:12");
    EXPECT_EQ(Collect("REMOTE_FILE_ID", form->fileId), L"9001");
}

TEST_F(Uploads, ARefusedOrUnreadableReplyChangesNoRecord) {
    // The first and last bodies name remote ids that would match, so neither a refusing head nor a
    // failed status may let the body through. A reply without a head is treated like a refusal,
    // and text that is no JSON has a message of its own.
    struct Case {
        int status;
        std::string body;
        const wchar_t* line;
    } cases[] = {{200, Envelope("80000001", kAccepted), L"没有获得服务器返回的结果或文件包裹上传失败"},
                 {200, "{\"body\":[]}", L"没有获得服务器返回的结果或文件包裹上传失败"},
                 {200, "not json", L"解析头信息失败"},
                 {500, Envelope(kOk, kAccepted), L"上传文件包裹失败"}};
    BaseLib::CList<CUploadFileInfo> files;
    files.Add(Pick("a.pdf", 101));
    BaseLib::CList<CFormFileInfo> forms;
    forms.Add(PickForm("A1.xml", 101));
    for (const Case& c : cases) {
        // The reference is to an element of the array, which outlives the loop, so the handler
        // stays valid after its turn.
        server.Answer([&c](const ChannelServer::Request&) { return ChannelServer::Reply{c.status, c.body}; });
        LogCapture log;
        EXPECT_FALSE(proxy->UploadFile(7002, L"r", &files, 0));
        EXPECT_FALSE(proxy->UploadFile(7002, L"r", &forms, 0));
        // One line from each of the two overloads.
        EXPECT_EQ(log.Count(c.line), 2) << Text::ToUtf8(c.line);
        // The same records go through all the cases, so a change made by one case would still show
        // in the next.
        EXPECT_EQ(files.GetAt(0)->fileState, 0);
        EXPECT_EQ(files.GetAt(0)->remoteFileId, 0);
        EXPECT_EQ(Common("FILE_STATE", files.GetAt(0)->fileId), L"0");
        EXPECT_EQ(Collect("FILE_STATE", forms.GetAt(0)->fileId), L"0");
    }
    LogCapture log;
    // A plain nullptr would fit both overloads; the casts pick one each.
    EXPECT_FALSE(proxy->UploadFile(7002, L"r", static_cast<BaseLib::CList<CUploadFileInfo>*>(nullptr), 0));
    EXPECT_FALSE(proxy->UploadFile(7002, L"r", static_cast<BaseLib::CList<CFormFileInfo>*>(nullptr), 0));
    EXPECT_EQ(log.Count(L"files is null"), 2);
}

// The success head accepts the whole package, whatever its body names: every
// record gets its state and time, a record the body names gets its remote id,
// and one line names, by file id, the records it did not name.
TEST_F(Uploads, ASuccessHeadMarksEveryRecordWhateverTheBodyNames) {
    // Each case uploads twice. The first upload gives the rule 101 record its id 9001; the second
    // sends it again together with a new rule 103 record and gets the body under test.
    struct Case {
        const char* body;
        int32_t firstRemoteId;  // the earlier 9001 is kept when the body does not name rule 101
        int32_t newRemoteId;
        const char* unnamed;  // which of the two records the line names: "both", "new" or none
    } cases[] = {
        {"[]", 9001, 0, "both"},
        {"", 9001, 0, "both"},
        {"{}", 9001, 0, "both"},
        {"[{\"ruleId\":999,\"fileId\":5}]", 9001, 0, "both"},
        {"[{\"ruleId\":101,\"fileId\":9101}]", 9101, 0, "new"},
        {"[{\"ruleId\":103,\"fileId\":9103},{\"ruleId\":101,\"fileId\":9101}]", 9101, 9103, nullptr},
    };
    int step = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        BaseLib::CList<CUploadFileInfo> files;
        files.Add(Pick("a.pdf", 101));
        BaseLib::CList<CFormFileInfo> forms;
        forms.Add(PickForm("A1.xml", 101));
        server.AnswerAll(Envelope(kOk, kAccepted, "2024-05-02 10:11:12"));
        ASSERT_TRUE(proxy->UploadFile(7002, L"r", &files, 0));
        ASSERT_TRUE(proxy->UploadFile(7002, L"r", &forms, 0));
        // Added between the two uploads, so these records enter the second one with no remote id,
        // and 0 afterwards means the body gave them none.
        files.Add(Pick("new.pdf", 103));
        // The empty slot goes last, which keeps the two real records at indexes 0 and 1.
        files.Add(nullptr);
        forms.Add(PickForm("B2.xml", 103));
        Clock::SetFixed(kNow + 600 * ++step);  // a later time shows the rewrite
        // The step is pasted in as the last digit of the seconds, 11:00:01 for the first case, so
        // the text is a proper time for at most nine cases.
        const std::wstring serverTime = L"2024-05-02 11:00:0" + std::to_wstring(step);
        server.AnswerAll(Envelope(kOk, c.body, Text::ToUtf8(serverTime)));
        LogCapture log;
        EXPECT_TRUE(proxy->UploadFile(7002, L"r", &files, 0));
        EXPECT_TRUE(proxy->UploadFile(7002, L"r", &forms, 0));
        const std::wstring now = GetNowText();
        for (int i = 0; i < 2; ++i) {
            // Ids go by rule and not by position: the last body lists 103 before 101, yet the
            // first record gets 9101 and the second 9103.
            const int32_t remote = i == 0 ? c.firstRemoteId : c.newRemoteId;
            CUploadFileInfo* file = files.GetAt(i);
            EXPECT_EQ(file->fileState, 1);
            EXPECT_EQ(file->uploadTime.Str(), now);
            EXPECT_EQ(file->remoteFileId, remote);
            // Joined, the three columns are compared at once. For "[]" the first row reads 1, the
            // local time and 9001, and the second reads 1, the same time and 0.
            EXPECT_EQ(Common("FILE_STATE", file->fileId) + L"|" + Common("UPLOAD_TIME", file->fileId) + L"|" +
                          Common("REMOTE_FILE_ID", file->fileId),
                      L"1|" + now + L"|" + std::to_wstring(remote));
            CFormFileInfo* form = forms.GetAt(i);
            EXPECT_EQ(form->fileState, 2);
            EXPECT_EQ(form->remoteFileId, remote);
            // Forms take the time from the head of the reply: in the first case the first row is
            // "2|2024-05-02 11:00:01|9001".
            EXPECT_EQ(Collect("FILE_STATE", form->fileId) + L"|" + Collect("UPLOAD_TIME", form->fileId) + L"|" +
                          Collect("REMOTE_FILE_ID", form->fileId),
                      L"2|" + serverTime + L"|" + std::to_wstring(remote));
        }
        // Ids are listed in package order with a comma between them. "both" gives the two, "new"
        // only the second; a case with no name expects no line at all and does not call this.
        auto line = [&](int32_t first, int32_t second) {
            std::wstring ids = std::string(c.unnamed ? c.unnamed : "") == "both"
                                   ? std::to_wstring(first) + L"," + std::to_wstring(second)
                                   : std::to_wstring(second);
            return L"the reply named no remote file id for fileId=" + ids;
        };
        std::vector<std::wstring> expected;
        if (c.unnamed) {
            // The files were uploaded before the forms, so their line has to come first.
            expected.push_back(line(files.GetAt(0)->fileId, files.GetAt(1)->fileId));
            expected.push_back(line(forms.GetAt(0)->fileId, forms.GetAt(1)->fileId));
        }
        std::vector<std::wstring> lines;
        // The same method may log other things, so only the lines with this beginning are kept, in
        // the order they were logged.
        for (const std::wstring& message : log.MessagesOf(L"CChannelProxy::UploadFile"))
            if (message.find(L"the reply named") == 0) lines.push_back(message);
        EXPECT_EQ(lines, expected);
        // Even an empty body or an object in place of a list must not be reported as a refusal
        // once the head says success.
        EXPECT_EQ(log.Count(L"没有获得服务器返回的结果或文件包裹上传失败"), 0);
    }
}

TEST_F(Uploads, FilesThatAreGoneSendNothing) {
    BaseLib::CList<CUploadFileInfo> files;
    files.Add(Pick("a.pdf", 101));
    // The file goes after its registration, so the record still names it and the upload itself has
    // to notice.
    FileSys::DeleteFileAt(Text::FromUtf8(module.root().path() + "picked/a.pdf"));
    // The server would accept a package, so the false result and the empty request list show that
    // nothing left the machine.
    server.AnswerAll(Envelope(kOk, kAccepted));
    LogCapture log;
    EXPECT_FALSE(proxy->UploadFile(7002, L"r", &files, 0));
    EXPECT_TRUE(log.Contains(L"上传文件包裹失败"));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(Uploads, RegistrationsAreAddedRefilledAndDeleted) {
    CUploadFileInfo* file = Pick("a.pdf", 101);
    ASSERT_GT(file->fileId, 0);
    const std::string folder = Native(module.root().path() + "picked/");
    EXPECT_EQ(file->storedName.Str(), L"a.pdf");
    EXPECT_EQ(file->fileType.Str(), L"pdf");
    // The folder is stored apart from the name, with its closing separator.
    EXPECT_EQ(file->filePath.Str(), Text::FromUtf8(folder));
    EXPECT_EQ(Common("STORED_NAME", file->fileId), L"a.pdf");
    EXPECT_EQ(Common("MSG_ID", file->fileId), std::to_wstring(msgId));

    // Slot 12 on a stored record refills it from the new file.
    const std::string other = module.root().Write("picked/c.doc", "c");
    // The record already has an id, so its row is rewritten and no second one is added.
    ASSERT_TRUE(proxy->UpdateFileInfo(Text::FromUtf8(other).c_str(), file));
    EXPECT_EQ(Common("STORED_NAME", file->fileId), L"c.doc");
    EXPECT_EQ(Common("FILE_TYPE", file->fileId), L"doc");
    EXPECT_EQ(Common("FILE_PATH", file->fileId), Text::FromUtf8(folder));

    LogCapture log;
    const std::wstring missing = Text::FromUtf8(folder + "missing.pdf");
    EXPECT_FALSE(proxy->UpdateFileInfo(missing.c_str(), file));
    EXPECT_EQ(file->storedName.Str(), L"c.doc");  // left as it was
    CUploadFileInfo fresh;
    fresh.msgId = msgId;
    EXPECT_FALSE(proxy->AddFileInfo(missing.c_str(), &fresh));
    EXPECT_EQ(fresh.fileId, 0);  // the store was not called
    // One from the update and one from the add; both check the path before they touch the record.
    EXPECT_EQ(log.Count(L"选择的文件为空或不存在"), 2);
    EXPECT_TRUE(proxy->UpdateFileInfo(missing.c_str(), &fresh));  // no id yet: added, path not looked at
    EXPECT_GT(fresh.fileId, file->fileId);

    ASSERT_TRUE(proxy->DeleteFileInfo(file->fileId));
    // The row is gone while the one added just before stays, so the delete goes by id and not by
    // message.
    EXPECT_EQ(Common("count(*)", file->fileId), L"0");
    EXPECT_EQ(Common("count(*)", fresh.fileId), L"1");
    // DeleteFileInfo was given only the id and removed the row; the record in memory is still the
    // test's to free.
    delete file;
}

TEST_F(Uploads, ABareOrRelativeNameIsRecordedWithTheWorkingFolder) {
    const std::string folder = Native(module.root().path() + "picked/");
    module.root().Write("picked/licence.pdf", "licence");
    module.root().Write("picked/sub/form.xml", "<form/>");
    const std::filesystem::path was = std::filesystem::current_path();
    // The working folder belongs to the whole process. The results are kept in variables and
    // asserted only once it is set back, because a failing ASSERT returns at once and would leave
    // the later tests in this folder.
    std::filesystem::current_path(std::filesystem::u8path(folder));
    CUploadFileInfo* added = new CUploadFileInfo();
    added->msgId = msgId;
    added->ruleId = 101;
    const bool add = proxy->AddFileInfo(L"licence.pdf", added);                 // slot 11
    const bool update = proxy->UpdateFileInfo(L"./licence.pdf", added);         // slot 12
    CFormFileInfo form;
    form.msgId = msgId;
    const bool formAdd = proxy->AddFileInfo(&form);
    const bool formUpdate = proxy->UpdateFormFileInfo(L"sub/form.xml", &form);  // slot 16
    std::filesystem::current_path(was);
    ASSERT_TRUE(add && update && formAdd && formUpdate);
    // Both "licence.pdf" and "./licence.pdf" come out as the full folder, with no "./" left in it.
    EXPECT_EQ(added->filePath.Str(), Text::FromUtf8(folder));
    EXPECT_EQ(Common("FILE_PATH", added->fileId), Text::FromUtf8(folder));
    EXPECT_EQ(Common("STORED_NAME", added->fileId), L"licence.pdf");
    // The folder part of a relative name is joined to the working folder: "sub/form.xml" gives
    // "picked/sub/" and the name "form.xml".
    EXPECT_EQ(Collect("FILE_PATH", form.fileId), Text::FromUtf8(Native(folder + "sub/")));
    EXPECT_EQ(Collect("STORED_NAME", form.fileId), L"form.xml");

    // The upload, from another working folder, still finds the file.
    BaseLib::CList<CUploadFileInfo> files;
    // By now the working folder is another one, so a record that held only the bare name would not
    // lead to the file.
    files.Add(added);
    server.AnswerAll(Envelope(kOk, kAccepted));
    ASSERT_TRUE(proxy->UploadFile(7002, L"r", &files, 0));
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].files.size(), 1u);
    EXPECT_EQ(requests[0].files[0].content, "licence");
}

TEST_F(Uploads, FormRegistrationsAreAddedRefilledAndUpdated) {
    CFormFileInfo* form = PickForm("A1.xml", 101);
    ASSERT_GT(form->fileId, 0);
    EXPECT_EQ(Collect("STORED_NAME", form->fileId), L"A1.xml");
    EXPECT_EQ(Collect("FILE_PATH", form->fileId), Text::FromUtf8(Native(module.root().path() + "forms/")));
    EXPECT_EQ(Collect("FILE_TYPE", form->fileId), L"xml");

    // Slot 13 writes the values the record holds.
    form->storedName = L"A1-v2.xml";
    form->fileUrlPath = L"group1/M00/A1-v2.xml";
    form->fileState = 2;
    form->remoteFileId = 77;
    form->uploadTime = L"2024-05-03 09:00:00";
    // This overload takes no path and looks at no file: the fields set by hand above are written
    // to the row as they stand, even though no A1-v2.xml exists in the folder.
    ASSERT_TRUE(proxy->UpdateFileInfo(form));
    EXPECT_EQ(Collect("STORED_NAME", form->fileId), L"A1-v2.xml");
    EXPECT_EQ(Collect("FILE_URL_PATH", form->fileId), L"group1/M00/A1-v2.xml");
    EXPECT_EQ(Collect("REMOTE_FILE_ID", form->fileId), L"77");
    EXPECT_EQ(Collect("UPLOAD_TIME", form->fileId), L"2024-05-03 09:00:00");

    LogCapture log;
    // An empty path is reported in the same words as a file that is missing.
    EXPECT_FALSE(proxy->UpdateFormFileInfo(L"", form));
    EXPECT_TRUE(log.Contains(L"选择的文件为空或不存在"));
    // The casts choose between the overloads for files and forms. Each of the six calls has to
    // return false and log its own line, hence the count of 6 below.
    for (bool result :
         {proxy->AddFileInfo(static_cast<CFormFileInfo*>(nullptr)),
          proxy->AddFileInfo(static_cast<CUploadFileInfo*>(nullptr)), proxy->AddFileInfo(L"/x", nullptr),
          proxy->UpdateFileInfo(L"/x", nullptr), proxy->UpdateFileInfo(static_cast<CFormFileInfo*>(nullptr)),
          proxy->UpdateFormFileInfo(L"/x", nullptr)})
        EXPECT_FALSE(result);
    EXPECT_EQ(log.Count(L"文件空指针"), 6);
    delete form;
}

TEST_F(Uploads, StoreFailuresAreReported) {
    // Registered while the database still works, so the record has an id; without one the update
    // at the end would turn into an add and log the other message.
    CUploadFileInfo* file = Pick("a.pdf", 101);
    // The user's database is gone and what would replace it is no database.
    const std::string db = Text::ToUtf8(Session().dbPath);
    // The thread's kept connection first: Windows deletes no open file.
    if (Session().connections) Session().connections->CloseThread();
    // SQLite keeps recent writes in the -wal file and its index in -shm. Left behind, they could
    // be applied to whatever database is next opened under this name.
    for (const char* suffix : {"", "-wal", "-shm"}) FileSys::DeleteFileAt(Text::FromUtf8(db + suffix));
    module.module().Write("data/content.db", "not a database");
    LogCapture log;
    CUploadFileInfo other;
    EXPECT_FALSE(proxy->AddFileInfo(&other));
    EXPECT_TRUE(log.Contains(L"添加上传文件信息失败"));
    EXPECT_FALSE(proxy->DeleteFileInfo(file->fileId));
    EXPECT_TRUE(log.Contains(L"删除上传文件信息失败"));
    // The picked file is still on disk, so the path check passes and the failure comes from the
    // store.
    EXPECT_FALSE(proxy->UpdateFileInfo(Text::FromUtf8(module.root().path() + "picked/a.pdf").c_str(), file));
    EXPECT_TRUE(log.Contains(L"更新上传文件信息失败"));
    delete file;
}

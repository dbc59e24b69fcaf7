// File records written through the store's writers and read back through its readers.
#include <gtest/gtest.h>

#include <memory>

#include "StoreFixture.h"
#include "platform/base/Text.h"
#include "store/AccessDB.h"

using testing_support::LogCapture;

namespace {

// Fixture for the upload, form, download and main page records of one stored activity. It starts
// with one download and no upload or form records, so the counts in the tests are those of the
// records they add.
class FileRecordsTest : public StoreTest {
protected:
    void SetUp() override {
        // The base SetUp has to come first, as StoreActivity needs the store it prepares.
        StoreTest::SetUp();
        std::unique_ptr<CActivity> sample(SampleActivity(9001));
        msgId = StoreActivity(*sample);
    }

    std::unique_ptr<CActivity> Details() {
        auto activity = std::make_unique<CActivity>();
        EXPECT_TRUE(CAccessDB::GetActivityDetails(testing_support::CurrentSession(), std::to_wstring(msgId),
                                                  activity.get()));
        return activity;
    }

    // An upload as it is before it has a place on disk: filePath and storedName stay empty, and
    // fileId stays 0 until AddUploadFileInfo gives it one.
    static CUploadFileInfo Upload(const wchar_t* showName) {
        CUploadFileInfo file;
        file.fileShowName = showName;
        file.fileShowType = L"xls";
        file.ruleId = 100;
        file.fileState = 1;
        file.uploadTime = L"2024-05-02 10:00:00";
        file.remoteFileId = 77;
        file.fileUrlPath = L"group1/M00/r.xls";
        return file;
    }

    int32_t msgId = 0;
};

}  // namespace

TEST_F(FileRecordsTest, AnUploadFileGetsTheNextIdAndReadsBackDecoded) {
    // Scalar reads a column v, so RETURNING supplies one and lets it run an insert. Row 41 makes
    // 42 the next id, and its message id 0 keeps it out of the activity read below.
    Scalar(L"INSERT INTO CHNL_COMMON_FILE_UPLOAD (FILE_ID, MSG_ID) VALUES (41, 0) RETURNING 1 AS v");
    CUploadFileInfo file = Upload(L"报表 'Q2'.xls");
    ASSERT_TRUE(CAccessDB::AddUploadFileInfo(&file, testing_support::SessionOf(kAccount), msgId));
    EXPECT_EQ(file.fileId, 42);

    // The show name is encoded when written and decoded when read, so the raw column must differ
    // while the activity gives back the original, quotes included.
    std::wstring raw = Scalar(L"SELECT FILE_SHOW_NAME AS v FROM CHNL_COMMON_FILE_UPLOAD WHERE FILE_ID = 42");
    EXPECT_NE(raw, L"报表 'Q2'.xls");  // encoded in the file
    auto activity = Details();
    ASSERT_EQ(activity->uploadFiles.GetSize(), 1);
    const CUploadFileInfo* read = activity->uploadFiles.GetAt(0);
    EXPECT_EQ(read->fileId, 42);
    EXPECT_EQ(read->msgId, msgId);
    EXPECT_EQ(read->fileShowName, BaseLib::CTString(L"报表 'Q2'.xls"));
    EXPECT_EQ(read->fileShowType, BaseLib::CTString(L"xls"));
    EXPECT_EQ(read->ruleId, 100);
    EXPECT_EQ(read->fileState, 1);
    EXPECT_EQ(read->uploadTime, BaseLib::CTString(L"2024-05-02 10:00:00"));
    EXPECT_EQ(read->remoteFileId, 77);
    EXPECT_EQ(read->fileUrlPath, BaseLib::CTString(L"group1/M00/r.xls"));
}

TEST_F(FileRecordsTest, AnUpdatedUploadFileKeepsItsStoredNameAsGivenAndDeletingRemovesIt) {
    CUploadFileInfo file = Upload(L"a.xls");
    ASSERT_TRUE(CAccessDB::AddUploadFileInfo(&file, testing_support::SessionOf(kAccount), msgId));
    file.filePath = L"/data/u/";
    file.storedName = L"季度报表.xls";
    file.fileType = L"xls";
    file.isRepeatUpload = 1;
    // Finds the row by the file id that the add wrote into the object. The stored name is not
    // treated like the show name: it comes back exactly as given.
    ASSERT_TRUE(CAccessDB::UpdateUploadFileInfo(testing_support::CurrentSession(), &file));
    auto activity = Details();
    ASSERT_EQ(activity->uploadFiles.GetSize(), 1);
    // The upload finds the file on disk by filePath + storedName.
    EXPECT_EQ(activity->uploadFiles.GetAt(0)->storedName, BaseLib::CTString(L"季度报表.xls"));
    EXPECT_EQ(activity->uploadFiles.GetAt(0)->filePath, BaseLib::CTString(L"/data/u/"));
    EXPECT_EQ(activity->uploadFiles.GetAt(0)->isRepeatUpload, 1);

    ASSERT_TRUE(CAccessDB::DeleteUploadFileInfo(testing_support::CurrentSession(), file.fileId));
    EXPECT_EQ(Count(L"CHNL_COMMON_FILE_UPLOAD"), 0);
    CUploadFileInfo next = Upload(L"b.xls");
    ASSERT_TRUE(CAccessDB::AddUploadFileInfo(&next, testing_support::SessionOf(kAccount), msgId));
    // The table is empty at this point, yet the id moves on. If the first file had id 1, this one
    // gets 2, where the highest remaining id plus one would give 1 again.
    EXPECT_EQ(next.fileId, file.fileId + 1);
    // The id handed to the caller must be the one in the row, since later updates and deletes go
    // by it.
    EXPECT_EQ(Scalar(L"SELECT FILE_ID AS v FROM CHNL_COMMON_FILE_UPLOAD"), std::to_wstring(next.fileId));
}

TEST_F(FileRecordsTest, AFailedAddLeavesTheRecordUnstoredAndTheTableUnchanged) {
    // The unknown column makes SQLite reject the statement, so the add fails before a row is
    // written.
    ReplaceStatement(L"ADD_COMMON_FILE",
                     L"INSERT INTO CHNL_COMMON_FILE_UPLOAD (MSG_ID, NO_SUCH_COLUMN) VALUES (?, ?)");
    LogCapture log;
    CUploadFileInfo file = Upload(L"a.xls");
    EXPECT_FALSE(CAccessDB::AddUploadFileInfo(&file, testing_support::SessionOf(kAccount), msgId));
    // The id stays 0 after a failure, so the object does not claim a record that is not there.
    EXPECT_EQ(file.fileId, 0);
    EXPECT_EQ(Count(L"CHNL_COMMON_FILE_UPLOAD"), 0);
    auto messages = log.MessagesOf(L"CAccessDB::AddUploadFileInfo");
    ASSERT_FALSE(messages.empty());
    // rfind from position 0 can match only at the very start, which makes this a prefix test: the
    // message must begin with this text, and the statement may follow.
    EXPECT_EQ(messages.back().rfind(L"增加普通文件信息失败,sql=", 0), 0u);
}

TEST_F(FileRecordsTest, AFormWithoutTemplateFolderTakesTheFolderOfAnEarlierFormOfItsRule) {
    CFormFileInfo first;
    first.formName = L"A1 表";
    first.ruleId = 101;
    first.templateFilePath = fixture.root().wpath() + L"form/A1/";
    first.templateUrlPath = L"files/2024/A1.zip";
    ASSERT_TRUE(CAccessDB::AddFormFileInfo(msgId, &first, testing_support::SessionOf(kAccount)));
    EXPECT_GT(first.fileId, 0);

    // Same rule as the first form but no template folder: the add fills it in from the earlier
    // row.
    CFormFileInfo second;
    second.ruleId = 101;
    second.formName = L"A1 表";
    ASSERT_TRUE(CAccessDB::AddFormFileInfo(msgId, &second, testing_support::SessionOf(kAccount)));
    // No earlier form has rule 999, so there is no folder to take. The form is stored all the
    // same, with an empty one.
    CFormFileInfo orphan;
    orphan.ruleId = 999;
    ASSERT_TRUE(CAccessDB::AddFormFileInfo(msgId, &orphan, testing_support::SessionOf(kAccount)));

    auto activity = Details();
    ASSERT_EQ(activity->formFiles.GetSize(), 3);
    EXPECT_EQ(activity->formFiles.GetAt(1)->templateFilePath, first.templateFilePath);
    EXPECT_EQ(activity->formFiles.GetAt(1)->formName, BaseLib::CTString(L"A1 表"));
    EXPECT_EQ(activity->formFiles.GetAt(0)->templateUrlPath, BaseLib::CTString(L"files/2024/A1.zip"));
    EXPECT_TRUE(activity->formFiles.GetAt(2)->templateFilePath.IsEmpty());

    std::wstring path;
    EXPECT_TRUE(CAccessDB::GetTemplateFilePath(testing_support::CurrentSession(), 101, path));
    EXPECT_EQ(path, first.templateFilePath.Str());
    LogCapture log;
    // Rule 999 does have a row, the orphan's, but an empty folder counts as not found: the call
    // returns false and logs it.
    EXPECT_FALSE(CAccessDB::GetTemplateFilePath(testing_support::CurrentSession(), 999, path));
    EXPECT_TRUE(log.Contains(L"查询不到模板路径"));
}

TEST_F(FileRecordsTest, StoredPathsThatNoLongerExistAreReRootedUnderTheDataPath) {
    std::wstring root = fixture.root().wpath();
    CConfigData::GetInstance()->SetDataPath(root + L"box/");
    CFormFileInfo moved;
    moved.ruleId = 1;
    // Neither old folder exists, so both are re-rooted when read: root/old/u1/t/ becomes
    // root/box/u1/t/. The part after the data path is kept, and the equal lengths make it start at
    // the same place.
    moved.templateFilePath = root + L"old/u1/t/";  // "old/" has the length of "box/"
    moved.filePath = root + L"old/u1/d/";
    ASSERT_TRUE(CAccessDB::AddFormFileInfo(msgId, &moved, testing_support::SessionOf(kAccount)));
    CFormFileInfo present;
    present.ruleId = 2;
    present.templateFilePath = root;  // exists: kept as stored
    ASSERT_TRUE(CAccessDB::AddFormFileInfo(msgId, &present, testing_support::SessionOf(kAccount)));

    auto activity = Details();
    ASSERT_EQ(activity->formFiles.GetSize(), 2);
    // The data path as it was set, in the platform's form; the rest as stored.
    const std::wstring box = testing_support::Native(root + L"box/");
    EXPECT_EQ(activity->formFiles.GetAt(0)->templateFilePath.Str(), box + L"u1/t/");
    EXPECT_EQ(activity->formFiles.GetAt(0)->filePath.Str(), box + L"u1/d/");
    EXPECT_EQ(activity->formFiles.GetAt(1)->templateFilePath.Str(), root);
    std::wstring path;
    // The lookup by rule re-roots a path in the same way as reading the whole activity.
    ASSERT_TRUE(CAccessDB::GetTemplateFilePath(testing_support::CurrentSession(), 1, path));
    EXPECT_EQ(path, box + L"u1/t/");

    // Without a data path nothing is re-rooted. That the old path comes back also shows that the
    // reads above changed only their results and not the stored row.
    CConfigData::GetInstance()->SetDataPath(L"");
    auto unchanged = Details();
    EXPECT_EQ(unchanged->formFiles.GetAt(0)->templateFilePath.Str(), root + L"old/u1/t/");
}

TEST_F(FileRecordsTest, FormUpdatesWriteTheirColumns) {
    CFormFileInfo form;
    form.ruleId = 101;
    ASSERT_TRUE(CAccessDB::AddFormFileInfo(msgId, &form, testing_support::SessionOf(kAccount)));
    form.filePath = L"/forms/";
    form.storedName = L"A1 data.xml";
    form.fileType = L"xml";
    // This overload takes the session first and is used for where the form lies on disk. The one
    // below takes the form first and is used for the upload's outcome, so the order of the
    // arguments decides which one runs.
    ASSERT_TRUE(CAccessDB::UpdateFormFileInfo(testing_support::CurrentSession(), &form));
    form.fileUrlPath = L"group1/M00/x.xml";
    form.fileState = 2;
    form.remoteFileId = 31;
    form.uploadTime = L"2024-05-03 09:00:00";
    ASSERT_TRUE(CAccessDB::UpdateFormFileInfo(&form, testing_support::SessionOf(kAccount)));
    // Goes over values written just before: state 2 becomes 3, remote id 31 becomes 32, and the
    // time moves on a day. The path, name and type from the first update must survive.
    ASSERT_TRUE(CAccessDB::UpdateFileState(testing_support::CurrentSession(), form.fileId, 3,
                                           L"2024-05-04 09:00:00", 1, 32, L"UPDATE_COLLECT_FILE_STATEEX"));
    auto activity = Details();
    ASSERT_EQ(activity->formFiles.GetSize(), 1);
    const CFormFileInfo* read = activity->formFiles.GetAt(0);
    EXPECT_EQ(read->filePath, BaseLib::CTString(L"/forms/"));
    EXPECT_EQ(read->storedName, BaseLib::CTString(L"A1 data.xml"));
    EXPECT_EQ(read->fileType, BaseLib::CTString(L"xml"));
    EXPECT_EQ(read->fileUrlPath, BaseLib::CTString(L"group1/M00/x.xml"));
    EXPECT_EQ(read->fileState, 3);
    EXPECT_EQ(read->remoteFileId, 32);
    EXPECT_EQ(read->uploadTime, BaseLib::CTString(L"2024-05-04 09:00:00"));
    // Read straight from the column: it is the 1 passed to UpdateFileState before the remote id.
    EXPECT_EQ(Scalar(L"SELECT IS_REPEAT_UPLOAD AS v FROM CHNL_COLLECT_FILE_UPLOAD"), L"1");
}

TEST_F(FileRecordsTest, TheThreeValueStateUpdateBindsSecondThirdFirst) {
    CUploadFileInfo file = Upload(L"a.xls");
    // Row 4 belongs to message 7, like the file added next, which therefore gets id 5. With two
    // files in one message, the update has to pick the right one.
    Scalar(L"INSERT INTO CHNL_COMMON_FILE_UPLOAD (FILE_ID, MSG_ID) VALUES (4, 7) RETURNING 1 AS v");
    ASSERT_TRUE(CAccessDB::AddUploadFileInfo(&file, testing_support::SessionOf(kAccount), 7));
    ASSERT_EQ(file.fileId, 5);
    LogCapture log;
    // The arguments 7, 2, 5 are bound as 2, 5, 7: state 2 for file 5 of message 7. Bound in the
    // order given, 7 would become the state.
    ASSERT_TRUE(
        CAccessDB::UpdateFileState(testing_support::CurrentSession(), 7, 2, 5, L"UPDATE_COMMON_FILE_STATE"));
    auto messages = log.MessagesOf(L"CAccessDB::UpdateFileState");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(L"[2, 5, 7]"), std::wstring::npos);
    EXPECT_EQ(Scalar(L"SELECT FILE_STATE AS v FROM CHNL_COMMON_FILE_UPLOAD WHERE FILE_ID = 5"), L"2");
    // The other file of message 7 keeps its state, so the update goes by the file id as well as
    // the message.
    EXPECT_EQ(Scalar(L"SELECT FILE_STATE AS v FROM CHNL_COMMON_FILE_UPLOAD WHERE FILE_ID = 4"), L"0");
}

TEST_F(FileRecordsTest, ADownloadedFileAndAMainPageAreRecorded) {
    auto before = Details();
    ASSERT_EQ(before->downloadFiles.GetSize(), 1);  // the form file of the sample is not a download row
    // Points into the activity held by before, which has to stay alive until the update is done.
    CDownLoadFileInfo* file = before->downloadFiles.GetAt(0);
    EXPECT_EQ(file->fileShowName, BaseLib::CTString(L"通知.pdf"));
    file->fileState = 1;
    file->downloadTime = L"2024-05-05 12:00:00";
    file->fileType = L"pdf";
    // This folder exists, so the path is not re-rooted when the record is read again.
    file->filePath = fixture.root().wpath();
    file->storedName = L"通知.pdf";
    ASSERT_TRUE(CAccessDB::UpdateDownloadFile(testing_support::CurrentSession(), file));

    BaseLib::CList<CDownLoadFileInfo> files;
    ASSERT_TRUE(CAccessDB::GetDownloadFileList(testing_support::CurrentSession(), msgId, &files));
    ASSERT_EQ(files.GetSize(), 1);
    EXPECT_EQ(files.GetAt(0)->fileState, 1);
    EXPECT_EQ(files.GetAt(0)->storedName, BaseLib::CTString(L"通知.pdf"));
    EXPECT_EQ(files.GetAt(0)->downloadTime, BaseLib::CTString(L"2024-05-05 12:00:00"));
    // The server's file id and the message id were not changed, and the update must leave them as
    // they were.
    EXPECT_EQ(files.GetAt(0)->serverFileId, 500);
    EXPECT_EQ(files.GetAt(0)->msgId, msgId);

    int32_t activityId = 0;
    std::wstring page;
    // Having no main page is not an error: the call succeeds with an empty page and still gives
    // the activity id.
    ASSERT_TRUE(
        CAccessDB::GetMainPage(testing_support::CurrentSession(), std::to_wstring(msgId), activityId, page));
    EXPECT_TRUE(page.empty());
    EXPECT_EQ(activityId, 9001);  // from the activity row
    // A package whose file is gone is passed over; a page that is there is taken.
    testing_support::TempDir pages;
    pages.Write("index.htm", "<html/>");
    // Recorded first and never written to disk, so a reader that simply took the first row would
    // return a page that is not there.
    ASSERT_TRUE(CAccessDB::AddMainPageFile(testing_support::CurrentSession(), std::to_wstring(msgId),
                                           pages.wpath(), L"p.zip"));
    ASSERT_TRUE(CAccessDB::AddMainPageFile(testing_support::CurrentSession(), std::to_wstring(msgId),
                                           pages.wpath(), L"index.htm"));
    ASSERT_TRUE(
        CAccessDB::GetMainPage(testing_support::CurrentSession(), std::to_wstring(msgId), activityId, page));
    EXPECT_EQ(page, pages.wpath() + L"index.htm");
    EXPECT_EQ(activityId, 9001);
    EXPECT_EQ(Scalar(L"SELECT FILE_STATE AS v FROM CHNL_MAIN_PAGE_FILE LIMIT 1"), L"1");
}

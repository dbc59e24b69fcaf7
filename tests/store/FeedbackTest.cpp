// Feedback lists stored in one transaction and read back with their activity.
#include <gtest/gtest.h>

#include <memory>

#include "StoreFixture.h"
#include "platform/os/FileSystem.h"
#include "store/AccessDB.h"

using testing_support::LogCapture;

namespace {

// Fixture for feedbacks, which are stored as a list but have to be read back through the activity
// they belong to.
class FeedbackTest : public StoreTest {
protected:
    // Every feedback belongs to activity 9001 with origin 0, so a test that reads it back must
    // store that activity first. The caller passes the returned object on to a list.
    static CFeedBackInfo* Feedback(const wchar_t* type, const wchar_t* desc, int files) {
        CFeedBackInfo* feedback = new CFeedBackInfo();
        feedback->activityId = 9001;
        feedback->origin = 0;
        feedback->receiverId = L"r-1";
        feedback->feedbackTime = L"2024-05-06 08:00:00";
        feedback->feedbackDesc = desc;
        feedback->feedbackType = type;
        for (int i = 0; i < files; ++i) {
            CFeedBackFileInfo* file = new CFeedBackFileInfo();
            file->serverFileId = 600 + i;
            file->fileUrlPath = L"group1/M00/fb.pdf";
            file->storedName = L"fb.pdf";
            file->showName = L"回执.pdf";
            file->filePath = L"/old/fb/";
            // Only the second file gets type 1, the form type that is not stored. With two files,
            // 600 is an ordinary file and 601 a form file.
            file->fileExtType = i == 1 ? L"1" : L"0";
            feedback->files.Add(file);
        }
        return feedback;
    }

    std::unique_ptr<CActivity> Details(int32_t msgId) {
        auto activity = std::make_unique<CActivity>();
        EXPECT_TRUE(CAccessDB::GetActivityDetails(testing_support::CurrentSession(), std::to_wstring(msgId),
                                                  activity.get()));
        return activity;
    }
};

}  // namespace

TEST_F(FeedbackTest, AListIsStoredButItsFormDataFeedbackAndFormFilesAreNot) {
    int32_t msgId = StoreActivity(*std::unique_ptr<CActivity>(SampleActivity(9001)));
    BaseLib::CList<CFeedBackInfo> list;
    list.Add(Feedback(L"1", L"审核通过 'ok'", 2));
    // A null entry between two feedbacks must not make the call fail.
    list.GetArray().Add(nullptr);
    list.Add(Feedback(L"2", L"form data", 1));
    ASSERT_TRUE(CAccessDB::AddFeedbackInfoList(&list, testing_support::SessionOf(kAccount), kTaxpayer));
    // Of two feedbacks and three files, one of each is stored. File 601 is left out as a form
    // file, and the feedback of type 2 is left out together with its file.
    EXPECT_EQ(Count(L"CHNL_FEEDBACK_INFO"), 1);
    EXPECT_EQ(Count(L"CHNL_FEEDBACK_FILE"), 1);

    auto activity = Details(msgId);
    ASSERT_EQ(activity->feedbacks.GetSize(), 1);
    const CFeedBackInfo* read = activity->feedbacks.GetAt(0);
    // Storing writes the new record ids into the caller's objects, for the feedback here and for
    // its file below, so they can be compared with what is read.
    EXPECT_EQ(read->id, list.GetAt(0)->id);
    EXPECT_EQ(read->activityId, 9001);
    EXPECT_EQ(read->feedbackDesc, BaseLib::CTString(L"审核通过 'ok'"));
    EXPECT_EQ(read->feedbackType, BaseLib::CTString(L"1"));
    EXPECT_EQ(read->receiverId, BaseLib::CTString(L"r-1"));
    ASSERT_EQ(read->files.GetSize(), 1);
    const CFeedBackFileInfo* file = read->files.GetAt(0);
    EXPECT_EQ(file->feedbackInfoId, read->id);
    EXPECT_EQ(file->fileId, list.GetAt(0)->files.GetAt(0)->fileId);
    EXPECT_EQ(file->serverFileId, 600);
    EXPECT_EQ(file->storedName, BaseLib::CTString(L"fb.pdf"));
    std::wstring encoded = L"回执.pdf";
    // Encodes the expected name the way the store does, because this reader does not decode it. A
    // caller that wants to show the name has to decode it first.
    EncodeString(encoded);
    EXPECT_EQ(file->showName.Str(), encoded);  // returned as stored
    EXPECT_TRUE(file->fileShowName.IsEmpty());
}

TEST_F(FeedbackTest, AFailureInsideTheListLeavesTheDatabaseAsBefore) {
    BaseLib::CList<CFeedBackInfo> list;
    list.Add(Feedback(L"1", L"first", 1));
    list.Add(Feedback(L"3", L"second", 1));
    {
        // The second file's insert fails, after the first feedback and file went in.
        CppSQLite3DBU db;
        db.open(dbName);
        // The trigger counts the rows before each insert: the first file sees 0 and goes in, the
        // second sees 1 and is aborted. The block ends this connection before the store opens the
        // file.
        db.execDML(
            L"CREATE TRIGGER FAIL_SECOND BEFORE INSERT ON CHNL_FEEDBACK_FILE "
            L"WHEN (SELECT count(*) FROM CHNL_FEEDBACK_FILE) > 0 BEGIN SELECT RAISE(ABORT, 'disk full'); "
            L"END");
    }
    LogCapture log;
    EXPECT_FALSE(CAccessDB::AddFeedbackInfoList(&list, testing_support::SessionOf(kAccount), kTaxpayer));
    EXPECT_TRUE(log.Contains(L"反馈信息保存失败"));
    // The first feedback and its file had been inserted without error, so two zero counts mean
    // that the whole transaction was rolled back.
    EXPECT_EQ(Count(L"CHNL_FEEDBACK_INFO"), 0);
    EXPECT_EQ(Count(L"CHNL_FEEDBACK_FILE"), 0);

    BaseLib::CList<CFeedBackInfo> empty;
    // An empty list is a success that only leaves a line in the log.
    EXPECT_TRUE(CAccessDB::AddFeedbackInfoList(&empty, testing_support::SessionOf(kAccount), kTaxpayer));
    EXPECT_TRUE(log.Contains(L"没有反馈信息列表"));
}

TEST_F(FeedbackTest, OffsetsAreKeptPerTaxpayerAndOrigin) {
    int32_t offset = -1;
    ASSERT_TRUE(CAccessDB::GetFeedbackOffset(testing_support::SessionOf(kAccount), kTaxpayer, 0, offset));
    EXPECT_EQ(offset, 0);
    ASSERT_TRUE(CAccessDB::AddFeedbackDownload(testing_support::SessionOf(kAccount), kTaxpayer, 0, 15));
    ASSERT_TRUE(CAccessDB::AddFeedbackDownload(testing_support::SessionOf(kAccount), kTaxpayer, 1, 4));
    // Changes only the record with origin 0: it goes from 15 to 20, while the record with origin 1
    // keeps its 4.
    ASSERT_TRUE(CAccessDB::UpdateFeedbackOffset(testing_support::SessionOf(kAccount), kTaxpayer, 0, 20));
    ASSERT_TRUE(CAccessDB::GetFeedbackOffset(testing_support::SessionOf(kAccount), kTaxpayer, 0, offset));
    EXPECT_EQ(offset, 20);
    ASSERT_TRUE(CAccessDB::GetFeedbackOffset(testing_support::SessionOf(kAccount), kTaxpayer, 1, offset));
    EXPECT_EQ(offset, 4);
    ASSERT_TRUE(CAccessDB::GetFeedbackOffset(testing_support::SessionOf(kAccount), L"other", 0, offset));
    EXPECT_EQ(offset, 0);
    // A second first record (two cycles at once) replaces the first instead of doubling it.
    ASSERT_TRUE(CAccessDB::AddFeedbackDownload(testing_support::SessionOf(kAccount), kTaxpayer, 0, 25));
    // Still one record for each origin; a plain insert would have made three.
    EXPECT_EQ(Count(L"CHNL_FEEDBACK_DOWNLOAD"), 2);
    // Person and position are not arguments of AddFeedbackDownload, yet they must be filled in the
    // record.
    EXPECT_EQ(Scalar(L"SELECT PERSON_ID || '/' || POSITION AS v FROM CHNL_FEEDBACK_DOWNLOAD LIMIT 1"),
              L"person1/pos1");
}

TEST_F(FeedbackTest, ADownloadedFeedbackFileIsRecordedAndAMovedOneReRooted) {
    int32_t msgId = StoreActivity(*std::unique_ptr<CActivity>(SampleActivity(9001)));
    BaseLib::CList<CFeedBackInfo> list;
    list.Add(Feedback(L"1", L"x", 1));
    ASSERT_TRUE(CAccessDB::AddFeedbackInfoList(&list, testing_support::SessionOf(kAccount), kTaxpayer));
    // Points into the list, which must live as long as it is used. The update needs the file id
    // that AddFeedbackInfoList wrote into this object.
    CFeedBackFileInfo* file = list.GetAt(0)->files.GetAt(0);
    std::wstring root = fixture.root().wpath();
    file->fileState = 1;
    file->downloadTime = L"2024-05-07 08:00:00";
    file->fileType = L"pdf";
    file->filePath = root + L"old/fb/";
    ASSERT_TRUE(CAccessDB::UpdateFeedBackFileState(testing_support::CurrentSession(), file));

    // Set after the file was recorded, as if the data had been moved since. The recorded folder
    // does not exist, so reading swaps its front for the new data path: root/old/fb/ becomes
    // root/new/fb/.
    CConfigData::GetInstance()->SetDataPath(root + L"new/");
    auto activity = Details(msgId);
    const CFeedBackFileInfo* read = activity->feedbacks.GetAt(0)->files.GetAt(0);
    EXPECT_EQ(read->fileState, 1);
    EXPECT_EQ(read->downloadTime, BaseLib::CTString(L"2024-05-07 08:00:00"));
    EXPECT_EQ(read->filePath.Str(), testing_support::Native(root + L"new/") + L"fb/");
}

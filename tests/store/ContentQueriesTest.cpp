// Reading activities back, and the read state, content state, offsets and
// deletion of stored activities.
#include <gtest/gtest.h>

#include <memory>

#include "StoreFixture.h"
#include "store/AccessDB.h"

using testing_support::LogCapture;

namespace {

// Fixture for reading back what the store wrote. It adds only a checked read to StoreTest; the
// tests store samples through StoreActivity and look at raw columns with Scalar and Count.
class ContentQueriesTest : public StoreTest {
protected:
    // Hands the activity back even when the read is expected to fail, so the caller can check that
    // nothing was filled in. A wrong result is reported with EXPECT, so the test carries on.
    std::unique_ptr<CActivity> Read(const std::wstring& msgId, bool expected = true) {
        auto activity = std::make_unique<CActivity>();
        EXPECT_EQ(CAccessDB::GetActivityDetails(testing_support::CurrentSession(), msgId, activity.get()),
                  expected);
        return activity;
    }
};

}  // namespace

TEST_F(ContentQueriesTest, AnActivityReadsBackWithEveryPart) {
    std::unique_ptr<CActivity> sample(SampleActivity(9001));
    sample->readState = true;
    int32_t msgId = StoreActivity(*sample);
    // Joins the two columns into one text, so a single search covers both. Scalar shows them as
    // stored, without the decoding that GetActivityDetails does.
    std::wstring raw = Scalar(L"SELECT ACTIVITY_NAME || DESCRIPTION AS v FROM CONTENT_MSG");
    EXPECT_EQ(raw.find(L"季度"), std::wstring::npos);  // both encoded in the file

    auto a = Read(std::to_wstring(msgId));
    // Two ids are in play: id is the record id that StoreActivity returned, activityId the 9001
    // the sample was made with.
    EXPECT_EQ(a->id, msgId);
    EXPECT_EQ(a->activityId, 9001);
    EXPECT_EQ(a->activityName, sample->activityName);
    EXPECT_EQ(a->description, sample->description);
    EXPECT_EQ(a->appId, sample->appId);
    EXPECT_EQ(a->bizType, sample->bizType);
    EXPECT_EQ(a->publishDeptId, sample->publishDeptId);
    EXPECT_EQ(a->publishTime, sample->publishTime);
    EXPECT_EQ(a->validStartDate, sample->validStartDate);
    EXPECT_EQ(a->validEndDate, sample->validEndDate);
    EXPECT_EQ(a->appointment, sample->appointment);
    EXPECT_EQ(a->receiverId, sample->receiverId);
    EXPECT_EQ(a->mainPageType, sample->mainPageType);
    EXPECT_EQ(a->handleState, 2);
    EXPECT_TRUE(a->readState);
    EXPECT_TRUE(a->validState);
    // ASSERT rather than EXPECT, because the GetAt calls below would reach past the end of a
    // shorter list.
    ASSERT_EQ(a->requirements.GetSize(), 2);
    EXPECT_EQ(a->requirements.GetAt(0)->ruleId, 100);
    EXPECT_EQ(a->requirements.GetAt(0)->ruleType, 1);
    EXPECT_EQ(a->requirements.GetAt(0)->ruleValue, sample->requirements.GetAt(0)->ruleValue);
    EXPECT_EQ(a->requirements.GetAt(1)->ruleValue, BaseLib::CTString(L"{\"formName\":\"A1\"}"));
    ASSERT_EQ(a->downloadFiles.GetSize(), 1);
    EXPECT_EQ(a->downloadFiles.GetAt(0)->fileUrlPath, BaseLib::CTString(L"group1/M00/notice.pdf"));

    CActivity base;
    // Looks the row up by activity id and origin instead of record id, and fills only the
    // activity's own fields: the two stored requirements are not loaded. The same 9001 with origin
    // 1 finds nothing, so both values must match.
    ASSERT_TRUE(CAccessDB::GetActivityBaseInfo(testing_support::CurrentSession(), 9001, 0, &base));
    EXPECT_EQ(base.id, msgId);
    EXPECT_EQ(base.requirements.GetSize(), 0);
    EXPECT_FALSE(CAccessDB::GetActivityBaseInfo(testing_support::CurrentSession(), 9001, 1, &base));
}

TEST_F(ContentQueriesTest, AMessageIdIsOnlyEverAValue) {
    int32_t msgId = StoreActivity(*std::unique_ptr<CActivity>(SampleActivity(9001)));
    // Each text would change the meaning of a statement it was pasted into: widen the condition to
    // all rows, add a DELETE, or close a quote. The last two are simply not numbers. Bound as a
    // value, none of them matches the stored row.
    const wchar_t* hostile[] = {L"0 or 1=1",     L"1 or 1=1", L"1; DELETE FROM CONTENT_MSG",
                                L"1' OR '1'='1", L"",         L"abc"};
    for (const wchar_t* id : hostile) {
        auto a = Read(id, false);
        EXPECT_EQ(a->requirements.GetSize(), 0) << id;
        EXPECT_EQ(a->downloadFiles.GetSize(), 0) << id;
        // The update may report success for an id that matches no row; what must not happen is a
        // success that also sets the state to 5. The state is queried only after a success, so the
        // check after the loop covers a call that failed but still wrote.
        EXPECT_FALSE(CAccessDB::UpdateContentState(testing_support::CurrentSession(), id, 5) &&
                     Scalar(L"SELECT HANDLE_STATE AS v FROM CONTENT_MSG") == L"5");
    }
    EXPECT_EQ(Count(L"CONTENT_MSG"), 1);
    EXPECT_EQ(Scalar(L"SELECT HANDLE_STATE AS v FROM CONTENT_MSG"), L"2");
    Read(std::to_wstring(msgId), true);
}

// Every file row of an activity is an ordinary download (forms go to their
// own table), whatever type code the server gave it or left out.
TEST_F(ContentQueriesTest, DownloadFilesOfAnyServerTypeReadBack) {
    std::unique_ptr<CActivity> a(SampleActivity(9001));
    // The sample brings one download of its own, and these two, one without a type code and one
    // with code 2, make three rows.
    for (const wchar_t* type : {L"", L"2"}) {
        CDownLoadFileInfo* file = new CDownLoadFileInfo();
        file->fileExtType = type;
        file->fileShowName = std::wstring(L"type ") + type;
        a->downloadFiles.Add(file);
    }
    int32_t msgId = StoreActivity(*a);
    EXPECT_EQ(Count(L"CHNL_DOWNLOAD_FILE"), 3);  // not the form
    auto read = Read(std::to_wstring(msgId));
    BaseLib::CList<CDownLoadFileInfo> list;
    ASSERT_TRUE(CAccessDB::GetDownloadFileList(testing_support::CurrentSession(), msgId, &list));
    // The same files come back through two readers, as part of the activity and as a list by
    // record id. Both must give all three in the order they were added.
    for (const BaseLib::CList<CDownLoadFileInfo>* files : {&read->downloadFiles, &list}) {
        ASSERT_EQ(files->GetSize(), 3);
        EXPECT_EQ(files->GetAt(0)->fileShowName, BaseLib::CTString(L"通知.pdf"));
        EXPECT_EQ(files->GetAt(1)->fileShowName, BaseLib::CTString(L"type "));
        EXPECT_EQ(files->GetAt(2)->fileShowName, BaseLib::CTString(L"type 2"));
    }
}

TEST_F(ContentQueriesTest, ReadStateFollowsTheActivityOrTheLocalMessage) {
    std::unique_ptr<CActivity> pulled(SampleActivity(9001));
    // Both rows carry activity id 9001, while the local message below has activity id 0 and can be
    // told apart only by its record id.
    int32_t first = StoreActivity(*pulled, L"T1");
    int32_t second = StoreActivity(*pulled, L"T2");  // the same activity for a second taxpayer
    std::unique_ptr<CActivity> local(SampleActivity(0, 3));
    local->bizType = L"90";
    int32_t message = StoreActivity(*local);

    // Given the first row's record id, the update reaches the second row too, because it goes by
    // the shared activity id. The local message must stay unread.
    ASSERT_TRUE(CAccessDB::UpdateReadState(testing_support::CurrentSession(), std::to_wstring(first), 1));
    EXPECT_TRUE(Read(std::to_wstring(second))->readState);
    EXPECT_FALSE(Read(std::to_wstring(message))->readState);

    // Created after the first update, so only the lines of the second one are counted.
    LogCapture log;
    ASSERT_TRUE(CAccessDB::UpdateReadState(testing_support::CurrentSession(), std::to_wstring(message), 1));
    EXPECT_TRUE(Read(std::to_wstring(message))->readState);
    auto lines = log.MessagesOf(L"CAccessDB::UpdateReadState");
    ASSERT_EQ(lines.size(), 2u);
    // The second line lists the bound values: read state 1, the message's own record id, and the 3
    // the sample was made with. Binding activity id 0 instead would not single out this message.
    EXPECT_NE(lines[1].find(L"[1, " + std::to_wstring(message) + L", 3]"), std::wstring::npos);

    std::wstring bizType;
    ASSERT_TRUE(CAccessDB::GetBizCode(testing_support::CurrentSession(), std::to_wstring(message), bizType));
    EXPECT_EQ(bizType, L"90");
    EXPECT_FALSE(CAccessDB::GetBizCode(testing_support::CurrentSession(), L"999",
                                       bizType));  // not stored: no business type
}

TEST_F(ContentQueriesTest, ContentIdsTaxpayersAndStates) {
    std::unique_ptr<CActivity> a(SampleActivity(9001));
    int32_t t1 = StoreActivity(*a, L"T1");
    StoreActivity(*a, L"T2");
    std::unique_ptr<CActivity> kestrel(SampleActivity(7, 1));
    kestrel->bizType = L"wsdc";
    // The product code has to be set while the activity is stored and is cleared again afterwards,
    // so the first lookup below runs without it.
    CShareInfo::GetInstance()->SetProductCode(L"x05839461728306y");
    int32_t k = StoreActivity(*kestrel, L"T1");  // stored with the family code as its receiver
    CShareInfo::GetInstance()->SetProductCode(L"");

    // Both outputs start with leftovers, so the first lookup proves that finding nothing is a
    // success that resets them to 0 and empty text.
    std::wstring type = L"stale";
    int32_t id = -5;
    ASSERT_TRUE(CAccessDB::GetContentID(testing_support::CurrentSession(), 0, 1234, L"T1", type, id));
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(type.empty());
    // Activity 9001 is stored for T1 and T2; the taxpayer decides which record id comes back.
    ASSERT_TRUE(CAccessDB::GetContentID(testing_support::CurrentSession(), 0, 9001, L"T1", type, id));
    EXPECT_EQ(id, t1);
    EXPECT_EQ(type, L"xxbs");
    ASSERT_TRUE(CAccessDB::GetContentID(testing_support::CurrentSession(), 1, 7, L"T1", type, id));
    EXPECT_EQ(id, 0);  // the user has no family code yet
    CShareInfo::GetInstance()->SetProductCode(L"x05839461728306y");
    // The same call as before with only the product code changed, which shows that the lookup
    // takes the receiver from CShareInfo and not from the T1 argument.
    ASSERT_TRUE(CAccessDB::GetContentID(testing_support::CurrentSession(), 1, 7, L"T1", type, id));
    EXPECT_EQ(id, k);
    EXPECT_EQ(type, L"wsdc");

    std::wstring taxpayers;
    // Three rows match: T1, T2 and T1 again through activity 7. Each taxpayer is listed once, at
    // the place of its first matching row, which gives T1,T2. Once the first row moves to state 3,
    // the rows left are T2 and T1, so the order turns round.
    ASSERT_TRUE(CAccessDB::GetTaxpayerList(testing_support::CurrentSession(), 0, 2, taxpayers));
    EXPECT_EQ(taxpayers, L"T1,T2");
    ASSERT_TRUE(CAccessDB::UpdateContentState(testing_support::CurrentSession(), std::to_wstring(t1), 3));
    taxpayers.clear();
    ASSERT_TRUE(CAccessDB::GetTaxpayerList(testing_support::CurrentSession(), 0, 2, taxpayers));
    EXPECT_EQ(taxpayers, L"T2,T1");  // T1 now only through its later kestrel activity
    taxpayers.clear();
    // No row matches these values: the call still succeeds, with an empty text.
    ASSERT_TRUE(CAccessDB::GetTaxpayerList(testing_support::CurrentSession(), 1, 1, taxpayers));
    EXPECT_TRUE(taxpayers.empty());
}

TEST_F(ContentQueriesTest, DeletingAnActivityTakesItsPartsAlong) {
    std::unique_ptr<CActivity> a(SampleActivity(9001));
    int32_t gone = StoreActivity(*a);
    std::unique_ptr<CActivity> other(SampleActivity(9002));
    int32_t kept = StoreActivity(*other);
    CUploadFileInfo upload;
    ASSERT_TRUE(CAccessDB::AddUploadFileInfo(&upload, testing_support::SessionOf(kAccount), gone));
    ASSERT_TRUE(CAccessDB::AddMainPageFile(testing_support::CurrentSession(), std::to_wstring(gone), L"/p/",
                                           L"i.htm"));

    // Deletes by activity id and origin, though the parts were attached by record id. Each sample
    // has two rules, so four rule rows become two.
    ASSERT_TRUE(CAccessDB::DeleteActivity(testing_support::SessionOf(kAccount), 9001, 0));
    Read(std::to_wstring(gone), false);
    EXPECT_EQ(Count(L"CHNL_UPLOAD_RULE"), 2);  // only the kept activity's rules
    EXPECT_EQ(Count(L"CHNL_COMMON_FILE_UPLOAD"), 0);
    EXPECT_EQ(Count(L"CHNL_MAIN_PAGE_FILE"), 0);
    auto left = Read(std::to_wstring(kept));
    EXPECT_EQ(left->requirements.GetSize(), 2);
    EXPECT_EQ(left->downloadFiles.GetSize(), 1);
    // A new activity never takes the deleted one's record id.
    int32_t next = StoreActivity(*a);
    // If freed ids were used again, this row could get the id of the deleted one, which was stored
    // before the kept one. An id above the kept one rules that out.
    EXPECT_GT(next, kept);
}

TEST_F(ContentQueriesTest, ActivityOffsetsAreZeroWithoutARecord) {
    // Starts at -1, so the 0 checked below must have been written by the call.
    int32_t offset = -1;
    ASSERT_TRUE(
        CAccessDB::GetTaxBureauActivityOffset(testing_support::SessionOf(kAccount), kTaxpayer, 0, offset));
    EXPECT_EQ(offset, 0);
    std::wstring sql = CConfigData::GetInstance()->GetSQL(L"ADD_ACTIVITY_DOWNLOAD");
    // The records are added with the store's own statement: taxpayer, person, position, offset and
    // origin. The second one carries in the position column the code that the Kestrel lookup below
    // asks for.
    ASSERT_TRUE(CAccessDB::ExecuteDML(sql, dbName, {kTaxpayer, L"p", L"pos", 11, 0}));
    ASSERT_TRUE(CAccessDB::ExecuteDML(sql, dbName, {kTaxpayer, L"p", L"05839461728306", 22, 1}));
    ASSERT_TRUE(
        CAccessDB::GetTaxBureauActivityOffset(testing_support::SessionOf(kAccount), kTaxpayer, 0, offset));
    EXPECT_EQ(offset, 11);
    ASSERT_TRUE(CAccessDB::GetKestrelActivityOffset(testing_support::SessionOf(kAccount), kTaxpayer,
                                                    L"05839461728306", 1, offset));
    EXPECT_EQ(offset, 22);
    // A code without a record gives 0 and overwrites the 22 left from the call before.
    ASSERT_TRUE(CAccessDB::GetKestrelActivityOffset(testing_support::SessionOf(kAccount), kTaxpayer,
                                                    L"05218307264915", 1, offset));
    EXPECT_EQ(offset, 0);

    LogCapture log;
    ASSERT_TRUE(CAccessDB::GetTaxBureauActivityOffset(testing_support::SessionOf(L""), kTaxpayer, 0,
                                                      offset));  // no database: a first pull
    EXPECT_EQ(offset, 0);
    // A missing statement is a failure and not a first pull: the call returns false, so the caller
    // does not take it for offset 0 and start again from the beginning.
    RemoveStatement(L"GET_ACTIVITY_OFFSET");
    EXPECT_FALSE(
        CAccessDB::GetTaxBureauActivityOffset(testing_support::SessionOf(kAccount), kTaxpayer, 0, offset));
    EXPECT_TRUE(log.Contains(L"没有获取sql语句"));
}

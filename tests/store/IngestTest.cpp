// Storing pulled activity lists: the filters, red reversals, time alignment,
// offsets, applicable products, form templates from a loopback file server,
// fixed upload files and the all-or-nothing transaction.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "FileServer.h"
#include "StoreFixture.h"
#include "platform/os/Clock.h"
#include "platform/os/FileSystem.h"
#include "platform/base/Text.h"
#include "store/AccessDB.h"
#include "store/FormFolder.h"
#include "store/TemplateFetches.h"

using testing_support::LogCapture;
using testing_support::Native;

namespace {

// Digits that the origin 1 tests put in the product code. An activity whose appointment text
// contains them passes the family filter, and they come back as RECEIVER_ID and as the POSITION of
// the origin 1 offset.
const wchar_t* kFamily = L"05839461728306";

// Builds a one-entry archive in a temporary folder and returns its bytes. The folder object has to
// live until the file has been read back, so the result is taken before the function's locals go.
std::string Zip(const std::string& entry, const std::string& content) {
    testing_support::TempDir dir;
    std::string path = dir.File("t.zip");
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // The last argument 0 leaves the buffer owned by the caller. libzip reads it only in
    // zip_close, so content must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    zip_file_add(archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8);
    // Closing is what writes the archive; before this call there is nothing complete on disk to
    // read.
    zip_close(archive);
    return testing_support::ReadAll(path);
}

class IngestTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        archive = Zip("form.xml", "<cellformData/>");
        server = std::make_unique<FileServer>([this](const FileServer::Request& request, std::string& body) {
            if (request.path != "/file/v1/download") return 404;
            std::lock_guard<std::mutex> guard(mutex);
            lastFileName = request.query.count("fileName") ? request.query.at("fileName") : "";
            if (lastFileName.find("missing") != std::string::npos) return 404;
            if (lastFileName.find("unsafe") != std::string::npos) {
                body = Zip("../escape.xml", "<x/>");
                return 200;
            }
            if (lastFileName.find("held") != std::string::npos) {
                std::unique_lock<std::mutex> lock(mutex, std::adopt_lock);
                heldStarted = true;
                heldChanged.notify_all();
                heldChanged.wait(lock, [this] { return heldReleased; });
                lock.release();
            }
            if (lastFileName.find("slow") != std::string::npos) {
                slowStarted = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(600));
            }
            body = archive;
            return 200;
        });
        std::string addr = server->Address();
        fixture.module().Write(
            "channel/channel.xml",
            "<root><taxBureau><fileServer addr=\"" + addr + "\"/></taxBureau><kestrel><fileServer addr=\"" +
                addr + "\"/></kestrel><NoticeAppID>notice</NoticeAppID><timeout>5000</timeout></root>");
        Clock::SetFixed(Today());
        user.account = kAccount;
        user.taxpayerNo = kTaxpayer;
        user.token = L"token";
    }
    void TearDown() override {
        server.reset();
        StoreTest::TearDown();
    }

    // Local noon on 15 May 2024. tm_year counts from 1900 and tm_mon from 0, so 4 is May; tm_isdst
    // -1 lets mktime work out daylight saving. Dates in the tests are chosen around this day.
    static std::time_t Today() {
        std::tm noon{};
        noon.tm_year = 2024 - 1900;
        noon.tm_mon = 4;
        noon.tm_mday = 15;
        noon.tm_hour = 12;
        noon.tm_isdst = -1;
        return std::mktime(&noon);
    }

    // Makes an activity that passes the filters as it stands: on the fixed day, 15 May, it has
    // been valid since 1 May and runs to 30 June. A test then changes just the field it is about.
    // The raw pointer is handed to a list, and the tests do not delete it.
    static CActivity* Activity(int32_t activityId, int32_t origin = 0) {
        CActivity* a = new CActivity();
        a->activityId = activityId;
        a->origin = origin;
        a->activityName = L"activity " + std::to_wstring(activityId);
        a->bizType = L"tzgg";
        a->publishTime = L"2024-05-01 08:00:00";
        a->validStartDate = L"2024-05-01 08:00:00";
        a->validEndDate = L"2024-06-30 00:00:00";
        return a;
    }
    // Adds a form as the pair the store expects: a file of type "1" and a type 2 rule. The two are
    // tied only by name, the rule's formName being equal to the file's show name, so changing one
    // of them leaves the form without a rule.
    static void AddForm(CActivity* a, const wchar_t* url, const wchar_t* showName, int32_t ruleId) {
        CRequirement* rule = new CRequirement();
        rule->ruleId = ruleId;
        rule->ruleType = 2;
        rule->ruleValue = std::wstring(L"{\"formName\":\"") + showName + L"\"}";
        a->requirements.Add(rule);
        CDownLoadFileInfo* file = new CDownLoadFileInfo();
        // This type marks the file as a form template. A file without it, such as guide.pdf in the
        // tests, becomes an ordinary download row and is not fetched while the list is stored.
        file->fileExtType = L"1";
        file->fileUrlPath = url;
        file->fileShowName = showName;
        a->downloadFiles.Add(file);
    }

    // Reads the server ids through a connection of its own, so it sees only what has been
    // committed. Rows come in the order they were inserted, not by activity id, and an empty table
    // gives an empty text.
    std::wstring StoredIds() {
        std::wstring ids;
        CppSQLite3DBU db;
        db.open(dbName);
        for (CppSQLite3QueryU q = db.execQuery(L"SELECT ACTIVITY_ID FROM CONTENT_MSG ORDER BY ID"); !q.eof();
             q.nextRow()) {
            ids += (ids.empty() ? L"" : L",") + q.getStringField(L"ACTIVITY_ID");
        }
        return ids;
    }
    // Row counts of every table and the stored offsets: what a rolled-back list must leave as it was.
    std::wstring Snapshot() {
        std::wstring text;
        for (const wchar_t* table :
             {L"CONTENT_MSG", L"CHNL_UPLOAD_RULE", L"CHNL_DOWNLOAD_FILE", L"CHNL_COMMON_FILE_UPLOAD",
              L"CHNL_COLLECT_FILE_UPLOAD", L"CHNL_APPLYTO_PRODUCT", L"CHNL_ACTIVITY_DOWNLOAD"}) {
            text += std::to_wstring(Count(table)) + L" ";
        }
        // Row counts would not show an offset that was updated in place, so the values themselves
        // are part of the text.
        return text + Scalar(L"SELECT group_concat(OFFSET) AS v FROM CHNL_ACTIVITY_DOWNLOAD");
    }
    // An activity with a form, an ordinary file, a fixed-file rule and a product.
    static CActivity* FullActivity(int32_t activityId) {
        // Carries enough parts to reach the insert statements for activities, rules, downloads,
        // forms, fixed files and products. That makes it the activity to use when one of those
        // statements is expected to fail.
        CActivity* a = Activity(activityId);
        AddForm(a, L"files/tax.zip", L"Tax form", 801);
        CDownLoadFileInfo* plain = new CDownLoadFileInfo();
        plain->fileUrlPath = L"group1/M00/guide.pdf";
        a->downloadFiles.Add(plain);
        CRequirement* fixed = new CRequirement();
        fixed->ruleId = 802;
        fixed->ruleValue = L"{\"fileName\":\"report\",\"ext\":\"xls\"}";
        a->requirements.Add(fixed);
        // Equal to NoticeAppID in the channel configuration written by SetUp; the product list
        // below is recorded for such an activity.
        a->appId = L"notice";
        a->appointment = L"{\"productList\":[{\"productId\":\"P1\",\"softList\":[{\"softId\":\"S1\"}]}]}";
        return a;
    }
    // Builds the session from user on every call, so a test can switch the taxpayer by changing
    // that field between two calls. With the default offset 0 no offset record is written, even on
    // a first pull.
    bool Handle(BaseLib::CList<CActivity>& list, int32_t origin = 0, bool first = true, int32_t offset = 0) {
        return CAccessDB::HandleActivityList(testing_support::SessionOf(user), origin, first, offset, &list);
    }

    // Declared before the state its handler uses, which is why TearDown resets it explicitly.
    std::unique_ptr<FileServer> server;
    std::string archive;
    // Guards lastFileName, heldStarted and heldReleased, which the server's handler and the test
    // body both touch.
    std::mutex mutex;
    std::string lastFileName;
    std::atomic<bool> slowStarted{false};
    // A download named "held" waits until the test releases it.
    std::condition_variable heldChanged;
    bool heldStarted = false;
    bool heldReleased = false;
    UserInfo user;
};

}  // namespace

// Seven activities and a null entry go in on top of a stored activity 10, and only 14 and 16 are
// added. The others show one reason each for leaving an activity out.
TEST_F(IngestTest, FiltersDropRevokedExpiredAndInvertedActivities) {
    BaseLib::CList<CActivity> earlier;
    earlier.Add(Activity(10));
    ASSERT_TRUE(Handle(earlier));

    BaseLib::CList<CActivity> list;
    list.Add(Activity(10));  // revoked by the next one in the same list
    CActivity* revoking = Activity(11);
    // Voids activity 10 both ways: the entry earlier in this list is not stored again, and the row
    // from the first list gets VALID_STATE 0. The revoking activity itself leaves no row.
    revoking->deficitActivityId = 10;
    list.Add(revoking);
    CActivity* yesterday = Activity(12);
    // The same expired day is given once as a bare date and once with a time of 23:59:59, so both
    // formats have to be understood and both count as over.
    yesterday->validEndDate = L"2024-05-14";
    list.Add(yesterday);
    CActivity* yesterdayTimed = Activity(13);
    yesterdayTimed->validEndDate = L"2024-05-14 23:59:59";
    list.Add(yesterdayTimed);
    CActivity* today = Activity(14);
    // Midnight is twelve hours before the fixed noon, yet the activity is kept: the end date is
    // compared by day, and the last day still counts.
    today->validEndDate = L"2024-05-15 00:00:00";
    list.Add(today);
    CActivity* inverted = Activity(15);
    // Both dates lie after the fixed day, so expiry cannot be what drops this one; only the start
    // being later than the end can.
    inverted->validStartDate = L"2024-06-02";
    inverted->validEndDate = L"2024-06-01";
    list.Add(inverted);
    // Added straight to the underlying array. A null entry has to be passed over without failing
    // the rest of the list.
    list.GetArray().Add(nullptr);
    CActivity* late = Activity(16);
    late->publishTime = L"2024-05-01 08:00:00";
    // The start is two days after the publish time, so the stored publish time is moved up to the
    // start, 2024-05-03, as the query below checks.
    late->validStartDate = L"2024-05-03 00:00:00";
    list.Add(late);

    LogCapture log;
    ASSERT_TRUE(Handle(list, 0, false, 0));
    EXPECT_EQ(StoredIds(), L"10,14,16");
    EXPECT_TRUE(log.Contains(L"活动有效起始日期大于截止日期,活动名称=activity 15"));
    EXPECT_EQ(Scalar(L"SELECT VALID_STATE AS v FROM CONTENT_MSG WHERE ACTIVITY_ID = 10"), L"0");
    EXPECT_EQ(
        Scalar(
            L"SELECT PUBLISH_TIME || '|' || VALID_START_DATE AS v FROM CONTENT_MSG WHERE ACTIVITY_ID = 16"),
        L"2024-05-03 00:00:00|2024-05-03 00:00:00");
    EXPECT_EQ(Count(L"CHNL_ACTIVITY_DOWNLOAD"), 0);  // offset 0: no record
}

TEST_F(IngestTest, KestrelActivitiesMustNameTheUsersFamilyUnlessTheyAreWsdc) {
    auto list = [](const wchar_t* biz, const wchar_t* appointment, int32_t id) {
        auto* l = new BaseLib::CList<CActivity>();
        CActivity* a = Activity(id, 1);
        a->bizType = biz;
        a->appointment = appointment;
        l->Add(a);
        return std::unique_ptr<BaseLib::CList<CActivity>>(l);
    };
    CShareInfo::GetInstance()->SetProductCode(std::wstring(L"p") + kFamily);
    ASSERT_TRUE(Handle(*list(L"tzgg", L"{\"x\":\"05218307264915\"}", 1), 1));
    ASSERT_TRUE(Handle(*list(L"wsdc", L"{}", 2), 1));
    ASSERT_TRUE(Handle(*list(L"tzgg", L"[\"05839461728306\"]", 3), 1));
    ASSERT_TRUE(Handle(*list(L"tzgg", L"[\"05839461728306\"]", 3), 1));  // already stored: skipped
    EXPECT_EQ(StoredIds(), L"2,3");
    EXPECT_EQ(Scalar(L"SELECT RECEIVER_ID AS v FROM CONTENT_MSG WHERE ACTIVITY_ID = 3"), kFamily);

    CShareInfo::GetInstance()->SetProductCode(L"none");  // no family code: every text contains ""
    ASSERT_TRUE(Handle(*list(L"tzgg", L"{\"x\":\"05218307264915\"}", 4), 1));
    EXPECT_EQ(StoredIds(), L"2,3,4");

    // A client of the configured software code takes only activities naming that code.
    fixture.module().Write("channel/Larkspur.ini", "[Filter]\nSoftCode=SOFT9\n");
    CShareInfo::GetInstance()->SetProductCode(std::wstring(L"p") + kFamily + L"SOFT9");
    ASSERT_TRUE(Handle(*list(L"tzgg", L"[\"05839461728306\"]", 5), 1));
    ASSERT_TRUE(Handle(*list(L"tzgg", L"[\"05839461728306\",\"SOFT9\"]", 6), 1));
    ASSERT_TRUE(Handle(*list(L"wsdc", L"{}", 7), 1));
    EXPECT_EQ(StoredIds(), L"2,3,4,6,7");

    // Twice in one list: the second finds the first stored, as a kestrel activity, not as a repeat.
    auto twice = list(L"tzgg", L"[\"05839461728306\",\"SOFT9\"]", 8);
    twice->Add(new CActivity(*twice->GetAt(0)));
    LogCapture log;
    ASSERT_TRUE(Handle(*twice, 1));
    EXPECT_EQ(StoredIds(), L"2,3,4,6,7,8");
    for (const std::wstring& line : log.Messages()) EXPECT_EQ(line.find(L"stored already"), std::wstring::npos);
}

TEST_F(IngestTest, OffsetsAreAddedOnTheFirstPullAndUpdatedLater) {
    BaseLib::CList<CActivity> first;
    first.Add(Activity(1));
    // A first pull inserts the offset record with 30; the later pull with first set to false
    // changes that record to 45.
    ASSERT_TRUE(Handle(first, 0, true, 30));
    BaseLib::CList<CActivity> second;
    second.Add(Activity(2));
    ASSERT_TRUE(Handle(second, 0, false, 45));
    int32_t offset = 0;
    ASSERT_TRUE(
        CAccessDB::GetTaxBureauActivityOffset(testing_support::SessionOf(kAccount), kTaxpayer, 0, offset));
    EXPECT_EQ(offset, 45);

    CShareInfo::GetInstance()->SetProductCode(kFamily);
    BaseLib::CList<CActivity> kestrel;
    CActivity* k = Activity(3, 1);
    k->bizType = L"wsdc";
    kestrel.Add(k);
    ASSERT_TRUE(Handle(kestrel, 1, true, 7));
    // The origin 1 offset is looked up by family code as well as taxpayer. It sits in a record of
    // its own, so writing 7 here leaves the 45 of origin 0 alone.
    ASSERT_TRUE(CAccessDB::GetKestrelActivityOffset(testing_support::SessionOf(kAccount), kTaxpayer, kFamily,
                                                    1, offset));
    EXPECT_EQ(offset, 7);
    // The POSITION column holds the family code for origin 1 and the user's position for origin 0,
    // which keeps the two records apart.
    EXPECT_EQ(Scalar(L"SELECT POSITION AS v FROM CHNL_ACTIVITY_DOWNLOAD WHERE ORIGIN = 1"), kFamily);
    EXPECT_EQ(Scalar(L"SELECT POSITION AS v FROM CHNL_ACTIVITY_DOWNLOAD WHERE ORIGIN = 0"), L"pos1");
}

TEST_F(IngestTest, AnActivityIsStoredOncePerTaxpayerAndOriginWhateverTheServerRepeats) {
    // One list naming activity 30 three times (one of them with a form: its
    // files and rules must not come twice either).
    BaseLib::CList<CActivity> list;
    list.Add(FullActivity(30));
    list.Add(Activity(31));
    list.Add(Activity(30));
    list.Add(Activity(30));
    LogCapture log;
    ASSERT_TRUE(Handle(list, 0, true, 10));
    // Four entries become two rows. The first mention of activity 30 is the one stored, here the
    // one with the form, and the two later mentions are counted together in a single log line.
    EXPECT_EQ(StoredIds(), L"30,31");
    EXPECT_EQ(Count(L"CHNL_COLLECT_FILE_UPLOAD"), 1);
    EXPECT_EQ(Count(L"CHNL_COMMON_FILE_UPLOAD"), 1);
    EXPECT_EQ(log.Count(L"2 activities of the list were stored already or repeated in it, not stored again, "
                        L"origin=0"),
              1);
    const std::wstring once = Snapshot();

    // The same page again: nothing new, and its form is not fetched again.
    BaseLib::CList<CActivity> again;
    again.Add(FullActivity(30));
    again.Add(Activity(31));
    {
        // The server's handler writes this name as well, so it is cleared under the lock. If it is
        // still empty after the next call, no download was requested.
        std::lock_guard<std::mutex> guard(mutex);
        lastFileName.clear();
    }
    ASSERT_TRUE(Handle(again, 0, false, 10));
    EXPECT_EQ(Snapshot(), once);
    EXPECT_EQ(lastFileName, "");

    // The key is server id, origin and taxpayer: another taxpayer of the
    // account, or the other origin, stores its own row; revoking and feedback
    // activities are never taken for repeats.
    BaseLib::CList<CActivity> otherTaxpayer;
    otherTaxpayer.Add(Activity(31));
    // Only the taxpayer changes. Activity 31 is already stored for the first one, so a second row
    // shows that the taxpayer belongs to the key.
    user.taxpayerNo = L"91330000OTHER";
    ASSERT_TRUE(Handle(otherTaxpayer));
    user.taxpayerNo = kTaxpayer;
    BaseLib::CList<CActivity> mixed;
    CActivity* wsdc = Activity(31, 1);
    wsdc->bizType = L"wsdc";
    mixed.Add(wsdc);
    CActivity* feedback = Activity(31);
    // This text makes it a feedback activity, which is stored although origin 0 already has a row
    // 31 for this taxpayer.
    feedback->appointment = L"{\"IsFeedBack\":1, \"OriginMsgID\":2}";
    mixed.Add(feedback);
    CActivity* revoking = Activity(32);
    revoking->deficitActivityId = 30;
    mixed.Add(revoking);
    mixed.Add(Activity(33));
    mixed.Add(Activity(33));
    ASSERT_TRUE(Handle(mixed));
    // In order: 30 and 31 from the first list, 31 for the other taxpayer, 31 from origin 1, 31 as
    // feedback, and 33 once although it was listed twice. Activity 32 has no row; it only voided
    // 30.
    EXPECT_EQ(StoredIds(), L"30,31,31,31,31,33");
    EXPECT_EQ(Scalar(L"SELECT VALID_STATE AS v FROM CONTENT_MSG WHERE ACTIVITY_ID = 30"), L"0");
    EXPECT_EQ(Scalar(L"SELECT count(*) AS v FROM CONTENT_MSG WHERE ACTIVITY_ID = 31 AND ORIGIN = 0 AND "
                     L"TAXPAYER_NO = '91330000TAX'"),
              L"2");  // the pulled one and its feedback activity
}

TEST_F(IngestTest, RepeatsAreFoundAcrossTheBatchesOfALongList) {
    // Stored batches are looked up a batch at a time: a stored activity deep
    // in a long list, and one the list names in two batches, stay single rows.
    BaseLib::CList<CActivity> first;
    first.Add(Activity(5));
    ASSERT_TRUE(Handle(first));
    BaseLib::CList<CActivity> list;
    // Ids 100 to 164 are 65 activities, so the last of them and the entries added below fall past
    // the first batch.
    for (int32_t id = 100; id < 165; ++id) list.Add(Activity(id));  // the first batch and one more
    // Activity 5 is a repeat of a stored row and 101 a repeat from the first batch of this same
    // list. The two need different checks, since 101 was not in the database when the call began.
    list.Add(Activity(5));
    list.Add(Activity(101));
    list.Add(Activity(200));
    LogCapture log;
    ASSERT_TRUE(Handle(list));
    // One row from the first list, 65 from the loop and one for 200 make 67; the entries 5 and 101
    // add none.
    EXPECT_EQ(Scalar(L"SELECT count(*) AS v FROM CONTENT_MSG"), L"67");  // 5, 100..164, 200
    EXPECT_EQ(Scalar(L"SELECT count(*) AS v FROM CONTENT_MSG WHERE ACTIVITY_ID IN (5, 101)"), L"2");
    EXPECT_EQ(log.Count(L"2 activities of the list were stored already or repeated in it, not stored again, "
                        L"origin=0"),
              1);
}

TEST_F(IngestTest, ANegativeOffsetIsNotStoredWhileOneThatGoesBackIs) {
    BaseLib::CList<CActivity> first;
    first.Add(Activity(1));
    ASSERT_TRUE(Handle(first, 0, true, 45));
    // Reads the offset back after each step. It uses EXPECT because a gtest ASSERT returns without
    // a value and so cannot stand in a lambda that returns a number.
    auto stored = [&] {
        int32_t offset = 0;
        EXPECT_TRUE(
            CAccessDB::GetTaxBureauActivityOffset(testing_support::SessionOf(kAccount), kTaxpayer, 0, offset));
        return offset;
    };
    BaseLib::CList<CActivity> negative;
    negative.Add(Activity(2));
    LogCapture log;
    // A negative offset is no failure: the call returns true and activity 2 is stored. Only the
    // offset write is left out, so the next pull starts from 45 again.
    EXPECT_TRUE(Handle(negative, 0, false, -1));
    EXPECT_TRUE(log.Contains(L"the reply's offset -1 is negative and is not stored, the stored offset stays"));
    EXPECT_EQ(StoredIds(), L"1,2");
    EXPECT_EQ(stored(), 45);

    // A server that renumbers may send an offset behind the stored one: it is
    // taken, and the list it serves again adds nothing.
    BaseLib::CList<CActivity> back;
    back.Add(Activity(1));
    back.Add(Activity(2));
    // Going from 45 back to 30 is accepted, so offsets are not held to be rising. What guards
    // against double rows is the repeat check, not the offset.
    EXPECT_TRUE(Handle(back, 0, false, 30));
    EXPECT_EQ(stored(), 30);
    EXPECT_EQ(StoredIds(), L"1,2");

    // A first pull with a negative offset creates no record.
    BaseLib::CList<CActivity> kestrel;
    CActivity* k = Activity(3, 1);
    k->bizType = L"wsdc";
    kestrel.Add(k);
    EXPECT_TRUE(Handle(kestrel, 1, true, -7));
    EXPECT_EQ(Scalar(L"SELECT count(*) AS v FROM CHNL_ACTIVITY_DOWNLOAD WHERE ORIGIN = 1"), L"0");
}

TEST_F(IngestTest, AFormTemplateIsDownloadedUnpackedAndRecordedWithItsRule) {
    BaseLib::CList<CActivity> list;
    CActivity* a = Activity(20);
    // The folder and the archive are named after the last part of the server path: tax.zip goes to
    // a folder tax/ below the activity's form path and is unpacked there, next to the archive.
    AddForm(a, L"files/2024/tax.zip", L"Tax form", 301);
    CDownLoadFileInfo* plain = new CDownLoadFileInfo();
    plain->fileUrlPath = L"group1/M00/guide.pdf";
    plain->fileShowName = L"guide.pdf";
    a->downloadFiles.Add(plain);
    CRequirement* fixed = new CRequirement();
    fixed->ruleId = 302;
    fixed->ruleType = 0;
    // The placeholder is replaced by the taxpayer number when the rule is stored, so the upload
    // file is later read back as the number followed by "_report".
    fixed->ruleValue = L"{\"fileName\":\"$#NSRSBH#$_report\",\"ext\":\"xls\"}";
    a->requirements.Add(fixed);
    list.Add(a);
    ASSERT_TRUE(Handle(list));
    // One request for two files: only the form template is fetched, while guide.pdf is merely
    // recorded with its path.
    EXPECT_EQ(server->Requests(), 1);
    EXPECT_EQ(lastFileName, "files/2024/tax.zip");

    CActivity read;
    // Storing the list writes the new record id into the activity object, and the details and the
    // form path are looked up by that id, not by the server's activity id.
    ASSERT_TRUE(
        CAccessDB::GetActivityDetails(testing_support::CurrentSession(), std::to_wstring(a->id), &read));
    ASSERT_EQ(read.downloadFiles.GetSize(), 1);  // the form file is no download row
    EXPECT_EQ(read.downloadFiles.GetAt(0)->fileShowName, BaseLib::CTString(L"guide.pdf"));
    ASSERT_EQ(read.formFiles.GetSize(), 1);
    const CFormFileInfo* form = read.formFiles.GetAt(0);
    std::wstring folder = Native(CConfigData::GetInstance()->GetFormPath(kAccount, a->id) + L"tax/");
    EXPECT_EQ(form->templateFilePath.Str(), folder);
    EXPECT_TRUE(FileSys::IsPathFind(folder + L"tax.zip"));
    EXPECT_TRUE(FileSys::IsPathFind(folder + L"form.xml"));
    EXPECT_EQ(form->ruleId, 301);
    EXPECT_EQ(form->formName, BaseLib::CTString(L"Tax form"));
    EXPECT_EQ(form->templateUrlPath, BaseLib::CTString(L"files/2024/tax.zip"));
    EXPECT_TRUE(form->storedName.IsEmpty());  // no carry-over when it is switched off
    EXPECT_EQ(form->fileState, 0);
    ASSERT_EQ(read.uploadFiles.GetSize(), 1);
    EXPECT_EQ(read.uploadFiles.GetAt(0)->fileShowName.Str(), std::wstring(kTaxpayer) + L"_report");
    EXPECT_EQ(read.uploadFiles.GetAt(0)->fileShowType, BaseLib::CTString(L"xls"));
    EXPECT_EQ(read.uploadFiles.GetAt(0)->ruleId, 302);
}

// Activities of one list with the same form each get a template of their
// own: what was fetched ahead is placed by origin, server path and name, in
// order, however many there are: more than wait at once, so the list's own
// thread fetches some of them too.
TEST_F(IngestTest, ActivitiesSharingAFormEachGetTheirOwnTemplate) {
    BaseLib::CList<CActivity> list;
    const int count = static_cast<int>(CTemplateFetches::kMostWaiting) + 40;
    for (int id = 25; id < 25 + count; ++id) {
        CActivity* a = Activity(id);
        AddForm(a, L"files/shared.zip", L"Shared", 250 + id);
        list.Add(a);
    }
    ASSERT_TRUE(Handle(list));
    EXPECT_EQ(server->Requests(), count);
    for (int i = 0; i < count; ++i) {
        std::wstring folder =
            Native(CConfigData::GetInstance()->GetFormPath(kAccount, list.GetAt(i)->id) + L"shared/");
        EXPECT_TRUE(FileSys::IsPathFind(folder + L"form.xml")) << i;
        EXPECT_EQ(Scalar(L"SELECT TEMPLATE_FILE_PATH AS v FROM CHNL_COLLECT_FILE_UPLOAD WHERE RULE_ID = ?",
                         {250 + list.GetAt(i)->activityId}),
                  folder);
    }
}

// Two template folders of one activity that differ only in case are one folder
// on Windows: the second takes a free name, in a form folder the list has just made too.
TEST_F(IngestTest, TemplateFoldersOfOneActivityThatMeetInAnotherCaseGetFreeNames) {
    BaseLib::CList<CActivity> list;
    CActivity* a = Activity(27);
    AddForm(a, L"files/Tax.zip", L"Tax", 271);
    AddForm(a, L"files/TAX.zip", L"TAX", 272);
    list.Add(a);
    ASSERT_TRUE(Handle(list));
    const std::wstring formPath = CConfigData::GetInstance()->GetFormPath(kAccount, a->id);
    const struct {
        int32_t ruleId;
        const wchar_t* folder;
    } expected[] = {{271, L"Tax/"}, {272, L"TAX (2)/"}};
    for (const auto& e : expected) {
        const std::wstring folder = Native(formPath + e.folder);
        EXPECT_EQ(Scalar(L"SELECT TEMPLATE_FILE_PATH AS v FROM CHNL_COLLECT_FILE_UPLOAD WHERE RULE_ID = ?",
                         {e.ruleId}),
                  folder);
        EXPECT_TRUE(FileSys::IsPathFind(folder + L"form.xml")) << Text::ToUtf8(folder);
    }
}

TEST_F(IngestTest, AFailedDownloadStillRecordsTheFormAndAMissingRuleRollsTheListBack) {
    BaseLib::CList<CActivity> list;
    CActivity* a = Activity(30);
    AddForm(a, L"/Quarterly", L"Quarterly", 401);  // no slash after the first character
    // With no usable slash in the path, the show name gives the folder and the archive name:
    // "missing" shown as Annual leads to Annual/Annual.zip.
    AddForm(a, L"missing", L"Annual", 403);        // the file server has no such file
    list.Add(a);
    ASSERT_TRUE(Handle(list, 0, true, 5));
    std::wstring formPath = CConfigData::GetInstance()->GetFormPath(kAccount, a->id);
    EXPECT_TRUE(FileSys::IsPathFind(formPath + L"Quarterly/Quarterly.zip"));
    // The folder is made although the download failed. The form row is stored too, with an empty
    // template path, which is how a form without a template can be told from one that has it.
    EXPECT_TRUE(FileSys::IsDirectory(formPath + L"Annual/"));
    EXPECT_FALSE(FileSys::IsPathFind(formPath + L"Annual/Annual.zip"));
    CActivity read;
    ASSERT_TRUE(
        CAccessDB::GetActivityDetails(testing_support::CurrentSession(), std::to_wstring(a->id), &read));
    ASSERT_EQ(read.formFiles.GetSize(), 2);
    EXPECT_EQ(read.formFiles.GetAt(0)->templateFilePath.Str(), Native(formPath + L"Quarterly/"));
    EXPECT_TRUE(read.formFiles.GetAt(1)->templateFilePath.IsEmpty());
    EXPECT_EQ(read.formFiles.GetAt(1)->ruleId, 403);

    BaseLib::CList<CActivity> broken;
    broken.Add(Activity(31));
    CActivity* orphan = Activity(32);
    AddForm(orphan, L"files/b.zip", L"B", 402);
    // The rule now names another form, so file B has no rule. Unlike a failed download, this fails
    // the whole list.
    orphan->requirements.GetAt(0)->ruleValue = L"{\"formName\":\"other\"}";
    broken.Add(orphan);
    LogCapture log;
    EXPECT_FALSE(Handle(broken, 0, false, 9));
    EXPECT_TRUE(log.Contains(L"表单规则ID不存在 filename="));
    EXPECT_EQ(StoredIds(), L"30");  // activity 31 went back too
    int32_t offset = 0;
    ASSERT_TRUE(
        CAccessDB::GetTaxBureauActivityOffset(testing_support::SessionOf(kAccount), kTaxpayer, 0, offset));
    // The offset went back with the activities: it is still 5, not 9, so the next pull asks for
    // the same list again.
    EXPECT_EQ(offset, 5);
}

// A form file that gets no folder of its own (a server name whose last part
// is empty, "." or "..", which would put the archive beside the activity's
// form folder; a folder that is a link) or whose archive holds an entry that
// is refused refuses only itself: its form is stored as after a failed
// download, the rest of the list goes in and the offset moves on.
TEST_F(IngestTest, ARefusedFormFileRefusesOnlyItself) {
    struct Case {
        const wchar_t* url;
        const wchar_t* showName;
        const wchar_t* why;  // the start of the line that names it
        bool link = false;
    };
    const Case cases[] = {
        {L"files/", L"Slash", L"form file refused, its server path or show name gives no file name"},
        {L"files/..", L"Up", L"form file refused, its server path or show name gives no file name"},
        {L"files/.", L"Here", L"form file refused, its server path or show name gives no file name"},
        {L"files/...zip", L"Dots", L"form file refused, its name gives no folder name"},
        {L"x", L"..", L"form file refused, its name gives no folder name"},
        {L"", L"Blank", L"form file refused, it has no server path"},
        {L"files/tax.zip", L"Linked", L"form file refused, a folder on its way is a link", true},
        {L"files/unsafe.zip", L"Unsafe", L"entry not extracted, it would land outside the folder: ../escape.xml"},
    };
    int32_t offset = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(Text::ToUtf8(std::wstring(c.url) + L" " + c.showName));
        BaseLib::CList<CActivity> list;
        const int32_t first = std::stoi(Scalar(L"SELECT ifnull(max(ID), 0) + 1 AS v FROM CONTENT_MSG"));
        const std::wstring badForms = CConfigData::GetInstance()->GetFormPath(kAccount, first + 1);
        testing_support::TempDir outside;
        if (c.link && (!testing_support::MakeSymlink(outside.path(), Text::ToUtf8(badForms) + "tax") ||
                       !testing_support::IsSymlink(Text::ToUtf8(badForms) + "tax")))
            continue;  // this system makes no link its file attributes show as one
        for (int32_t i = 0; i < 3; ++i) {
            CActivity* a = Activity(offset * 10 + i);
            if (i == 1)
                AddForm(a, c.url, c.showName, offset * 10 + i);
            else
                AddForm(a, L"files/tax.zip", L"Tax", offset * 10 + i);
            list.Add(a);
        }
        LogCapture log;
        ASSERT_TRUE(Handle(list, 0, offset == 10, offset));
        int32_t stored = 0;
        ASSERT_TRUE(
            CAccessDB::GetTaxBureauActivityOffset(testing_support::SessionOf(kAccount), kTaxpayer, 0, stored));
        EXPECT_EQ(stored, offset);
        ASSERT_EQ(list.GetAt(1)->id, first + 1);
        for (int32_t i = 0; i < 3; ++i) {
            const std::wstring forms = CConfigData::GetInstance()->GetFormPath(kAccount, list.GetAt(i)->id);
            EXPECT_EQ(Scalar(L"SELECT TEMPLATE_FILE_PATH AS v FROM CHNL_COLLECT_FILE_UPLOAD WHERE MSG_ID = ?",
                             {list.GetAt(i)->id}),
                      i == 1 ? L"" : Native(forms + L"tax/"));
        }
        int lines = 0;
        for (const std::wstring& line : log.Messages()) lines += line.rfind(c.why, 0) == 0;
        EXPECT_EQ(lines, 1);
        std::wstring parent = badForms.substr(0, badForms.rfind(FileSys::kSeparator, badForms.size() - 2) + 1);
        EXPECT_FALSE(FileSys::IsPathFind(parent + L"escape.xml"));
        EXPECT_FALSE(FileSys::IsPathFind(parent + L"...zip"));
        EXPECT_FALSE(FileSys::IsPathFind(badForms + L"escape.xml"));
        EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
        ++offset;
    }
}

// A statement the list needs that is missing from the catalog fails the
// list with its operation's message and leaves the database as it was.
TEST_F(IngestTest, AMissingStatementRollsTheWholeListBack) {
    BaseLib::CList<CActivity> earlier;
    // Gives the tables rows and an offset of 10 to begin with, so a rollback that removed too much
    // would show in the snapshot as clearly as one that removed too little.
    earlier.Add(FullActivity(80));
    ASSERT_TRUE(Handle(earlier, 0, true, 10));
    const std::wstring before = Snapshot();
    struct Case {
        const wchar_t* statement;
        const wchar_t* function;
        const wchar_t* message;
    };
    const Case cases[] = {
        {L"ADD_ACTIVITY", L"CAccessDB::AddActivity", L"没有获取到配置的添加活动sql语句"},
        {L"ADD_UPLOAD_RULE", L"CAccessDB::AddActivityRule", L"参数不正确或没有获得sql语句"},
        {L"ADD_DOWNLOAD_FILE", L"CAccessDB::AddDownloadFileInfo", L"参数不正确"},
        {L"ADD_COLLECT_FILE", L"CAccessDB::HandleDownloadFileInfo", L"表单文件信息保存失败"},
        {L"ADD_COMMON_FILE", L"CAccessDB::HandleActivityRule", L"添加要求固定上传文件信息失败,filename="},
    };
    // The whole catalog as built, kept so that it can be written back after a statement has been
    // taken out.
    const std::string catalog =
        testing_support::ReadAll(SKIFFLINE_BUILT_MODULE_DIR "/channel/ChannelSQL.xml");
    for (const Case& c : cases) {
        SCOPED_TRACE(Text::ToUtf8(c.statement));
        RemoveStatement(c.statement);
        BaseLib::CList<CActivity> list;
        list.Add(Activity(81));  // stored fine, then rolled back with the rest
        list.Add(FullActivity(82));
        LogCapture log;
        EXPECT_FALSE(Handle(list, 0, false, 20));
        // The message is looked for among the lines of the named function, which shows that the
        // failure was noticed at the expected step and not somewhere later.
        auto lines = log.MessagesOf(c.function);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.message), lines.end());
        EXPECT_EQ(Snapshot(), before);
        // Restores the catalog before the next case; otherwise an earlier gap would fail the list
        // first and the later statement would not be reached.
        fixture.module().Write("channel/ChannelSQL.xml", catalog);
    }

    // What does not stop the list: a void that cannot be written, a product
    // that cannot be recorded; a failed offset write keeps the activities.
    RemoveStatement(L"UPDATE_ACTIVITY_VALID");
    RemoveStatement(L"ADD_APPLYTO_PRODUCT");
    RemoveStatement(L"UPDATE_ACTIVITY_OFFSET");
    BaseLib::CList<CActivity> list;
    CActivity* revoking = Activity(83);
    revoking->deficitActivityId = 80;
    list.Add(revoking);
    list.Add(FullActivity(84));
    LogCapture log;
    // False does not always mean rolled back. Here the activities are committed and only the
    // offset write failed, so activity 84 is there while the offset is still 10. Pulling the same
    // list again does no harm, as stored activities are skipped.
    EXPECT_FALSE(Handle(list, 0, false, 30));
    EXPECT_TRUE(log.Contains(L"没有获取到格式化sql语句"));
    EXPECT_TRUE(log.Contains(L"添加适用产品信息失败"));
    EXPECT_TRUE(log.Contains(L"没有获取到配置的sql语句"));
    EXPECT_EQ(StoredIds(), L"80,84");
    // The void could not be written, so activity 80 stays valid although the list revoked it.
    EXPECT_EQ(Scalar(L"SELECT VALID_STATE AS v FROM CONTENT_MSG WHERE ACTIVITY_ID = 80"), L"1");
    EXPECT_EQ(Scalar(L"SELECT group_concat(OFFSET) AS v FROM CHNL_ACTIVITY_DOWNLOAD"), L"10");
}

// The kept connection of a failed list holds no lock and takes the next list;
// a database the host replaced or deleted between two cycles is never written
// through the old connection.
TEST_F(IngestTest, AFailedListLeavesTheConnectionFreeAndAReplacedOrDeletedDatabaseIsNoticed) {
    const std::string catalog =
        testing_support::ReadAll(SKIFFLINE_BUILT_MODULE_DIR "/channel/ChannelSQL.xml");
    RemoveStatement(L"ADD_COMMON_FILE");
    BaseLib::CList<CActivity> failing;
    failing.Add(FullActivity(90));
    EXPECT_FALSE(Handle(failing));
    fixture.module().Write("channel/ChannelSQL.xml", catalog);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(Text::ToUtf8(dbName).c_str(), &other, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    // BEGIN IMMEDIATE asks for the write lock at once. If the connection kept after the failed
    // list still held a transaction, this would return SQLITE_BUSY instead of SQLITE_OK.
    EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    BaseLib::CList<CActivity> next;
    next.Add(Activity(91));
    EXPECT_TRUE(Handle(next));
    EXPECT_EQ(StoredIds(), L"91");

    const std::wstring copy = dbName + L".new";
    // The fresh database is first copied beside the live one and then moved over it, so the path
    // leads to a different file while the kept connection still has the old one open.
    ASSERT_TRUE(FileSys::CopyFileTo(ModuleDir() + L"data/content.db", copy));
    if (!FileSys::MoveTo(copy, dbName) && testing_support::OnWindows())
        GTEST_SKIP() << "Windows replaces or deletes no file that a kept connection holds open";
    ASSERT_TRUE(FileSys::IsPathFind(dbName) && !FileSys::IsPathFind(copy));
    BaseLib::CList<CActivity> afterCopy;
    afterCopy.Add(Activity(92));
    EXPECT_TRUE(Handle(afterCopy));
    // Only 92 is there. Activity 91 went into the replaced file, so the write must have used a
    // newly opened connection.
    EXPECT_EQ(StoredIds(), L"92");

    UserSession session = testing_support::SessionOf(user);  // made before the delete
    ASSERT_TRUE(FileSys::DeleteFileAt(dbName));
    BaseLib::CList<CActivity> afterDelete;
    afterDelete.Add(Activity(93));
    LogCapture log;
    // Called directly, because Handle would build its session after the delete. The check below
    // makes sure that the refused call did not create an empty database in the old place.
    EXPECT_FALSE(CAccessDB::HandleActivityList(session, 0, true, 0, &afterDelete));
    EXPECT_TRUE(log.Contains(L"数据库文件不存在。dbname=" + dbName));
    EXPECT_FALSE(FileSys::IsPathFind(dbName));
}

TEST_F(IngestTest, ApplicableProductsOfNoticesAreRecorded) {
    CShareInfo::GetInstance()->SetProductCode(kFamily);
    BaseLib::CList<CActivity> list;
    CActivity* a = Activity(40);
    a->appId = L"notice";
    a->appointment =
        L"{\"productList\":[{\"productId\":\"P0\"},"
        L"{\"productId\":\"P1\",\"softList\":[{\"softId\":\"05839461728306\"}]},"
        L"{\"productId\":\"P2\",\"softList\":[{\"softId\":\"S1\"},{\"softId\":\"05218307264915\"},"
        L"{\"softId\":\"\"},{\"softId\":\"S2\"}]}, 7]}";
    list.Add(a);
    ASSERT_TRUE(Handle(list));
    std::wstring rows;
    CppSQLite3DBU db;
    db.open(dbName);
    for (CppSQLite3QueryU q =
             db.execQuery(L"SELECT PRODUCT_ID || ':' || SOFT_ID AS v FROM CHNL_APPLYTO_PRODUCT ORDER BY ID");
         !q.eof(); q.nextRow()) {
        rows += q.getStringField(L"v") + L" ";
    }
    EXPECT_EQ(rows, L"P1:05839461728306 P2:S1 P2:S2 ");
}

TEST_F(IngestTest, RecentFormDataIsCarriedOverAndCleanedOfErrorMarks) {
    // Switches the carry-over on and names the forms it applies to; "Tax form" is in the list, so
    // the second activity's form qualifies.
    fixture.module().Write("channel/Larkspur.ini",
                           "[Form]\nNeedUpdateRecentForm=1\nFormName=Tax form,Other\n");
    BaseLib::CList<CActivity> earlier;
    CActivity* report = Activity(50);
    report->bizType = L"xxbs";
    AddForm(report, L"files/tax.zip", L"Tax form", 501);
    earlier.Add(report);
    ASSERT_TRUE(Handle(earlier));
    // The user filled the form and uploaded it.
    std::string data =
        "<cellformData><records><record id=\"1\" error=\"0\"/><record id=\"2\" error=\"1\"/>"
        "</records></cellformData>";
    std::wstring dataFolder = fixture.root().wpath();
    fixture.root().Write("filled.xml", data);
    CActivity stored;
    ASSERT_TRUE(CAccessDB::GetActivityDetails(testing_support::CurrentSession(), std::to_wstring(report->id),
                                              &stored));
    CFormFileInfo* uploaded = stored.formFiles.GetAt(0);
    uploaded->filePath = dataFolder;
    uploaded->storedName = L"filled.xml";
    // The first call saves where the filled file is, the second, after the state and time are set,
    // saves the upload. The two overloads take their arguments in opposite order.
    ASSERT_TRUE(CAccessDB::UpdateFormFileInfo(testing_support::CurrentSession(), uploaded));
    uploaded->fileState = 2;
    uploaded->uploadTime = L"2024-05-10 10:00:00";
    ASSERT_TRUE(CAccessDB::UpdateFormFileInfo(uploaded, testing_support::SessionOf(kAccount)));

    BaseLib::CList<CActivity> list;
    CActivity* next = Activity(51);
    AddForm(next, L"files/tax.zip", L"Tax form", 502);
    list.Add(next);
    LogCapture log;
    ASSERT_TRUE(Handle(list));
    CActivity read;
    ASSERT_TRUE(
        CAccessDB::GetActivityDetails(testing_support::CurrentSession(), std::to_wstring(next->id), &read));
    const CFormFileInfo* form = read.formFiles.GetAt(0);
    EXPECT_EQ(form->storedName, BaseLib::CTString(L"filled.xml"));
    // A carried-over form gets state 3, unlike the 0 of a fresh one or the 2 set for the uploaded
    // one above.
    EXPECT_EQ(form->fileState, 3);
    // The data file now lies in the new activity's own template folder, not in the folder it came
    // from. The marks are removed from this copy, which is why the source can stay as it was.
    EXPECT_EQ(form->filePath, form->templateFilePath);
    std::string copied = testing_support::ReadAll(Text::ToUtf8(form->templateFilePath.Str() + L"filled.xml"));
    EXPECT_EQ(copied.find("error=\"0\""), std::string::npos);
    EXPECT_NE(copied.find("error=\"1\""), std::string::npos);
    EXPECT_TRUE(log.Contains(L"存在error标志，已去除"));
    EXPECT_EQ(testing_support::ReadAll(Text::ToUtf8(dataFolder) + "filled.xml"),
              data);  // the source is untouched
}

TEST_F(IngestTest, RepairFormDataLeavesDocumentsWithoutZeroMarksAlone) {
    std::string data = "<cellformData><records><record error=\"1\"/></records></cellformData>";
    std::wstring path = Text::FromUtf8(fixture.root().Write("f.xml", data));
    LogCapture log;
    CAccessDB::RepairFormData(path);
    // A path with no file only gives a log line. The function returns nothing, so the log is how
    // these tests tell its outcomes apart.
    CAccessDB::RepairFormData(path + L".none");
    EXPECT_EQ(testing_support::ReadAll(Text::ToUtf8(path)), data);
    EXPECT_TRUE(log.Contains(L"error标志没有，不需要去除"));
    EXPECT_TRUE(log.Contains(L"文件不存在或xpath路径为空"));
}

TEST_F(IngestTest, RepairFormDataReportsASaveThatFailed) {
    // A name so long that the temporary file beside it cannot be made: the save fails.
    std::string data = "<cellformData><records><record error=\"0\"/></records></cellformData>";
    // The name is 254 characters long, which fits the usual limit of 255, but a temporary name
    // made from it by adding to it does not.
    std::wstring path = Text::FromUtf8(fixture.root().Write(std::string(250, 'f') + ".xml", data));
    LogCapture log;
    CAccessDB::RepairFormData(path);
    // A failed save leaves the old content whole, and the success message must not appear in the
    // log.
    EXPECT_EQ(testing_support::ReadAll(Text::ToUtf8(path)), data);
    EXPECT_FALSE(log.Contains(L"存在error标志，已去除"));
    EXPECT_TRUE(log.Contains(L"save failed, path=" + path));
}

// While an ingestion holds the write lock (here: downloading a slow form), the
// host still reads at once, and its writes wait for the commit and then get
// the ids their rows really have.
TEST_F(IngestTest, HostOperationsWaitOutARunningIngestion) {
    BaseLib::CList<CActivity> earlier;
    earlier.Add(Activity(60));
    ASSERT_TRUE(Handle(earlier));
    int32_t earlierId = earlier.GetAt(0)->id;

    BaseLib::CList<CActivity> list;
    CActivity* a = Activity(61);
    AddForm(a, L"files/slow.zip", L"Slow", 601);
    CRequirement* fixed = new CRequirement();
    fixed->ruleId = 602;
    fixed->ruleValue = L"{\"fileName\":\"ingested\",\"ext\":\"xls\"}";
    a->requirements.Add(fixed);
    list.Add(a);
    bool ingested = false;
    // The list is stored on a second thread while this one acts as the host. The plain bool is
    // written there and read only after join, which orders the two accesses.
    std::thread sync([&] { ingested = Handle(list); });
    while (!slowStarted) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    CActivity read;
    EXPECT_TRUE(
        CAccessDB::GetActivityDetails(testing_support::CurrentSession(), std::to_wstring(earlierId), &read));
    CUploadFileInfo hostFile;
    hostFile.fileShowName = L"picked by the host";
    // The new file hangs on the earlier record, since the activity being ingested has no committed
    // row yet. The call puts the row's id into hostFile.
    EXPECT_TRUE(CAccessDB::AddUploadFileInfo(&hostFile, testing_support::SessionOf(kAccount), earlierId));
    EXPECT_TRUE(CAccessDB::UpdateReadState(testing_support::CurrentSession(), std::to_wstring(earlierId), 1));
    sync.join();
    ASSERT_TRUE(ingested);

    std::wstring encoded = L"picked by the host";
    // Show names are stored encoded, so the text has to be encoded the same way before it can
    // match the column.
    EncodeString(encoded);
    // Both sides inserted into this table, so the id handed to the host is compared with the row
    // found by name. An id that belonged to the ingested file would show here.
    EXPECT_EQ(Scalar(L"SELECT FILE_ID AS v FROM CHNL_COMMON_FILE_UPLOAD WHERE FILE_SHOW_NAME = ?", {encoded}),
              std::to_wstring(hostFile.fileId));
    EXPECT_EQ(Count(L"CHNL_COMMON_FILE_UPLOAD"), 2);
    EXPECT_EQ(Count(L"CHNL_COLLECT_FILE_UPLOAD"), 1);
}

// Form templates are fetched before the list's transaction: a host write
// made while a file server holds a download back goes through at once.
TEST_F(IngestTest, AHostWriteDoesNotWaitForAFormDownload) {
    BaseLib::CList<CActivity> earlier;
    earlier.Add(Activity(90));
    ASSERT_TRUE(Handle(earlier));
    BaseLib::CList<CActivity> list;
    CActivity* a = Activity(91);
    AddForm(a, L"files/held.zip", L"Held", 901);
    list.Add(a);
    bool ingested = false;
    std::thread sync([&] { ingested = Handle(list); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is checked before waiting, so a download that began earlier is not missed.
        // The ten seconds only bound the wait if it never begins.
        ASSERT_TRUE(heldChanged.wait_for(lock, std::chrono::seconds(10), [this] { return heldStarted; }));
    }
    // The download is still blocked here and is released only further down. A write that needed
    // the ingestion to finish first could not succeed at this point.
    EXPECT_TRUE(CAccessDB::UpdateReadState(testing_support::SessionOf(user),
                                           std::to_wstring(earlier.GetAt(0)->id), 1));
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Changed under the mutex so that the handler cannot check the flag, find it false and
        // then miss the notification that follows.
        heldReleased = true;
    }
    heldChanged.notify_all();
    sync.join();
    ASSERT_TRUE(ingested);
    std::wstring folder = Native(CConfigData::GetInstance()->GetFormPath(kAccount, a->id) + L"held/");
    EXPECT_TRUE(FileSys::IsPathFind(folder + L"form.xml"));
    EXPECT_EQ(Scalar(L"SELECT TEMPLATE_FILE_PATH AS v FROM CHNL_COLLECT_FILE_UPLOAD"), folder);
}

// A list that rolls back takes its fetched form files with it.
TEST_F(IngestTest, ARolledBackListLeavesNoFormFiles) {
    BaseLib::CList<CActivity> list;
    CActivity* good = Activity(95);
    AddForm(good, L"files/tax.zip", L"Tax", 951);
    CActivity* orphan = Activity(96);
    AddForm(orphan, L"files/b.zip", L"B", 961);
    // Takes the second form's rule away, so the list fails after the first activity's form has
    // been fetched as well.
    orphan->requirements.GetAt(0)->ruleValue = L"{\"formName\":\"other\"}";
    list.Add(good);
    list.Add(orphan);
    EXPECT_FALSE(Handle(list));
    EXPECT_EQ(StoredIds(), L"");
    EXPECT_FALSE(FileSys::IsPathFind(CConfigData::GetInstance()->GetFormPath(kAccount, good->id) + L"tax/"));
    EXPECT_FALSE(FileSys::IsPathFind(CConfigData::GetInstance()->GetFormPath(kAccount, orphan->id) + L"b/"));
    std::wstring user = CConfigData::GetInstance()->GetUserDataPath(kAccount);
    // Fetched forms first go to a folder with .staging in its name. None may remain among the
    // user's data after the failure.
    for (const auto& entry : std::filesystem::directory_iterator(Text::ToUtf8(user)))
        EXPECT_EQ(entry.path().filename().u8string().find(".staging"), std::string::npos);
}

// What a killed ingestion left is not taken for real: its staging folder goes
// (another taxpayer's stays), and the form folder it placed under the record
// id it never committed, which carries the staging mark, is replaced (so is
// one an older module marked). A form folder without the mark, or one the user
// has put a file into since, may be a user's filled form of an earlier record
// with the same id (ids start again with a new database): it is moved aside
// under a free name, never deleted.
TEST_F(IngestTest, OnlyMarkedLeftoversOfAKilledIngestionAreRemoved) {
    BaseLib::CList<CActivity> earlier;
    earlier.Add(Activity(70));
    ASSERT_TRUE(Handle(earlier));
    int32_t next = earlier.GetAt(0)->id + 1;  // the id the killed ingestion had taken
    const std::wstring forms = CConfigData::GetInstance()->GetFormPath(kAccount, next);
    const std::wstring marked = Native(forms + L"tax/"), users = Native(forms + L"user/");
    ASSERT_TRUE(FileSys::CreateDir(marked) && FileSys::WriteFileAtomic(marked + L"stale.xml", "<old/>"));
    ASSERT_TRUE(FormFolder::Mark(marked));
    // Marked once too, but the user has put a file into it since.
    ASSERT_TRUE(FileSys::CreateDir(users) && FileSys::CreateDir(Native(forms + L"user (1)/")));
    ASSERT_TRUE(FormFolder::Mark(users) && FileSys::WriteFileAtomic(users + L"userdata.xml", "filled"));
    // What an older module marked its placed folders with.
    const std::wstring older = Native(forms + L"older/");
    ASSERT_TRUE(FileSys::CreateDir(older) && FileSys::WriteFileAtomic(older + L".staged-form", ""));
    std::string user = Text::ToUtf8(CConfigData::GetInstance()->GetUserDataPath(kAccount));
    const std::string uuid = "6beaeb11-ebcd-4422-b2d8-8b6e56229986";
    std::string dead = ".staging-" + uuid + "-" + Text::ToUtf8(kTaxpayer);
    // A taxpayer whose number starts with this one's.
    std::string otherTaxpayer = ".staging-" + uuid + "-" + Text::ToUtf8(kTaxpayer) + "X";
    fixture.root().Write(user.substr(fixture.root().path().size()) + dead + "/0/.tax.zip.part-AbCdEf",
                         "half");
    fixture.root().Write(user.substr(fixture.root().path().size()) + otherTaxpayer + "/0/tax.zip", "busy");

    BaseLib::CList<CActivity> list;
    CActivity* a = Activity(71);
    AddForm(a, L"files/tax.zip", L"Tax", 711);
    AddForm(a, L"files/user.zip", L"User", 712);
    AddForm(a, L"files/older.zip", L"Older", 713);
    list.Add(a);
    LogCapture log;
    ASSERT_TRUE(Handle(list));
    ASSERT_EQ(a->id, next);
    for (const std::wstring& folder : {marked, users, older}) {
        EXPECT_TRUE(FileSys::IsPathFind(folder + L"form.xml"));
        EXPECT_FALSE(FormFolder::IsMarked(folder));  // committed: the marker is gone
    }
    EXPECT_FALSE(FileSys::IsPathFind(marked + L"stale.xml"));
    EXPECT_TRUE(log.Contains(L"removing a form folder an unfinished ingestion left: " + marked));
    EXPECT_TRUE(log.Contains(L"removing a form folder an unfinished ingestion left: " + older));
    EXPECT_FALSE(FileSys::IsPathFind(older + L".staged-form"));
    const std::wstring aside = Native(forms + L"user (2)");
    std::string kept;
    EXPECT_TRUE(FileSys::ReadFile(aside + FileSys::kSeparator + L"userdata.xml", kept));
    EXPECT_EQ(kept, "filled");
    EXPECT_FALSE(FileSys::IsPathFind(users + L"userdata.xml"));
    EXPECT_TRUE(log.Contains(L"a form folder no record owns is moved aside: " + users + L" -> " + aside));
    EXPECT_FALSE(log.Contains(L"staged form could not be moved to " + marked));
    EXPECT_FALSE(testing_support::Exists(user + dead));
    EXPECT_TRUE(testing_support::Exists(user + otherTaxpayer + "/0/tax.zip"));
}

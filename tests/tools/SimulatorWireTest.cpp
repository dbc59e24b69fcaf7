// The simulator speaks the module's own protocol: the module's web service
// sends each request to it and the module's parser and store take what
// comes back, the demo scenario included.
#include <sqlite3.h>

#include "SimFixture.h"
#include "config/ConfigData.h"
#include "parser/WebJsonParser.h"
#include "platform/base/Text.h"
#include "store/AccessDB.h"
#include "web/WebService.h"

namespace simtest {
namespace {

// One service for all tests of the process, made at first use, although the simulator and its port
// change with every test.
CWebService& Web() {
    static CWebService web;
    return web;
}

// A reply that cannot be read is recorded as a failure with its text, but the test goes on with
// whatever root holds.
Json::Value Parse(const std::wstring& reply) {
    Json::Value root;
    EXPECT_TRUE(CWebJsonParser::ReadContent(reply, root)) << Text::ToUtf8(reply);
    return root;
}

std::string HeadCode(const std::wstring& reply) {
    std::wstring code, msg, time;
    EXPECT_TRUE(CWebJsonParser::ParseHead(Parse(reply), code, msg, time));
    return Text::ToUtf8(code);
}

// The offset starts at -1, so a page that was never parsed cannot pass for one with a next offset.
struct Pulled {
    BaseLib::CList<CActivity> list;
    int32_t offset = -1;
};

// Fetches and parses one page. It returns nothing because the fatal assertions need a void
// function; they leave Pull only, so after a failure the calling test carries on with an empty
// page.
void Pull(const UserInfo& user, int origin, const std::wstring& offset, Pulled& out) {
    std::string bytes;
    ASSERT_TRUE(Web().GetFilePackage(bytes, origin, testing_support::SessionOf(user), offset));
    const std::wstring reply = Text::FromUtf8(bytes);
    ASSERT_EQ(HeadCode(reply), "00000000");
    ASSERT_TRUE(CWebJsonParser::GetActivityList(Parse(reply), origin, out.list, out.offset));
}

// One integer from the user's database.
int Count(const std::string& sql) {
    // Opened read-only, so a missing database is an error and is not created by the check. Any
    // failure ends in -1, which no expected count equals.
    std::string path = Text::ToUtf8(CConfigData::GetInstance()->GetDBName(L"demo"));
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    int value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

// The fixture is built anew for each test, so row counts and upload histories start from an empty
// module folder and a fresh simulator.
class SimulatorWireTest : public SimTest {};

TEST_F(SimulatorWireTest, ActivityListsArePagedByTheOffsetTheModuleSends) {
    struct Case {
        int origin;
        const wchar_t* offset;
        int count;
        int next;
    } cases[] = {
        {0, L"0", 20, 20}, {0, L"20", 7, 27}, {0, L"27", 0, 27}, {1, L"0", 10, 10}, {1, L"10", 0, 10}};
    // The next offset is the one sent plus the number of activities received: 20 + 7 gives 27.
    // Asking from the end returns an empty page and the same offset, so a caller can repeat it
    // without moving.
    for (const Case& c : cases) {
        Pulled page;
        Pull(User(), c.origin, c.offset, page);
        EXPECT_EQ(page.list.GetSize(), c.count) << c.origin << " from " << Text::ToUtf8(c.offset);
        EXPECT_EQ(page.offset, c.next) << c.origin << " from " << Text::ToUtf8(c.offset);
    }
}

TEST_F(SimulatorWireTest, TheDemoScenarioIsStoredWholeByTheContentStore) {
    UserInfo user = User();
    Pulled first, second, kestrel;
    // Both pages of origin 0 are stored in order, the second asked for with the offset the first
    // returned. The flag is true for the first page of an origin and false for the one that
    // continues it.
    Pull(user, 0, L"0", first);
    ASSERT_TRUE(CAccessDB::HandleActivityList(testing_support::SessionOf(user), 0, true, first.offset, &first.list));
    Pull(user, 0, std::to_wstring(first.offset), second);
    ASSERT_TRUE(CAccessDB::HandleActivityList(testing_support::SessionOf(user), 0, false, second.offset, &second.list));
    Pull(user, 1, L"0", kestrel);
    ASSERT_TRUE(CAccessDB::HandleActivityList(testing_support::SessionOf(user), 1, true, kestrel.offset, &kestrel.list));

    // 27 tax-bureau activities: the two expired and the two revoking ones are not rows.
    EXPECT_EQ(Count("SELECT count(*) FROM CONTENT_MSG WHERE ORIGIN = 0"), 23);
    // These two stay as rows with VALID_STATE 0, unlike the four below, which must have no row: 27
    // less 4 gives the 23 above.
    EXPECT_EQ(
        Count("SELECT count(*) FROM CONTENT_MSG WHERE ACTIVITY_ID IN (10006, 10012) AND VALID_STATE = 0"), 2);
    EXPECT_EQ(Count("SELECT count(*) FROM CONTENT_MSG WHERE ACTIVITY_ID IN (10015, 10022, 10025, 10027)"), 0);
    // Kestrel: the other product's two and the expired one are left out.
    EXPECT_EQ(Count("SELECT count(*) FROM CONTENT_MSG WHERE ORIGIN = 1"), 7);
    // Ten were pulled for this origin; without these three, seven remain.
    EXPECT_EQ(Count("SELECT count(*) FROM CONTENT_MSG WHERE ACTIVITY_ID IN (20003, 20004, 20008)"), 0);
    // Every form arrived with its rule and was unpacked.
    EXPECT_EQ(
        Count("SELECT count(*) FROM CHNL_COLLECT_FILE_UPLOAD WHERE RULE_ID > 0 AND TEMPLATE_FILE_PATH <> ''"),
        4);
    // MSG_ID refers to the row's own ID and not to the activity's number, hence the inner query.
    EXPECT_EQ(Count("SELECT count(*) FROM CHNL_COMMON_FILE_UPLOAD WHERE MSG_ID = "
                    "(SELECT ID FROM CONTENT_MSG WHERE ACTIVITY_ID = 10014)"),
              2);
    // The stored offset is the one after the second page, where the two pages of 20 and 7 end.
    EXPECT_EQ(Count("SELECT OFFSET FROM CHNL_ACTIVITY_DOWNLOAD WHERE ORIGIN = 0"), 27);
}

TEST_F(SimulatorWireTest, FeedbackOfEveryTypeReadsIntoRecords) {
    std::wstring reply;
    ASSERT_TRUE(Web().GetFeedbackInfo(reply, testing_support::SessionOf(User()), L"0", 0));
    BaseLib::CList<CFeedBackInfo> feedback;
    int32_t offset = 0;
    ASSERT_TRUE(CWebJsonParser::GetFeedBackInfo(Parse(reply), 0, feedback, offset));
    ASSERT_EQ(feedback.GetSize(), 5);
    EXPECT_EQ(offset, 5);
    // The type is compared as text, "1" to "4" in the order served. The fifth record is only
    // counted.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(feedback.GetAt(i)->feedbackType.Str(), std::to_wstring(i + 1));
    ASSERT_EQ(feedback.GetAt(1)->files.GetSize(), 1);
    // A form-data feedback file is fetched like any other file.
    testing_support::TempDir dir;
    std::wstring local = dir.wpath() + L"result.xml";
    ASSERT_TRUE(Web().DownloadFile(testing_support::CurrentSession(), feedback.GetAt(1)->files.GetAt(0)->fileUrlPath.Str(), 0, local));
    EXPECT_NE(testing_support::ReadAll(dir.File("result.xml")).find("cellformData"), std::string::npos);
}

TEST_F(SimulatorWireTest, FilesMainPagesAndTokensDownloadAsServed) {
    testing_support::TempDir dir;
    const std::string name = "notices/2026/ckts_wenti.txt";
    // The expected bytes come straight from the scenario's folder, so the comparison covers the
    // whole file and any change made on the way.
    std::string expected = testing_support::ReadAll(m_sim.Scenario().FilesDir() + name);
    ASSERT_TRUE(Web().DownloadFile(testing_support::CurrentSession(), Text::FromUtf8(name), 0, dir.wpath() + L"a.txt"));
    EXPECT_EQ(testing_support::ReadAll(dir.File("a.txt")), expected);
    // The same name is asked of origin 1 here, and both origins must serve the same content.
    ASSERT_TRUE(Web().DownloadFileByToken(testing_support::SessionOf(User()), Text::FromUtf8(name), 1, dir.wpath() + L"b.txt"));
    EXPECT_EQ(testing_support::ReadAll(dir.File("b.txt")), expected);
    ASSERT_TRUE(Web().GetMainPage(testing_support::CurrentSession(), dir.wpath() + L"page.zip", 10003, 0));
    // A zip archive starts with these two letters; a JSON refusal saved under the name would not.
    EXPECT_EQ(testing_support::ReadAll(dir.File("page.zip")).substr(0, 2), "PK");
    // A form template folder comes as an archive the module unpacks.
    dir.Write("t/.keep", "");
    // The file written just before creates the folder t that the download goes into. The unpacked
    // path is joined to form.xml with nothing between, so it has to end in a separator.
    ASSERT_TRUE(Web().DownloadFile(testing_support::CurrentSession(), L"forms/2026/qysds_yj.zip", 0, dir.wpath() + L"t/qysds_yj.zip"));
    std::wstring unpacked = CConfigData::GetInstance()->UnZipFile(dir.wpath() + L"t/qysds_yj.zip");
    EXPECT_TRUE(testing_support::Exists(Text::ToUtf8(unpacked) + "form.xml"));
}

TEST_F(SimulatorWireTest, AnUploadIsAcceptedAndShowsInTheHistory) {
    testing_support::TempDir dir;
    dir.Write("licence.pdf", "%PDF-1.4 licence");
    BaseLib::CList<CFileInfo> files;
    CFileInfo* file = new CFileInfo();
    file->storedName = L"licence.pdf";
    // The path is the folder alone; the name is held apart in storedName.
    file->filePath = dir.wpath();
    file->ruleId = 601;
    files.Add(file);
    std::wstring reply;
    ASSERT_TRUE(Web().UploadFilePackage(testing_support::CurrentSession(), files, 10014, kTaxpayer, 0, reply));
    ASSERT_EQ(HeadCode(reply), "00000000");
    BaseLib::CList<CUploadFileInfo> records;
    // The list holds the pointer, so the id the parser fills in can be read through record
    // afterwards. The record carries nothing but rule 601, the rule the file was uploaded under.
    CUploadFileInfo* record = new CUploadFileInfo();
    record->ruleId = 601;
    records.Add(record);
    ASSERT_TRUE(CWebJsonParser::ParseAndUpdateRemoteFileID(Parse(reply), records));
    EXPECT_GT(record->remoteFileId, 0);

    ASSERT_TRUE(Web().GetActivityHistory(testing_support::CurrentSession(), reply, 10014, kTaxpayer, 0));
    int32_t eventType = -1;
    BaseLib::CList<UploadHistoryInfo> uploads;
    BaseLib::CList<CDownLoadFileInfo> downloads;
    ASSERT_TRUE(CWebJsonParser::GetActivityHistory(Parse(reply), eventType, uploads, downloads));
    ASSERT_EQ(uploads.GetSize(), 1);
    // The history must name the very id that the upload reply assigned, which ties the two answers
    // to one stored file.
    EXPECT_EQ(uploads.GetAt(0)->fileId, record->remoteFileId);
    EXPECT_EQ(uploads.GetAt(0)->fileName.Str(), L"licence.pdf");
    EXPECT_EQ(eventType, 1);

    // The scenario refuses uploads for an activity that no longer takes them.
    ASSERT_TRUE(Web().UploadFilePackage(testing_support::CurrentSession(), files, 10019, kTaxpayer, 0, reply));
    // The upload call still returns true, since the server did answer; that the file was refused
    // is told by the head code alone.
    EXPECT_EQ(HeadCode(reply), "80410020");
}

TEST_F(SimulatorWireTest, ShortMessagesAnswerSentRefusedOrFailed) {
    struct Case {
        const wchar_t* phone;
        const char* code;
    } cases[] = {{L"13512345678", "00000000"},
                 {L"13800000000", "80411151"},
                 {L"13900000000", "80411100"},
                 {L"12345", "80411101"}};
    for (const Case& c : cases) {
        std::wstring reply;
        // The call returns 0 for all four numbers, the refused and failed ones included, so a
        // caller has to read the head code to learn whether the message went out.
        EXPECT_EQ(Web().SendShortMsg(testing_support::CurrentSession(), reply, c.phone, L"您的申报已受理"), 0);
        EXPECT_EQ(HeadCode(reply), c.code) << Text::ToUtf8(c.phone);
    }
}

TEST_F(SimulatorWireTest, CollectionPeriodsCoverTheYearWithTheScenarioOverrides) {
    std::wstring reply;
    ASSERT_TRUE(Web().GetCollectionPeriod(testing_support::CurrentSession(), reply, L"2026-10-08 00:00:00", 0));
    std::wstring start, end;
    ASSERT_TRUE(CWebJsonParser::ParseCollectionPeriod(Parse(reply), L"2026-10-08 00:00:00", start, end));
    EXPECT_EQ(start, L"2026-10-01 00:00:00");
    EXPECT_EQ(end, L"2026-10-23 23:59:59");
    // The reply asked for in October is parsed again for a day in March, so one answer serves the
    // whole year. This date has no time part, which the parser must accept as well.
    ASSERT_TRUE(CWebJsonParser::ParseCollectionPeriod(Parse(reply), L"2026-03-02", start, end));
    EXPECT_EQ(end, L"2026-03-15 23:59:59");
}

TEST_F(SimulatorWireTest, TheRequestLogNamesEachCallAndNeverItsSecrets) {
    Pulled page;
    Pull(User(), 0, L"0", page);
    Pull(User(), 1, L"0", page);
    std::wstring reply;
    // The result is not checked, as only the line this request leaves in the log matters.
    Web().GetFeedbackInfo(reply, testing_support::SessionOf(User()), L"0", 1);
    std::string log = m_sim.LogText();
    EXPECT_NE(log.find("GET_ACTIVITYLIST_V1 origin=0"), std::string::npos) << log;
    EXPECT_NE(log.find("GET_ACTIVITYLIST_V2 origin=1"), std::string::npos) << log;
    EXPECT_NE(log.find("GET_FEEDBACK_INFO origin=1"), std::string::npos) << log;
    // Finding the mask shows that secrets were replaced, so the searches below do not pass merely
    // because nothing was logged.
    EXPECT_NE(log.find("***("), std::string::npos);
    // Pieces of the token and the key are searched for and not the whole values, since the token's
    // quote and backslash are escaped in the header and the full text would not match even if it
    // leaked.
    for (const char* secret : {"7e1b", "secret", "93af", "app-key"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace simtest

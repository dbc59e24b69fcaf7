// The facade's pull slots: the settings text, the current user, the refusal
// of an empty token or account, secrets kept out of the log, and the
// maintenance step at the start of a cycle.
#include <httplib.h>

#include <filesystem>
#include <fstream>

#include "SyncFixture.h"
#include "platform/base/Text.h"

using namespace synctest;
using testing_support::LogCapture;

// Pulls are started through the proxy and judged by what becomes visible outside it: requests at
// the loopback server, the stored user, rows, files and log lines. Where a pull should run, the
// tests wait for the finished event, and some also for WaitIdle, before counting requests. Waited
// and passed counts of finished cycles are cumulative within a test. A LogCapture sees what is
// logged during its lifetime, so its place decides which pull's lines are checked.
class PullSlotTest : public SyncTest {};

TEST_F(PullSlotTest, SettingsValuesAreFoundAsTheTextSays) {
    struct Row {
        const wchar_t* settings;
        const char* appKey;    // as sent by the kestrel pull ("" when it could not go out)
        const char* location;  // locationCode of the kestrel pull
    };
    // The key sent is the part before the bar: "k1|5" goes out as k1.
    const Row rows[] = {
        {L"areaCode=3300;appKey=k1|5;", "k1", ""},
        {L"areaCode=3300;appKey=k1|5", "", ""},      // no closing ";": empty
        {L"xappKey=k2|6;areaCode=3300;", "k2", ""},  // first occurrence, anywhere
        {L"appKey:k3|7;", "k3", ""},                 // one character skipped, whatever it is
    };
    size_t finished = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(Text::ToUtf8(row.settings));
        // The server keeps the requests of earlier rows, so each row is judged by the difference.
        size_t before = server.Requests(kKestrelList).size();
        Pull(kAccount, kTaxpayer, kToken, row.settings);
        ASSERT_TRUE(handler.WaitFinished(++finished));
        // Once the engine is idle, a missing kestrel request is truly missing and not merely still
        // to come.
        ASSERT_TRUE(WaitIdle());
        auto kestrel = server.Requests(kKestrelList);
        if (*row.appKey) {
            ASSERT_EQ(kestrel.size(), before + 1);
            EXPECT_EQ(kestrel.back().Param("appKey"), row.appKey);
        } else {
            EXPECT_EQ(kestrel.size(), before);  // a kestrel pull needs an app key
        }
    }
}

TEST_F(PullSlotTest, TheUserIsStoredBeforeTheChecksAndNoSecretIsLogged) {
    LogCapture log;
    // The empty token stops the pull, yet account and area code must already be stored, as the
    // reads below show.
    proxy->GetRemoteData(L"acct-x", L"", L"", 3, L"areaCode=12;appKey=ak-hidden|1;");
    CStringT account, taxpayerNo, group, person, token, area;
    proxy->GetUserInfo(account, taxpayerNo, group, person, token, area);
    EXPECT_EQ(std::wstring(account.GetString()), L"acct-x");
    EXPECT_EQ(std::wstring(area.GetString()), L"12");
    EXPECT_TRUE(log.Contains(L"Token或Account为空"));
    EXPECT_TRUE(server.Requests("").empty());

    // The note repeats the token inside the settings text, so masking the token parameter alone
    // would still leak it.
    Pull(kAccount, kTaxpayer, kToken, L"productCode=x05839461728306y;appKey=ak-hidden|1;note=tok-secret-77;");
    ASSERT_TRUE(handler.WaitFinished(1));
    ASSERT_TRUE(WaitIdle());
    // The capture covers both calls, the refused one included, so the app key must be hidden in
    // that one's lines too.
    for (const LogRecord& record : log.Records()) {
        EXPECT_EQ(record.message.find(L"ak-hidden"), std::wstring::npos) << Text::ToUtf8(record.message);
        EXPECT_EQ(record.message.find(L"tok-secret-77"), std::wstring::npos) << Text::ToUtf8(record.message);
    }
    // The mask keeps the length of the value: 11 stars for "ak-hidden|1" and 13 for the token and
    // for the note.
    EXPECT_TRUE(
        log.Contains(L"acount=acct-9,taxpayerNo=91330000SYNC,token=*************,params=productCode="
                     L"x05839461728306y;appKey=***********;note=*************;"));
    EXPECT_TRUE(log.Contains(L"areaCode=,dataPath=,ProductCode=x05839461728306y,appKey=***********"));
}

TEST_F(PullSlotTest, ASecondPullWhileTheUsersCycleRunsDoesNothing) {
    server.On(kTaxList, [this](const httplib::Request&, httplib::Response& out) {
        // The reply is held back until Unstall, so the user's cycle is certain to be running when
        // the second pull is made.
        server.WaitUnstalled();
        out.set_content(List(0, ""), "application/json");
    });
    Pull();
    ASSERT_TRUE(server.WaitForRequests(kTaxList, 1, 10000));
    // Capturing begins after the first pull has reached the server, so an empty result speaks for
    // the second pull alone.
    LogCapture log;
    Pull();
    EXPECT_TRUE(log.MessagesOf(L"CChannelTask::GetRemoteData").empty());
    server.Unstall();
    ASSERT_TRUE(handler.WaitFinished(1));
    ASSERT_TRUE(WaitIdle());
    // Counted after the engine is idle, one request shows that the second pull was dropped and not
    // queued.
    EXPECT_EQ(server.Requests(kTaxList).size(), 1u);
}

TEST_F(PullSlotTest, MaintenanceRunsTheRepairStatementOnceItSucceeds) {
    std::string ini = fixture.module().File("Deamon.ini");
    // Nothing follows "where", so SQLite rejects the statement as incomplete.
    fixture.module().Write("Deamon.ini",
                           "[DBRepair]\nUpdateSQL=update CONTENT_MSG set READ_STATE = 'x' where\n");
    LogCapture log;
    Cycle();
    EXPECT_TRUE(log.Contains(L"更新数据失败，sql=update CONTENT_MSG set READ_STATE = 'x' where"));
    const std::wstring db = Text::FromUtf8(DbPath());
    const std::wstring file = Text::FromUtf8(testing_support::Native(ini));
    EXPECT_TRUE(log.Contains(L"the repair statement of " + file + L" failed on " + db +
                             L"; it stays for the next cycle"));
    EXPECT_NE(testing_support::ReadAll(ini).find("READ_STATE"),
              std::string::npos);  // kept for the next cycle
    // This replaces the failed statement with one that succeeds. Left in the file, it would fail
    // in the next cycle, because the table would already exist.
    fixture.module().Write("Deamon.ini", "[DBRepair]\nUpdateSQL=create table REPAIRED (X)\n");
    Cycle(1);
    EXPECT_EQ(Count("sqlite_master where name='REPAIRED'"), 1);
    EXPECT_EQ(testing_support::ReadAll(ini).find("REPAIRED"), std::string::npos);
    EXPECT_TRUE(log.Contains(L"the repair statement of " + file + L" ran on " + db + L" and was cleared"));
}

TEST_F(PullSlotTest, AnAccountThatIsNotUtf16IsRefused) {
    LogCapture log;
    // 0xD800 is a high surrogate and must be followed by a low one; "z" is not, so the text is not
    // valid UTF-16.
    const wchar_t broken[] = {L'a', static_cast<wchar_t>(0xD800), L'z', 0};
    proxy->GetRemoteData(broken, kTaxpayer, kToken, 0, kSettings);
    proxy->GetRemoteData(kAccount, broken, kToken, 0, kSettings);
    EXPECT_EQ(log.Count(L"account or taxpayer number is not valid UTF-16"), 2);
    EXPECT_TRUE(server.Requests("").empty());
    // If the bad unit were just dropped, "a", 0xD800, "z" would become "az" and could share the
    // folder of an account of that name.
    EXPECT_FALSE(testing_support::Exists(fixture.root().File("quarvel/Postroom/data/az/content.db")));
}

TEST_F(PullSlotTest, ADamagedDatabaseIsSetAsideAndTheNextPullStartsAgainFromZero) {
    server.Reply(kTaxList, List(40, Activity(7)));
    Cycle();
    EXPECT_EQ(Count("CONTENT_MSG"), 1);
    std::string db = DbPath();
    {
        std::ofstream damaged(db, std::ios::binary | std::ios::trunc);
        damaged << std::string(8192, 'x');
    }
    LogCapture log;
    Cycle(1);
    auto pulls = server.Requests(kTaxList);
    ASSERT_EQ(pulls.size(), 2u);
    EXPECT_EQ(pulls[1].Param("offset"), "0");  // the fresh copy has no offset yet
    EXPECT_EQ(Count("CONTENT_MSG"), 1);        // and holds the list pulled again
    // Only the start of the new name is fixed; whatever follows "corrupt-" is left open.
    bool setAside = false;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(db).parent_path()))
        setAside |= entry.path().filename().u8string().rfind("content.db.corrupt-", 0) == 0;
    EXPECT_TRUE(setAside);
}

TEST_F(PullSlotTest, OffsetRecordsTakePersonAndPositionFromTheCurrentUser) {
    server.Reply(kTaxList, List(40, Activity(7)));
    // A pull is given no person or position, so the values in the offset record must come from
    // this earlier call and survive the pull.
    ASSERT_TRUE(proxy->SetUserInfo(kAccount, kTaxpayer, L"g-1", L"person-1", L"post-1", kToken, L""));
    Cycle();
    EXPECT_EQ(Scalar("select PERSON_ID || '/' || POSITION from CHNL_ACTIVITY_DOWNLOAD where ORIGIN = 0"),
              "person-1/post-1");
}

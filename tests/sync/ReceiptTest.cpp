// Receipts through the facade against a loopback channel server: the outbox
// keeps what the server did not take, across processes of the same user, and
// sends each receipt until it was taken, once, with its own user's token.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

#include "SyncFixture.h"
#include "platform/base/IniFile.h"
#include "sync/ReceiptSender.h"

using namespace synctest;
using testing_support::LogCapture;

namespace {

const char* const kReceiptPath = "/tax/channel/v1/receipt";
constexpr const wchar_t* kOtherAccount = L"acct-b";
constexpr const wchar_t* kOtherTaxpayer = L"91330000BBBB";
constexpr const wchar_t* kOtherToken = L"tok-other-55";

using Clock = std::chrono::steady_clock;

bool WaitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The receipt API: answers with the status the test sets and remembers what it took.
struct ReceiptApi {
    struct Call {
        int activityId;
        std::string receiverId;
        std::string userAuth;
        int status;
        bool toldToWait;  // the reply carried Retry-After
        Clock::time_point at;
    };
    std::atomic<int> status{200};
    std::string retryAfter;  // set before the calls it is for
    mutable std::mutex mutex;
    std::vector<Call> calls;

    void Serve(const httplib::Request& in, httplib::Response& out) {
        int now = status;
        {
            std::lock_guard<std::mutex> guard(mutex);
            calls.push_back({std::atoi(in.get_param_value("activityId").c_str()),
                             in.get_param_value("receiverId"), in.get_header_value("user_auth"), now,
                             !retryAfter.empty(), Clock::now()});
            if (!retryAfter.empty()) out.set_header("Retry-After", retryAfter);
        }
        out.status = now;
        if (now == 200) out.set_content(SyncTest::Envelope("{}"), "application/json");
    }
    std::vector<Call> Calls() const {
        std::lock_guard<std::mutex> guard(mutex);
        return calls;
    }
    // How often each activity's receipt was taken.
    std::map<int, int> Taken() const {
        std::map<int, int> taken;
        for (const Call& call : Calls())
            if (call.status == 200) ++taken[call.activityId];
        return taken;
    }
};

}  // namespace

class ReceiptTest : public SyncTest {
protected:
    ReceiptTest() {
        server.On(kReceiptPath,
                  [this](const httplib::Request& in, httplib::Response& out) { api.Serve(in, out); });
    }

    // The retry delays of Larkspur.ini: what a test may wait for, or never sees.
    void SetTiming(int firstMs, int maxMs) {
        CIniFile ini;
        ini.SetFilePath(fixture.ModuleDir() + L"channel/Larkspur.ini");
        ini.SetValue(L"Receipt", L"FirstRetryMs", firstMs);
        ini.SetValue(L"Receipt", L"MaxRetryMs", maxMs);
    }
    void SetUser(const wchar_t* account = kAccount, const wchar_t* taxpayerNo = kTaxpayer,
                 const wchar_t* token = kToken) {
        ASSERT_TRUE(proxy->SetUserInfo(account, taxpayerNo, L"g", L"p", L"pos", token, L"k|1"));
    }
    // A new module in place of the released one, as the user's next process would load it.
    void NextProcess() {
        synctest::Release();
        proxy = synctest::GetChannelProxy();
        proxy->RegisterNotifyHandler(&handler);
        proxy->RegisterStateNotifyHandler(&handler);
        proxy->SetSyncNotifyHandler(&handler);
    }
    int Waiting(const wchar_t* account = kAccount) { return Count("CHNL_RECEIPT_OUTBOX", account); }
    // Waiting, and none of them due before a later attempt.
    int Held(const wchar_t* account = kAccount) {
        return Count(
            "CHNL_RECEIPT_OUTBOX WHERE NEXT_AT > "
            "CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)",
            account);
    }

    ReceiptApi api;
};

TEST_F(ReceiptTest, ReceiptsAskedWhileTheApiFailsAreDeliveredOnceByTheNextProcess) {
    SetTiming(600000, 600000);  // no second attempt within this process
    api.status = 500;
    SetUser();
    for (int id = 1; id <= 5; ++id) EXPECT_TRUE(proxy->SendReceipt(id, L"", L"f", 1, 0));
    ASSERT_TRUE(WaitFor([&] { return Held() == 5; }));
    auto started = Clock::now();
    NextProcess();  // released during the retry delay
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - started).count(), 2.0);
    EXPECT_EQ(Waiting(), 5);

    // The next process of the user, once the wait is over: its first cycle sends what waits.
    Exec("UPDATE CHNL_RECEIPT_OUTBOX SET NEXT_AT = 0");
    api.status = 200;
    Cycle();
    ASSERT_TRUE(WaitFor([&] { return Waiting() == 0; }));
    EXPECT_EQ(api.Taken(), (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}));
    for (const ReceiptApi::Call& call : api.Calls()) EXPECT_EQ(call.receiverId, "91330000SYNC");

    // And the one after it never sends them again: its first receipt is the only one that goes out.
    NextProcess();
    SetUser();
    EXPECT_TRUE(proxy->SendReceipt(6, L"", L"f", 1, 0));
    ASSERT_TRUE(WaitFor([&] { return api.Taken().count(6) == 1 && Waiting() == 0; }));
    EXPECT_EQ(api.Taken(), (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}));
}

TEST_F(ReceiptTest, AReceiptLeftWaitingGoesOutAtTheNextSetUserInfoOnceDue) {
    SetTiming(600000, 600000);
    api.status = 503;
    SetUser();
    EXPECT_TRUE(proxy->SendReceipt(8, L"", L"", 3, 0));
    ASSERT_TRUE(WaitFor([&] { return Held() == 1; }));
    NextProcess();
    Exec("UPDATE CHNL_RECEIPT_OUTBOX SET NEXT_AT = 0");
    api.status = 200;
    SetUser();
    ASSERT_TRUE(WaitFor([&] { return Waiting() == 0; }));
    EXPECT_EQ(api.Taken(), (std::map<int, int>{{8, 1}}));
}

TEST_F(ReceiptTest, AFailedReceiptIsTriedAgainAfterAGrowingDelayAndTheServersRetryAfter) {
    SetTiming(40, 10000);
    api.status = 503;
    SetUser();
    EXPECT_TRUE(proxy->SendReceipt(1, L"", L"", 1, 0));
    ASSERT_TRUE(WaitFor([&] { return api.Calls().size() >= 3; }));
    {
        std::lock_guard<std::mutex> guard(api.mutex);
        api.retryAfter = "1";
    }
    auto toldThenTried = [&] {
        std::vector<ReceiptApi::Call> calls = api.Calls();
        for (size_t i = 1; i < calls.size(); ++i)
            if (calls[i - 1].toldToWait) return true;
        return false;
    };
    ASSERT_TRUE(WaitFor(toldThenTried));
    api.status = 200;
    ASSERT_TRUE(WaitFor([&] { return Waiting() == 0; }));
    std::vector<ReceiptApi::Call> calls = api.Calls();
    auto gapMs = [&](size_t i) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(calls[i].at - calls[i - 1].at).count();
    };
    // Each wait is at least half its doubling delay: 40, 80 ms ...
    EXPECT_GE(gapMs(1), 20);
    EXPECT_GE(gapMs(2), 40);
    // ... and after the server asked for a second, at least that.
    for (size_t i = 1; i < calls.size(); ++i) {
        if (!calls[i - 1].toldToWait) continue;
        EXPECT_GE(gapMs(i), 1000) << i;
    }
    EXPECT_EQ(api.Taken(), (std::map<int, int>{{1, 1}}));
}

TEST_F(ReceiptTest, AReceiptTheServerRefusesForGoodIsDroppedWithALine) {
    SetTiming(20, 20);
    api.status = 400;
    SetUser();
    LogCapture log;
    EXPECT_TRUE(proxy->SendReceipt(3, L"", L"", 1, 0));
    ASSERT_TRUE(WaitFor([&] { return api.Calls().size() == 1 && Waiting() == 0; }));
    EXPECT_EQ(log.Count(L"receipt refused by the server (HTTP 400) and removed: 活动ID=3,回执类型=1,来源=0"),
              1);
    // The next receipt is the only request after it: the refused one is not tried again.
    api.status = 200;
    EXPECT_TRUE(proxy->SendReceipt(4, L"", L"", 1, 0));
    ASSERT_TRUE(WaitFor([&] { return api.Taken().count(4) == 1 && Waiting() == 0; }));
    EXPECT_EQ(api.Calls().size(), 2u);
}

TEST_F(ReceiptTest, TwoUsersOutboxesNeverMixAndEachReceiptKeepsItsUser) {
    SetTiming(50, 100);
    api.status = 500;
    SetUser();
    EXPECT_TRUE(proxy->SendReceipt(1, L"", L"", 1, 0));
    ASSERT_TRUE(WaitFor([&] { return api.Calls().size() >= 1; }));
    // Another user becomes current while the first one's receipt still waits.
    SetUser(kOtherAccount, kOtherTaxpayer, kOtherToken);
    EXPECT_TRUE(proxy->SendReceipt(2, L"", L"", 1, 0));
    ASSERT_TRUE(WaitFor([&] {
        for (const ReceiptApi::Call& call : api.Calls())
            if (call.activityId == 2) return true;
        return false;
    }));
    EXPECT_EQ(Scalar("SELECT group_concat(ACTIVITY_ID || ':' || RECEIVER_ID) FROM CHNL_RECEIPT_OUTBOX"),
              "1:91330000SYNC");
    EXPECT_EQ(Scalar("SELECT group_concat(ACTIVITY_ID || ':' || RECEIVER_ID) FROM CHNL_RECEIPT_OUTBOX",
                     kOtherAccount),
              "2:91330000BBBB");
    api.status = 200;
    ASSERT_TRUE(WaitFor([&] { return Waiting() == 0 && Waiting(kOtherAccount) == 0; }));
    EXPECT_EQ(api.Taken(), (std::map<int, int>{{1, 1}, {2, 1}}));
    // Every attempt carried its own user's receiver and token, whoever was current.
    for (const ReceiptApi::Call& call : api.Calls()) {
        SCOPED_TRACE(call.activityId);
        bool first = call.activityId == 1;
        EXPECT_EQ(call.receiverId, first ? "91330000SYNC" : "91330000BBBB");
        EXPECT_NE(call.userAuth.find(first ? "tok-secret-77" : "tok-other-55"), std::string::npos);
    }
}

TEST_F(ReceiptTest, SettingAUserWithoutADatabaseMakesNone) {
    SetUser(L"acct-new", L"91330000NEW1", L"tok-new");
    EXPECT_FALSE(testing_support::Exists(fixture.root().File("quarvel/Postroom/data/acct-new/content.db")));
    EXPECT_FALSE(testing_support::Exists(fixture.root().File("quarvel/Postroom/data/acct-new")));
}

// The wait after each failure: 30 s doubling to an hour, each drawn between
// half and all of it, never shorter than the server asked (up to a day).
TEST(ReceiptRetryDelay, DoublesToItsCapWithJitterAndHonoursRetryAfter) {
    struct Case {
        int32_t failures;
        int64_t retryAfterSeconds;
        int64_t least, most;
    };
    const int64_t s = 1000, hour = 3600 * s;
    const std::vector<Case> cases = {
        {1, -1, 15 * s, 30 * s}, {2, -1, 30 * s, 60 * s},       {3, -1, 60 * s, 120 * s},
        {8, -1, hour / 2, hour}, {1000, -1, hour / 2, hour},    {1, 90, 90 * s, 90 * s},
        {1, 5, 15 * s, 30 * s},  {3, 7200, 2 * hour, 2 * hour}, {1, 864000, 24 * hour, 24 * hour},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.failures) + " failures, Retry-After " +
                     std::to_string(c.retryAfterSeconds));
        int64_t low = INT64_MAX, high = 0;
        for (int i = 0; i < 200; ++i) {
            int64_t delay =
                CReceiptSender::RetryDelayMs(ReceiptTiming(), c.failures, c.retryAfterSeconds, random);
            low = std::min(low, delay);
            high = std::max(high, delay);
        }
        EXPECT_GE(low, c.least);
        EXPECT_LE(high, c.most);
        if (c.least == c.most) continue;
        EXPECT_GT(high - low, (c.most - c.least) / 4);  // spread, not one value
    }
}

TEST_F(ReceiptTest, EveryReceiptAnEarlierProcessLeftWaitingGoesOutNotOnlyTheFirstBatch) {
    ASSERT_FALSE(DbPath().empty());  // the user's database, as an earlier process left it
    std::string rows;
    for (int id = 1; id <= 120; ++id)
        rows += std::string(rows.empty() ? "" : ",") + "(" + std::to_string(id) +
                ", '91330000SYNC', 1, 0, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER), "
                "CAST((julianday('now') - 2440587.5 - 1) * 86400000 AS INTEGER), 3)";
    Exec("INSERT INTO CHNL_RECEIPT_OUTBOX (ACTIVITY_ID, RECEIVER_ID, RECEIPT_TYPE, ORIGIN, QUEUED_AT, NEXT_AT, "
         "ATTEMPTS) VALUES " +
         rows);
    ASSERT_EQ(Waiting(), 120);
    SetUser();
    ASSERT_TRUE(WaitFor([&] { return Waiting() == 0; }));
    EXPECT_EQ(api.Taken().size(), 120u);
}

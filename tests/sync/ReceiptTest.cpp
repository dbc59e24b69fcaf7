// Receipts through the facade against a loopback channel server: the outbox
// keeps what the server did not take, across processes of the same user, and
// sends each receipt until it was taken, once, with its own user's token.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <sqlite3.h>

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
    using Answer = std::function<void(httplib::Response&)>;
    std::atomic<int> status{200};
    std::string retryAfter;  // set before the calls it is for
    mutable std::mutex mutex;
    std::vector<Call> calls;
    std::map<int, Answer> scripts;  // the reply for one activity's receipts, in place of the status

    void Serve(const httplib::Request& in, httplib::Response& out) {
        int now = status;
        const int activityId = std::atoi(in.get_param_value("activityId").c_str());
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back({activityId, in.get_param_value("receiverId"), in.get_header_value("user_auth"), now,
                         !retryAfter.empty(), Clock::now()});
        if (!retryAfter.empty()) out.set_header("Retry-After", retryAfter);
        auto script = scripts.find(activityId);
        if (script != scripts.end()) return script->second(out);
        out.status = now;
        if (now == 200) out.set_content(SyncTest::Envelope("{}"), "application/json");
    }
    void Script(int activityId, Answer script) {
        std::lock_guard<std::mutex> guard(mutex);
        scripts[activityId] = std::move(script);
    }
    // The calls for one activity, in order.
    std::vector<Call> CallsOf(int activityId) const {
        std::vector<Call> of;
        for (const Call& call : Calls())
            if (call.activityId == activityId) of.push_back(call);
        return of;
    }
    // Where the first call for the activity stands among all calls; -1 when none came.
    int FirstIndexOf(int activityId) const {
        std::vector<Call> all = Calls();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].activityId == activityId) return static_cast<int>(i);
        return -1;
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
    // The values of an outbox row due now for the activity.
    static std::string Due(int activityId) {
        return "(" + std::to_string(activityId) +
               ", '91330000SYNC', 1, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER), 0)";
    }
    int WaitingOf(int activityId) {
        return Count("CHNL_RECEIPT_OUTBOX WHERE ACTIVITY_ID = " + std::to_string(activityId));
    }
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

// A reply is a delivery only when it comes from the receipt server: a portal's
// page is not one (kept and tried again), an empty one or JSON without a head
// is, and a head that refuses the receipt gets three attempts in all, then a
// line, without holding back the receipt behind it.
TEST_F(ReceiptTest, WhatAReplySaysDecidesWhetherTheReceiptWasDelivered) {
    enum class Fate { Kept, Delivered, Dropped };
    struct Case {
        const char* what;
        int status;
        std::string body, location;
        Fate fate;
        std::wstring line;
    };
    const std::string page = "\n<!DOCTYPE html><html><body>Sign in to use this network</body></html>";
    const std::vector<Case> cases = {
        {"a portal's page", 200, page, "", Fate::Kept, L""},
        {"a redirect to a portal", 302, page, "http://127.0.0.1:9/login", Fate::Kept, L""},
        {"an empty 2xx", 200, "", "", Fate::Delivered, L""},
        {"JSON without a head", 200, R"({"received":true})", "", Fate::Delivered, L""},
        {"a head refusing it", 200, R"({"head":{"code":"E0042","msg":"activity closed"},"body":{}})", "",
         Fate::Dropped,
         L"receipt refused by the server 3 times (code E0042: activity closed) and dropped: "
         L"活动ID=%d,回执类型=1,来源=0"},
    };
    SetTiming(20, 40);
    ASSERT_FALSE(DbPath().empty());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const int id = static_cast<int>(10 * i + 1), next = id + 1;
        api.Script(id, [c](httplib::Response& out) {
            out.status = c.status;
            if (!c.location.empty()) out.set_header("Location", c.location);
            out.set_content(c.body, c.body.empty() ? "text/plain" : c.body[0] == '{' ? "application/json" : "text/html");
        });
        LogCapture log;
        // Both waiting when the user's outbox is looked at: one batch.
        Exec("INSERT INTO CHNL_RECEIPT_OUTBOX (ACTIVITY_ID, RECEIVER_ID, RECEIPT_TYPE, QUEUED_AT, NEXT_AT) VALUES " +
             Due(id) + ", " + Due(next));
        SetUser();
        if (c.fate == Fate::Kept) {
            ASSERT_TRUE(WaitFor([&] { return api.CallsOf(id).size() >= 3; }));
            EXPECT_EQ(WaitingOf(id), 1);
            // Once the server answers, it is delivered.
            api.Script(id, [](httplib::Response& out) { out.set_content(SyncTest::Envelope("{}"), "application/json"); });
        }
        ASSERT_TRUE(WaitFor([&] { return Waiting() == 0; }));
        const size_t calls = api.CallsOf(id).size();
        if (c.fate == Fate::Delivered) {
            EXPECT_EQ(calls, 1u);
        }
        if (c.fate == Fate::Dropped) {
            EXPECT_EQ(calls, 3u);
            wchar_t line[256];
            std::swprintf(line, 256, c.line.c_str(), id);
            EXPECT_EQ(log.Count(line), 1);
            // The receipt behind it in the batch went out right after its first refusal.
            EXPECT_EQ(api.FirstIndexOf(next), api.FirstIndexOf(id) + 1);
        }
        EXPECT_EQ(api.CallsOf(next).size(), 1u);
    }
}

// A token the server refuses (it expired) keeps the receipt, without more
// attempts with that token, in this process or the next; a session with
// another token sends it with that one.
TEST_F(ReceiptTest, ARefusedTokenKeepsTheReceiptUntilASessionWithAnotherToken) {
    SetTiming(20, 40);
    int id = 0;
    for (int status : {401, 403}) {
        SCOPED_TRACE(status);
        ++id;
        api.status = status;
        SetUser();
        EXPECT_TRUE(proxy->SendReceipt(id, L"", L"", 1, 0));
        ASSERT_TRUE(WaitFor([&] { return api.CallsOf(id).size() == 1; }));
        SetUser();
        Cycle();
        NextProcess();
        SetUser();
        Cycle();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(api.CallsOf(id).size(), 1u);
        EXPECT_EQ(WaitingOf(id), 1);
        api.status = 200;
        SetUser(kAccount, kTaxpayer, kOtherToken);
        ASSERT_TRUE(WaitFor([&] { return Waiting() == 0; }));
        std::vector<ReceiptApi::Call> calls = api.CallsOf(id);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_NE(calls[1].userAuth.find("tok-other-55"), std::string::npos);
        NextProcess();
    }
}

// "Wait an hour": no new session, cycle or process sends it sooner.
TEST_F(ReceiptTest, AServersPauseHoldsAcrossSessionsCyclesAndProcesses) {
    SetTiming(20, 40);
    api.status = 503;
    api.retryAfter = "3600";
    SetUser();
    EXPECT_TRUE(proxy->SendReceipt(1, L"", L"", 1, 0));
    ASSERT_TRUE(WaitFor([&] { return api.Calls().size() == 1 && Held() == 1; }));
    SetUser();
    Cycle();
    Cycle();
    NextProcess();
    SetUser();
    Cycle();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(api.Calls().size(), 1u);
    EXPECT_EQ(Held(), 1);
}

// A clock 40 days ahead makes no receipt "too old": it is sent.
TEST_F(ReceiptTest, ReceiptsQueuedFortyDaysAgoByTheClockAreSentNotDropped) {
    ASSERT_FALSE(DbPath().empty());
    Exec("INSERT INTO CHNL_RECEIPT_OUTBOX (ACTIVITY_ID, RECEIVER_ID, QUEUED_AT, NEXT_AT, ATTEMPTS) VALUES "
         "(1, 'R', 1000, 1000, 0), (2, 'R', 1000, 1000, 1)");
    Exec("UPDATE CHNL_RECEIPT_OUTBOX SET QUEUED_AT = CAST((julianday('now') - 2440587.5 - 40) * 86400000 AS INTEGER)");
    SetUser();
    ASSERT_TRUE(WaitFor([&] { return Waiting() == 0; }));
    EXPECT_EQ(api.Taken(), (std::map<int, int>{{1, 1}, {2, 1}}));
}

// Another connection holds the write lock for 10 s (a long list being stored):
// SendReceipt returns at once, and the receipt is written and sent once the lock is free.
TEST_F(ReceiptTest, TheHostsThreadNeverWaitsForTheDatabasesLock) {
    SetUser();
    const std::string path = DbPath();
    std::atomic<bool> locked{false};
    Clock::time_point freed;
    std::thread holder([&] {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_busy_timeout(db, 5000);
        locked = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        std::this_thread::sleep_for(std::chrono::seconds(10));
        freed = Clock::now();
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    });
    ASSERT_TRUE(WaitFor([&] { return locked.load(); }));
    auto started = Clock::now();
    EXPECT_TRUE(proxy->SendReceipt(1, L"", L"", 1, 0));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    // Waiting for the lock would take the 10 s it is held (or a busy time-out of
    // seconds); the bound leaves a loaded machine room to schedule the call.
    EXPECT_LT(took, 2000);
    holder.join();
    ASSERT_TRUE(WaitFor([&] { return api.Taken().count(1) == 1 && Waiting() == 0; }));
    EXPECT_GE(api.CallsOf(1).at(0).at, freed);  // written first, then sent
    EXPECT_EQ(api.Calls().size(), 1u);
}

// An outbox that cannot be written loses nothing while the process lives: the
// receipt is sent from memory and tried again there, with a line saying it is
// not durable. A version-2 database without the table gets it instead.
TEST_F(ReceiptTest, AReceiptWhoseOutboxCannotBeWrittenIsSentFromMemory) {
    struct Case {
        const char* what;
        std::function<void()> spoil;  // before the user is set; none: no user at all
        bool durable;
    };
    const std::vector<Case> cases = {
        {"no user yet", nullptr, false},
        {"version 0", [&] { Exec("PRAGMA user_version = 0"); }, false},
        {"version 3", [&] { Exec("PRAGMA user_version = 3"); }, false},
        {"version 2 without the table", [&] { Exec("PRAGMA user_version = 2"); }, true},
    };
    SetTiming(20, 40);
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++id;
        NextProcess();
        if (c.spoil) {
            ASSERT_FALSE(DbPath().empty());
            Exec("DROP TABLE IF EXISTS CHNL_RECEIPT_OUTBOX");
            c.spoil();
            SetUser();
        }
        // Two failures first: tried again where it waits.
        auto failures = std::make_shared<int>(2);
        api.Script(id, [failures](httplib::Response& out) {
            out.status = (*failures)-- > 0 ? 503 : 200;
            if (out.status == 200) out.set_content(SyncTest::Envelope("{}"), "application/json");
        });
        LogCapture log;
        EXPECT_TRUE(proxy->SendReceipt(id, L"", L"", 1, 0));
        ASSERT_TRUE(WaitFor([&] { return api.CallsOf(id).size() == 3; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(api.CallsOf(id).size(), 3u);
        EXPECT_EQ(log.CountHolding(L"receipt kept in memory only and sent from there, not durable"),
                  c.durable ? 0 : 1);
        if (c.durable) {
            EXPECT_EQ(Waiting(), 0);
        }
    }
}

TEST_F(ReceiptTest, AReceiptOfAReadOnlyDatabaseIsSentFromMemory) {
    SetTiming(20, 40);
    SetUser();
    api.status = 503;
    LogCapture log;
    {
        testing_support::WriteProtected protect(DbPath());
        if (protect.Writable()) GTEST_SKIP() << "this process can write a write-protected file";
        EXPECT_TRUE(proxy->SendReceipt(1, L"", L"", 1, 0));
        ASSERT_TRUE(WaitFor([&] { return api.Calls().size() == 2; }));
        api.status = 200;
        ASSERT_TRUE(WaitFor([&] { return api.Taken().count(1) == 1; }));
    }
    EXPECT_EQ(log.CountHolding(L"receipt kept in memory only and sent from there, not durable"), 1);
    EXPECT_EQ(Waiting(), 0);
}

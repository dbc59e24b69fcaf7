// Two host processes on one user's data: both pull the same first page at the
// same time and store it one after the other, each activity stored once; both
// send the receipts waiting in the user's outbox, each receipt sent once.
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "ChildProcess.h"
#include "SyncFixture.h"
#include "platform/base/Text.h"

using namespace synctest;

namespace {

// Each test starts two endlessly cycling child processes on the fixture's data and server, waits
// for a sign of progress (an emptied outbox or the child's "F"), kills both and then checks the
// totals. Handlers run on the server's threads, so what they count is guarded by a mutex and read
// by the test through the same one.
constexpr int kActivities = 400;

// Holds the first page until both processes have asked for it.
struct Meeting {
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
};

}  // namespace

class TwoHostsTest : public SyncTest {
protected:
    // The child reads account, taxpayer, token and settings by position, so their order is fixed
    // and options come last. Without a receipt the child skips SetUserInfo and SendReceipt and
    // goes straight to its cycles.
    CycleChild Spawn(const std::string& receipt = std::string()) {
        std::vector<std::string> args = {SKIFFLINE_CRASH_CHILD, Text::ToUtf8(kAccount), Text::ToUtf8(kTaxpayer),
                                         Text::ToUtf8(kToken), Text::ToUtf8(kSettings)};
        if (!receipt.empty()) args.push_back("--receipt=" + receipt);
        return CycleChild(args);
    }
    // Records each receipt request's activity id; answers after a moment, as a real server does.
    void ServeReceipts() {
        server.On("/tax/channel/v1/receipt", [this](const httplib::Request& in, httplib::Response& out) {
            // Slept before the lock is taken, so requests from both processes can overlap instead
            // of queueing here.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::lock_guard<std::mutex> guard(m_mutex);
            // A new id starts at 0, so a repeated request shows as 2.
            ++m_receipts[std::atoi(in.get_param_value("activityId").c_str())];
            out.set_content(Envelope("{}"), "application/json");
        });
    }
    std::map<int, int> Receipts() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_receipts;
    }
    // Polls the table every 20 ms. A table that is empty from the start also counts as emptied, so
    // callers must make sure the rows were queued first.
    bool OutboxEmpty(int timeoutMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Count("CHNL_RECEIPT_OUTBOX") > 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a late second send would show now
        return true;
    }

private:
    std::mutex m_mutex;
    std::map<int, int> m_receipts;
};

TEST_F(TwoHostsTest, ReceiptsWaitingForBothProcessesAreEachSentOnce) {
    ServeReceipts();
    ASSERT_FALSE(DbPath().empty());
    std::string rows;
    // One INSERT puts all 300 rows in place before either child runs. 2440587.5 is the Julian day
    // of the Unix epoch, so QUEUED_AT is the current time in milliseconds: one day after the epoch
    // gives 86400000.
    for (int id = 1; id <= 300; ++id)
        rows += std::string(rows.empty() ? "" : ",") + "(" + std::to_string(id) +
                ", '91330000SYNC', CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER), 0)";
    Exec("INSERT INTO CHNL_RECEIPT_OUTBOX (ACTIVITY_ID, RECEIVER_ID, QUEUED_AT, NEXT_AT) VALUES " + rows);
    CycleChild first = Spawn();
    CycleChild second = Spawn();
    ASSERT_TRUE(first.Started() && second.Started());
    EXPECT_TRUE(OutboxEmpty(120000));
    first.Kill();
    second.Kill();
    std::map<int, int> sent = Receipts();
    // The size finds a receipt never sent, the loop one sent twice: 300 ids with one count of 2
    // pass here and fail below.
    EXPECT_EQ(sent.size(), 300u);
    for (const auto& receipt : sent) EXPECT_EQ(receipt.second, 1) << "activity " << receipt.first;
}

TEST_F(TwoHostsTest, EachProcessesOwnReceiptIsSentOnce) {
    ServeReceipts();
    ASSERT_FALSE(DbPath().empty());
    CycleChild first = Spawn("1");
    CycleChild second = Spawn("2");
    ASSERT_TRUE(first.Started() && second.Started());
    // SendReceipt has returned before a child's first cycle, so after "F" an empty outbox no
    // longer means that nothing was asked for yet.
    ASSERT_TRUE(first.WaitFor('F', 60000) && second.WaitFor('F', 60000));
    EXPECT_TRUE(OutboxEmpty(60000));
    first.Kill();
    second.Kill();
    EXPECT_EQ(Receipts(), (std::map<int, int>{{1, 1}, {2, 1}}));
}

TEST_F(TwoHostsTest, BothStoringTheSamePageAtOnceStoreEachActivityOnce) {
    std::string page;
    for (int id = 1; id <= kActivities; ++id) page += (id > 1 ? "," : "") + Activity(id);
    auto meeting = std::make_shared<Meeting>();
    server.On(kTaxList, [meeting, page](const httplib::Request& in, httplib::Response& out) {
        // Later offsets get an empty list at once, so only the first page waits for the other
        // process.
        if (in.get_param_value("offset") != "0") {
            out.set_content(List(1, ""), "application/json");
            return;
        }
        {
            std::unique_lock<std::mutex> lock(meeting->mutex);
            ++meeting->count;
            meeting->arrived.notify_all();
            // Waiting releases the mutex, which lets the second request in to raise the count. The
            // limit frees a lone request after a minute, and the count check below then reports
            // it.
            meeting->arrived.wait_for(lock, std::chrono::seconds(60), [&] { return meeting->count >= 2; });
        }
        out.set_content(List(1, page), "application/json");
    });

    CycleChild first = Spawn();
    CycleChild second = Spawn();
    ASSERT_TRUE(first.Started() && second.Started());
    ASSERT_TRUE(first.WaitFor('F', 120000));
    ASSERT_TRUE(second.WaitFor('F', 120000));
    first.Kill();
    second.Kill();
    {
        std::lock_guard<std::mutex> guard(meeting->mutex);
        EXPECT_GE(meeting->count, 2) << "the two processes did not both pull the first page";
    }
    EXPECT_EQ(Count("CONTENT_MSG"), kActivities);
    // Needed beside the row count: one activity lost and another doubled still gives 400 rows, but
    // only 399 distinct ids.
    EXPECT_EQ(Scalar("select count(distinct ACTIVITY_ID) from CONTENT_MSG"), std::to_string(kActivities));
    // The offsets of all matching rows are joined, so two rows would read "1,1".
    EXPECT_EQ(Scalar("select group_concat(OFFSET) from CHNL_ACTIVITY_DOWNLOAD where ORIGIN = 0"), "1");
}

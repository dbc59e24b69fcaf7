// The receipt outbox of a user's database: what waits, in which order, and
// the bounds on how many and how old.
#include <gtest/gtest.h>

#include "StoreFixture.h"
#include "store/ReceiptOutbox.h"

namespace {

// Exercises CReceiptOutbox on the store fixture's database, with every time passed in explicitly
// so that no test waits for a real clock. The tests queue receipts through Add or by direct
// INSERT, then read the outcome back through Due, Count, NextAt and the captured log. The outbox
// calls use the session taken in SetUp, which comes after the base set-up.
constexpr int64_t kDay = 24LL * 3600 * 1000;
constexpr int64_t kNow = 1766000000000LL;  // a fixed "now" in milliseconds

OutboxReceipt Receipt(int32_t activityId) {
    OutboxReceipt r;
    r.activityId = activityId;
    r.receiverId = L"91330000TAX";
    r.fileId = L"f" + std::to_wstring(activityId);
    r.receiptType = 2;
    r.origin = 0;
    return r;
}

}  // namespace

class ReceiptOutboxTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        session = testing_support::CurrentSession();
    }
    // INT64_MAX makes every waiting receipt due whatever its next time, and the limit of 100000
    // lies far above the bound of 10,000, so the size shows the whole queue.
    std::vector<OutboxReceipt> AllDue(int64_t at = INT64_MAX) {
        std::vector<OutboxReceipt> due;
        EXPECT_TRUE(CReceiptOutbox::Due(session, at, 100000, due));
        return due;
    }
    int64_t Waiting() {
        // Starting at -1 keeps a Count that failed from looking like an empty outbox.
        int64_t count = -1;
        EXPECT_TRUE(CReceiptOutbox::Count(session, count));
        return count;
    }
    UserSession session;
};

TEST_F(ReceiptOutboxTest, ReceiptsWaitInOrderAndAFailureHoldsBackEveryDueOne) {
    // Receipt i falls due at kNow + i, so a query at kNow + 1 finds one receipt and a query at
    // kNow + 3 finds all three.
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(CReceiptOutbox::Add(session, Receipt(i), kNow + i, OutboxBounds()));
    std::vector<OutboxReceipt> due = AllDue(kNow + 3);
    ASSERT_EQ(due.size(), 3u);
    EXPECT_EQ(due[0].activityId, 1);
    EXPECT_EQ(due[0].fileId, L"f1");
    EXPECT_EQ(due[0].receiverId, L"91330000TAX");
    EXPECT_EQ(due[0].receiptType, 2);
    EXPECT_EQ(due[0].queuedAtMs, kNow + 1);
    EXPECT_EQ(AllDue(kNow + 1).size(), 1u);  // the others are not due yet

    // The first fails: it and every receipt due with it wait.
    ASSERT_TRUE(CReceiptOutbox::Postpone(session, due[0], kNow + 2, kNow + 30000, L"HTTP 503"));
    EXPECT_EQ(AllDue(kNow + 29999).size(), 1u);  // the third was not due yet when it failed
    int64_t next = 0;
    ASSERT_TRUE(CReceiptOutbox::NextAt(session, next));
    // The failure at kNow + 2 moved receipts 1 and 2 to kNow + 30000; the third keeps kNow + 3 and
    // is therefore next.
    EXPECT_EQ(next, kNow + 3);
    std::vector<OutboxReceipt> later = AllDue(kNow + 30000);
    ASSERT_EQ(later.size(), 3u);
    EXPECT_EQ(later[0].attempts, 1);
    // Only the receipt that was really tried counts an attempt; the second merely shares its wait.
    EXPECT_EQ(later[1].attempts, 0);

    ASSERT_TRUE(CReceiptOutbox::Remove(session, {later[0].id}));
    EXPECT_EQ(Waiting(), 2);
    ASSERT_TRUE(CReceiptOutbox::Remove(session, {later[1].id, later[2].id}));
    ASSERT_TRUE(CReceiptOutbox::NextAt(session, next));
    // With nothing waiting, NextAt succeeds and gives -1.
    EXPECT_EQ(next, -1);
}

TEST_F(ReceiptOutboxTest, AtMostTenThousandWaitTheOldestGoFirst) {
    // 10,000 already waiting, written the fast way.
    CppSQLite3DBU db;
    db.open(dbName);
    // One transaction around the inserts saves a commit per row.
    db.execDML(L"BEGIN");
    for (int i = 1; i <= 10000; ++i)
        db.execDML(L"INSERT INTO CHNL_RECEIPT_OUTBOX (ACTIVITY_ID, QUEUED_AT, NEXT_AT) VALUES (?, ?, ?)",
                   {i, kNow, kNow});
    db.execDML(L"COMMIT");
    db.close();
    testing_support::LogCapture log;
    ASSERT_TRUE(CReceiptOutbox::Add(session, Receipt(10001), kNow, OutboxBounds()));
    EXPECT_EQ(Waiting(), 10000);
    std::vector<OutboxReceipt> due = AllDue();
    // All rows share the same times, so the oldest is decided by the order of insertion: activity
    // 1 goes, 2 to 10001 stay.
    EXPECT_EQ(due.front().activityId, 2);
    EXPECT_EQ(due.back().activityId, 10001);
    EXPECT_EQ(
        log.Count(L"more than 10000 receipts waiting: the oldest 1 were dropped unsent, dbname=" + dbName),
        1);
}

TEST_F(ReceiptOutboxTest, NoneWaitsLongerThanThirtyDays) {
    ASSERT_TRUE(CReceiptOutbox::Add(session, Receipt(1), kNow - 31 * kDay, OutboxBounds()));
    // At this Add's own time the first receipt is only 2 days old, so it is still within the
    // bound; at kNow the ages are 31 and 29 days.
    ASSERT_TRUE(CReceiptOutbox::Add(session, Receipt(2), kNow - 29 * kDay, OutboxBounds()));
    testing_support::LogCapture log;
    ASSERT_TRUE(CReceiptOutbox::Prune(session, kNow, OutboxBounds()));
    std::vector<OutboxReceipt> due = AllDue();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].activityId, 2);
    EXPECT_EQ(log.Count(L"1 receipts waited more than 30 days and were dropped unsent, dbname=" + dbName), 1);
    // Nothing more to drop: no line.
    ASSERT_TRUE(CReceiptOutbox::Prune(session, kNow, OutboxBounds()));
    EXPECT_EQ(log.Messages().size(), 1u);
}

// The receipt outbox of a user's database: what waits, in which order, who
// holds it while it is sent, the bounds on how many and how old, and the rows
// that cannot be sent.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>

#include "StoreFixture.h"
#include "platform/base/Text.h"
#include "platform/os/FileSystem.h"
#include "store/ReceiptOutbox.h"

namespace {

// Milliseconds in a day, 86,400,000. The LL suffix makes the product 64-bit, as do later products
// such as 365 * kDay, which is far past the range of a 32-bit int.
constexpr int64_t kDay = 24LL * 3600 * 1000;
constexpr int64_t kNow = 1766000000000LL;  // a fixed "now" in milliseconds

// Builds a receipt whose fileId follows from activityId (1 gives "f1"), so a test can tell which
// one came back. It sets no id or queuedAtMs; tests read those from claimed rows.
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

// Tests write through Add or raw SQL in Exec, then read back with AllDue, which is itself a claim
// and so changes who holds the rows.
class ReceiptOutboxTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        session = testing_support::CurrentSession();
        me.id = L"me";
        me.tokenMark = OutboxTokenMark(L"tok-a");
        me.requestTokenMark = OutboxTokenMark(L"");
    }
    // The ASSERT here ends only this helper when it fails; the calling test runs on with the
    // receipt missing.
    void Add(int32_t activityId, int64_t at) {
        ASSERT_EQ(CReceiptOutbox::Add(dbName, Receipt(activityId), at, OutboxBounds(), 1000), OutboxWrite::Done);
    }
    // Claims for me unless another claimant is given, and the rows stay claimed afterwards. The
    // default time, a year past kNow, makes rows waiting for a time due, and the limit of 100000
    // is above the outbox's bound of 10000. EXPECT is used because a gtest ASSERT cannot stand in
    // a function that returns a value.
    std::vector<OutboxReceipt> AllDue(int64_t at = kNow + 365 * kDay, const OutboxClaimant* who = nullptr) {
        std::vector<OutboxReceipt> due;
        EXPECT_TRUE(CReceiptOutbox::Claim(session, who ? *who : me, at, 100000, due));
        return due;
    }
    int64_t Waiting() {
        // Starts at -1, so a call that leaves the count unset cannot pass for an empty outbox.
        int64_t count = -1;
        EXPECT_TRUE(CReceiptOutbox::Count(session, count));
        return count;
    }
    void Exec(const std::wstring& sql) {
        CppSQLite3DBU db;
        db.open(dbName);
        db.execDML(sql);
    }
    UserSession session;
    // The claimant the tests act as. Copies of it change only id or only tokenMark, so a different
    // result for a copy comes from that one field.
    OutboxClaimant me;
};

TEST_F(ReceiptOutboxTest, ReceiptsWaitInOrderAndAFailureHoldsBackEveryDueOne) {
    for (int i = 1; i <= 3; ++i) Add(i, kNow + i);
    std::vector<OutboxReceipt> due = AllDue(kNow + 3);
    ASSERT_EQ(due.size(), 3u);
    EXPECT_EQ(due[0].activityId, 1);
    EXPECT_EQ(due[0].fileId, L"f1");
    EXPECT_EQ(due[0].receiverId, L"91330000TAX");
    EXPECT_EQ(due[0].receiptType, 2);
    EXPECT_EQ(due[0].queuedAtMs, kNow + 1);
    ASSERT_TRUE(CReceiptOutbox::Unclaim(session, me, {due[0].id, due[1].id, due[2].id}));
    EXPECT_EQ(AllDue(kNow + 1).size(), 1u);  // the others are not due yet

    // The first fails: it and every receipt due with it wait.
    ASSERT_TRUE(CReceiptOutbox::Postpone(session, due[0], kNow + 2, kNow + 30000, false, L"HTTP 503"));
    // Moves the second receipt, due at kNow + 2, to kNow + 30000. The third is due at kNow + 3,
    // one millisecond after the time given here, so it keeps its own time.
    ASSERT_TRUE(CReceiptOutbox::HoldDue(session, me, kNow + 2, kNow + 30000));
    EXPECT_EQ(AllDue(kNow + 29999).size(), 1u);  // the third was not due yet when it failed
    int64_t next = 0;
    ASSERT_TRUE(CReceiptOutbox::NextAt(session, me, next));
    EXPECT_EQ(next, kNow + 3);
    std::vector<OutboxReceipt> later = AllDue(kNow + 30000);
    ASSERT_EQ(later.size(), 3u);
    // The postponed receipt still comes first, although its next time is later than the third's
    // was. Only Postpone counted an attempt; being held back with it leaves the second at 0.
    EXPECT_EQ(later[0].attempts, 1);
    EXPECT_EQ(later[1].attempts, 0);

    ASSERT_TRUE(CReceiptOutbox::Remove(session, {later[0].id}));
    EXPECT_EQ(Waiting(), 2);
    ASSERT_TRUE(CReceiptOutbox::Remove(session, {later[1].id, later[2].id}));
    ASSERT_TRUE(CReceiptOutbox::NextAt(session, me, next));
    // With nothing left to wait for, NextAt succeeds and gives -1, not a time.
    EXPECT_EQ(next, -1);
}

TEST_F(ReceiptOutboxTest, AClaimKeepsOtherProcessesOffUntilItIsGivenBackOrExpires) {
    for (int i = 1; i <= 4; ++i) Add(i, kNow);
    OutboxClaimant other = me;
    other.id = L"other";
    std::vector<OutboxReceipt> mine;
    // The limit of 2 leaves receipts 3 and 4 unclaimed for the other claimant.
    ASSERT_TRUE(CReceiptOutbox::Claim(session, me, kNow, 2, mine));
    ASSERT_EQ(mine.size(), 2u);
    // The other process gets only what is not claimed, and waits for the claim's end.
    std::vector<OutboxReceipt> theirs = AllDue(kNow + 1, &other);
    ASSERT_EQ(theirs.size(), 2u);
    EXPECT_EQ(theirs[0].activityId, 3);
    EXPECT_TRUE(AllDue(kNow + 2, &other).size() == 2u);  // its own again, none of mine
    int64_t next = 0;
    ASSERT_TRUE(CReceiptOutbox::NextAt(session, other, next));
    EXPECT_EQ(next, kNow);  // its own are due
    ASSERT_TRUE(CReceiptOutbox::Remove(session, {theirs[0].id, theirs[1].id}));
    ASSERT_TRUE(CReceiptOutbox::NextAt(session, other, next));
    // Only receipts 1 and 2 are left, both held by me since kNow, so the next moment for the other
    // claimant is the end of that lease.
    EXPECT_EQ(next, kNow + me.leaseMs);
    // Held on, the claim lasts; once it runs out (a killed process), the other takes them.
    ASSERT_TRUE(CReceiptOutbox::Renew(session, me, {mine[1].id}, kNow + 1000));
    std::vector<OutboxReceipt> taken = AllDue(kNow + me.leaseMs, &other);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].activityId, 1);
    // A claim given back is free at once.
    ASSERT_TRUE(CReceiptOutbox::Unclaim(session, me, {mine[1].id}));
    taken = AllDue(kNow + 3, &other);
    // Receipt 1 is the other claimant's own since the last claim, and receipt 2 has just been
    // given back.
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].activityId, 2);
}

TEST_F(ReceiptOutboxTest, AReceiptRefusedWithATokenWaitsForAnotherToken) {
    Add(1, kNow);
    OutboxReceipt r = AllDue(kNow).at(0);
    ASSERT_TRUE(CReceiptOutbox::HoldForToken(session, r, kNow, me.tokenMark, L"HTTP 401"));
    EXPECT_TRUE(AllDue(kNow + kDay).empty());
    int64_t next = 0;
    ASSERT_TRUE(CReceiptOutbox::NextAt(session, me, next));
    // The receipt still waits, but no passing of time makes it due for this token, so there is no
    // next time to give.
    EXPECT_EQ(next, -1);
    // Keeps the same id, so the new token mark alone makes the receipt due again.
    OutboxClaimant renewed = me;
    renewed.tokenMark = OutboxTokenMark(L"tok-b");
    EXPECT_EQ(AllDue(kNow + 1, &renewed).size(), 1u);
    // The row must not contain the token's text, only its mark: "tok-a" would match this pattern.
    EXPECT_EQ(Scalar(L"SELECT count(1) AS v FROM CHNL_RECEIPT_OUTBOX WHERE REFUSED_TOKEN LIKE '%tok%'"), L"0");
}

TEST_F(ReceiptOutboxTest, AtMostTenThousandWaitTheOldestGoFirst) {
    // 10,000 already waiting, written the fast way.
    CppSQLite3DBU db;
    db.open(dbName);
    // One transaction around the inserts; otherwise SQLite would commit each of the 10,000 rows on
    // its own.
    db.execDML(L"BEGIN");
    for (int i = 1; i <= 10000; ++i)
        db.execDML(L"INSERT INTO CHNL_RECEIPT_OUTBOX (ACTIVITY_ID, QUEUED_AT, NEXT_AT) VALUES (?, ?, ?)",
                   {i, kNow, kNow});
    db.execDML(L"COMMIT");
    db.close();
    testing_support::LogCapture log;
    Add(10001, kNow);
    EXPECT_EQ(Waiting(), 10000);
    std::vector<OutboxReceipt> due = AllDue();
    // All 10,001 rows share the same queue time, so the tie falls to the one inserted first:
    // activity 1 is dropped and 2 leads.
    EXPECT_EQ(due.front().activityId, 2);
    EXPECT_EQ(due.back().activityId, 10001);
    EXPECT_EQ(
        log.Count(L"more than 10000 receipts waiting: the oldest 1 were dropped unsent, dbname=" + dbName),
        1);
}

// Age alone drops nothing (a clock that jumps ahead): only failed attempts spanning 30 days, several of them.
TEST_F(ReceiptOutboxTest, OnlyThirtyDaysOfFailedAttemptsDropAReceipt) {
    struct Case {
        int64_t queuedAgo;
        int attempts;
        int64_t firstFailedAgo, lastFailedAgo;  // -1: never failed
        bool dropped;
    };
    // What counts is the span from first to last failure together with the number of attempts. Two
    // attempts are too few even 40 days apart; nine are enough, but 29 days is too short. The last
    // case shows that a span of exactly 30 days is already dropped.
    const std::vector<Case> cases = {
        {40 * kDay, 0, -1, -1, false},        // waited 40 days by the clock, never tried
        {40 * kDay, 1, 40 * kDay, 40 * kDay, false},
        {40 * kDay, 2, 40 * kDay, 0, false},  // two failures 40 days apart: not several
        {31 * kDay, 9, 29 * kDay, 0, false},  // failing for 29 days
        {31 * kDay, 9, 31 * kDay, 0, true},
        {31 * kDay, 400, 30 * kDay, 0, true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // The row number plus one becomes the activity id, by which the kept rows are matched to
        // their cases. A negative "ago" is stored as 0, since kNow - (-1) would be a real time
        // just after kNow.
        Exec(L"INSERT INTO CHNL_RECEIPT_OUTBOX (ACTIVITY_ID, QUEUED_AT, NEXT_AT, ATTEMPTS, FIRST_FAILED_AT, "
             L"LAST_FAILED_AT) VALUES (" +
             std::to_wstring(i + 1) + L", " + std::to_wstring(kNow - c.queuedAgo) + L", " + std::to_wstring(kNow) +
             L", " + std::to_wstring(c.attempts) + L", " +
             std::to_wstring(c.firstFailedAgo < 0 ? 0 : kNow - c.firstFailedAgo) + L", " +
             std::to_wstring(c.lastFailedAgo < 0 ? 0 : kNow - c.lastFailedAgo) + L")");
    }
    testing_support::LogCapture log;
    ASSERT_TRUE(CReceiptOutbox::Prune(session, OutboxBounds()));
    std::set<int> kept;
    for (const OutboxReceipt& r : AllDue()) kept.insert(r.activityId);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(kept.count(static_cast<int>(i + 1)) == 0, cases[i].dropped) << "case " << i;
    EXPECT_EQ(log.Count(L"2 receipts failed in attempts for more than 30 days and were dropped unsent, dbname=" +
                        dbName),
              1);
    ASSERT_TRUE(CReceiptOutbox::Prune(session, OutboxBounds()));  // nothing more to drop: no line
    // Counts the lines of both prunes together: one line covers the two dropped receipts, and the
    // second prune adds none.
    EXPECT_EQ(log.Messages().size(), 1u);
}

// Rows damaged by hand: each dropped at once with a line naming what is wrong, the sound one kept.
TEST_F(ReceiptOutboxTest, ARowThatCannotBeSentIsDroppedAtOnceWithALine) {
    // A table made by hand without the constraints, as another program might have left it.
    Exec(L"DROP TABLE CHNL_RECEIPT_OUTBOX");
    Exec(L"CREATE TABLE CHNL_RECEIPT_OUTBOX (ID INTEGER PRIMARY KEY, ACTIVITY_ID INTEGER, RECEIVER_ID TEXT, "
         L"FILE_ID TEXT, RECEIPT_TYPE INTEGER, ORIGIN INTEGER, QUEUED_AT INTEGER, NEXT_AT INTEGER, "
         L"ATTEMPTS INTEGER)");
    // The table above lacks columns such as FIRST_FAILED_AT, so it is completed before any row
    // goes in.
    ASSERT_EQ(CReceiptOutbox::Mend(dbName, 1000), OutboxWrite::Done);
    // Each pair holds the values after ID and the column the log must name, empty for the sound
    // row. Each bad row spoils one column only. SQLite keeps text such as 'seven' in an INTEGER
    // column when it does not convert to a number, so these inserts succeed.
    const std::vector<std::pair<std::wstring, std::wstring>> rows = {
        {L"1, 'R', 'f', 1, 0, 5, 5, 0", L""},
        {L"1, 'R', 'f', 1, 0, NULL, 5, 0", L"QUEUED_AT"},
        {L"1, 'R', 'f', 1, 0, 5, NULL, 0", L"NEXT_AT"},
        {L"1, 'R', 'f', 1, 7, 5, 5, 0", L"ORIGIN"},
        {L"1, 'R', 'f', 1, 3, 5, 5, 0", L"ORIGIN"},
        {L"'seven', 'R', 'f', 1, 0, 5, 5, 0", L"ACTIVITY_ID"},
        {L"1, 'R', 'f', 'x', 0, 5, 5, 0", L"RECEIPT_TYPE"},
        {L"1, 'R', 'f', 1, 0, 5, 5, 'many'", L"ATTEMPTS"},
        {L"1, NULL, 'f', 1, 0, 5, 5, 0", L"RECEIVER_ID"},
    };
    for (size_t i = 0; i < rows.size(); ++i)
        Exec(L"INSERT INTO CHNL_RECEIPT_OUTBOX (ID, ACTIVITY_ID, RECEIVER_ID, FILE_ID, RECEIPT_TYPE, ORIGIN, "
             L"QUEUED_AT, NEXT_AT, ATTEMPTS) VALUES (" +
             std::to_wstring(i + 1) + L", " + rows[i].first + L")");
    testing_support::LogCapture log;
    ASSERT_TRUE(CReceiptOutbox::Prune(session, OutboxBounds()));
    std::vector<OutboxReceipt> due = AllDue();
    ASSERT_EQ(due.size(), 1u);
    // The sound row was queued at 5, far in the past, yet stays because it has no failed attempts.
    EXPECT_EQ(due[0].id, 1);
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(log.Count(L"receipt row " + std::to_wstring(i + 1) + L" cannot be sent (its " + rows[i].second +
                            L" is not a valid value) and was dropped, dbname=" + dbName),
                  1)
            << i;
}

// The outbox made whole where the schema step did not make it: a version-2
// database without the table, or with the table of an earlier layout.
TEST_F(ReceiptOutboxTest, AVersionTwoDatabaseWithoutTheTableGetsIt) {
    Exec(L"DROP TABLE CHNL_RECEIPT_OUTBOX");
    testing_support::LogCapture log;
    Add(1, kNow);
    EXPECT_EQ(AllDue().size(), 1u);
    EXPECT_EQ(log.Count(L"made the receipt outbox, dbname=" + dbName), 1);
    Exec(L"DROP TABLE CHNL_RECEIPT_OUTBOX");
    // This layout has no FILE_ID, RECEIPT_TYPE or ORIGIN, among others, so Add must complete the
    // table before it can write.
    Exec(L"CREATE TABLE CHNL_RECEIPT_OUTBOX (ID INTEGER PRIMARY KEY AUTOINCREMENT, ACTIVITY_ID INTEGER NOT NULL "
         L"DEFAULT 0, RECEIVER_ID TEXT NOT NULL DEFAULT '', QUEUED_AT INTEGER NOT NULL DEFAULT 0, NEXT_AT INTEGER "
         L"NOT NULL DEFAULT 0, ATTEMPTS INTEGER NOT NULL DEFAULT 0)");
    Exec(L"INSERT INTO CHNL_RECEIPT_OUTBOX (ACTIVITY_ID, QUEUED_AT, NEXT_AT) VALUES (9, 1, 1)");
    Add(2, kNow);
    std::vector<OutboxReceipt> due = AllDue();
    ASSERT_EQ(due.size(), 2u);
    // The row from before the completion survives it and, queued at 1, comes ahead of the new one.
    EXPECT_EQ(due[0].activityId, 9);
    EXPECT_EQ(log.Count(L"completed the receipt outbox, dbname=" + dbName), 1);
}

TEST_F(ReceiptOutboxTest, AnOutboxThatCannotBeWrittenSaysSo) {
    struct Case {
        const char* what;
        std::function<void()> spoil;
        const wchar_t* line;
    };
    // The cases run in this order on one database, each on top of the last, so deleting the file
    // has to come at the end.
    const std::vector<Case> cases = {
        {"version 0", [&] { Exec(L"PRAGMA user_version = 0"); },
         L"the database is not of this module's version (schema version 0, this module writes 2)"},
        {"version 3", [&] { Exec(L"PRAGMA user_version = 3"); }, L"(schema version 3, this module writes 2)"},
        {"no database", [&] { FileSys::DeleteFileAt(dbName); }, L"there is no database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        // A fresh capture for each case, so the count below covers that case's line alone.
        testing_support::LogCapture log;
        EXPECT_EQ(CReceiptOutbox::Add(dbName, Receipt(1), kNow, OutboxBounds(), 20), OutboxWrite::Unwritable);
        EXPECT_EQ(log.CountHolding(c.line), 1);
    }
}

TEST_F(ReceiptOutboxTest, AWriteWhileAnotherConnectionHoldsTheLockReturnsBusyAtOnce) {
    CppSQLite3DBU holder;
    holder.open(dbName);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without writing anything, so another
    // connection's write finds the database busy.
    holder.execDML(L"BEGIN IMMEDIATE");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(CReceiptOutbox::Add(dbName, Receipt(1), kNow, OutboxBounds(), 20), OutboxWrite::Busy);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    holder.execDML(L"ROLLBACK");
    Add(1, kNow);
    // One receipt, not two: the Add that returned Busy left no row behind.
    EXPECT_EQ(Waiting(), 1);
}

/*
 * Keeps unsent receipts in one table and hands them out by due time. A receipt enters through Add
 * and is returned by Due again and again until Remove deletes it, Postpone moves its time or a
 * trim drops it; NextAt tells when the next one falls due. Add and Prune both rely on Trim, which
 * runs inside their transaction. The methods keep nothing in memory between calls, so the table is
 * their only shared state.
 */
#include "store/ReceiptOutbox.h"

#include "store/DBTransaction.h"
#include "store/StoreSupport.h"

namespace {

// ReadRow looks these up by name, so their order is free, but a column it reads must be listed
// here.
const wchar_t* const kColumns =
    L"ID, ACTIVITY_ID, RECEIVER_ID, FILE_ID, RECEIPT_TYPE, ORIGIN, QUEUED_AT, NEXT_AT, ATTEMPTS";

OutboxReceipt ReadRow(const CppSQLite3QueryU& query) {
    OutboxReceipt r;
    r.id = query.getInt64Field(L"ID");
    r.activityId = query.getIntField(L"ACTIVITY_ID");
    r.receiverId = query.getStringField(L"RECEIVER_ID");
    r.fileId = query.getStringField(L"FILE_ID");
    r.receiptType = query.getIntField(L"RECEIPT_TYPE");
    r.origin = query.getIntField(L"ORIGIN");
    r.queuedAtMs = query.getInt64Field(L"QUEUED_AT");
    r.nextAtMs = query.getInt64Field(L"NEXT_AT");
    r.attempts = query.getIntField(L"ATTEMPTS");
    return r;
}

// The statement must name its result N; a query without rows counts as 0.
int64_t Scalar(CppSQLite3DBU& db, const wchar_t* sql, const SqlArgs& args = SqlArgs()) {
    CppSQLite3QueryU query = db.execQuery(sql, args);
    return query.eof() ? 0 : query.getInt64Field(L"N");
}

// Drops, on the open database, what is older than the age and the oldest beyond the count.
void Trim(const wchar_t* function, const UserSession& session, CppSQLite3DBU& db, int64_t nowMs,
          const OutboxBounds& bounds) {
    // With the default bound of 2,592,000,000 ms and nowMs 2,600,000,000 this is 8,000,000: a
    // receipt queued at 7,999,999 goes, one queued at 8,000,000 stays.
    const int64_t oldest = nowMs - bounds.maxAgeMs;
    int old = db.execDML(L"DELETE FROM CHNL_RECEIPT_OUTBOX WHERE QUEUED_AT < ?", {oldest});
    if (old > 0)
        SKLOG(function, L"%d receipts waited more than %d days and were dropped unsent, dbname=%s", old,
              static_cast<int32_t>(bounds.maxAgeMs / (24 * 3600 * 1000LL)), session.dbPath.c_str());
    // Counted after the age delete, so expired receipts do not push out younger ones. With 10,003
    // left and a bound of 10,000 the excess is 3.
    int64_t excess = Scalar(db, L"SELECT count(1) AS N FROM CHNL_RECEIPT_OUTBOX") - bounds.maxWaiting;
    if (excess <= 0) return;
    // IDs grow with each insert, so the lowest are the first queued. The subselect is there
    // because SQLite accepts LIMIT directly on a DELETE only when built with that option.
    int dropped = db.execDML(
        L"DELETE FROM CHNL_RECEIPT_OUTBOX WHERE ID IN (SELECT ID FROM CHNL_RECEIPT_OUTBOX ORDER BY ID LIMIT "
        L"?)",
        {excess});
    SKLOG(function, L"more than %d receipts waiting: the oldest %d were dropped unsent, dbname=%s",
          static_cast<int32_t>(bounds.maxWaiting), dropped, session.dbPath.c_str());
}

}  // namespace

// Takes only the receipt's content from r: its id, times and attempts are ignored, the table
// assigning the ID and nowMs serving as both times.
bool CReceiptOutbox::Add(const UserSession& session, const OutboxReceipt& r, int64_t nowMs,
                         const OutboxBounds& bounds) {
    const wchar_t* fn = L"CReceiptOutbox::Add";
    CppSQLite3DBU db;
    if (!Store::Open(fn, session, db)) return false;
    return Store::Guarded(fn, [&] {
        // Beginning immediate takes the write lock up front, so no other connection can add or
        // delete rows between Trim's count and its delete.
        CDBTransaction transaction(db, kBeginImmediate, kCommit, kRollback);
        db.execDML(
            L"INSERT INTO CHNL_RECEIPT_OUTBOX (ACTIVITY_ID, RECEIVER_ID, FILE_ID, RECEIPT_TYPE, ORIGIN, "
            L"QUEUED_AT, NEXT_AT, ATTEMPTS) VALUES (?, ?, ?, ?, ?, ?, ?, 0)",
            {r.activityId, r.receiverId, r.fileId, r.receiptType, r.origin, nowMs, nowMs});
        Trim(fn, session, db, nowMs, bounds);
        transaction.Commit();
        return true;
    });
}

bool CReceiptOutbox::Prune(const UserSession& session, int64_t nowMs, const OutboxBounds& bounds) {
    const wchar_t* fn = L"CReceiptOutbox::Prune";
    CppSQLite3DBU db;
    if (!Store::Open(fn, session, db)) return false;
    return Store::Guarded(fn, [&] {
        CDBTransaction transaction(db, kBeginImmediate, kCommit, kRollback);
        Trim(fn, session, db, nowMs, bounds);
        transaction.Commit();
        return true;
    });
}

// Reading marks nothing, so a second call returns the same receipts. When false comes back after
// an error between rows, due still holds those read before it.
bool CReceiptOutbox::Due(const UserSession& session, int64_t nowMs, int32_t limit,
                         std::vector<OutboxReceipt>& due) {
    due.clear();
    const std::wstring sql = std::wstring(L"SELECT ") + kColumns +
                             L" FROM CHNL_RECEIPT_OUTBOX WHERE NEXT_AT <= ? ORDER BY ID LIMIT ?";
    CppSQLite3DBU db;
    if (!Store::Open(L"CReceiptOutbox::Due", session, db)) return false;
    return Store::Guarded(L"CReceiptOutbox::Due", [&] {
        // SQLite treats a negative limit as no limit.
        for (CppSQLite3QueryU query = db.execQuery(sql, {nowMs, limit}); !query.eof(); query.nextRow())
            due.push_back(ReadRow(query));
        return true;
    });
}

bool CReceiptOutbox::NextAt(const UserSession& session, int64_t& atMs) {
    atMs = -1;
    CppSQLite3DBU db;
    if (!Store::Open(L"CReceiptOutbox::NextAt", session, db)) return false;
    return Store::Guarded(L"CReceiptOutbox::NextAt", [&] {
        // min() over an empty table still gives one row, holding NULL, so there is no eof test;
        // the -1 passed below stands in for that NULL.
        CppSQLite3QueryU query = db.execQuery(L"SELECT min(NEXT_AT) AS N FROM CHNL_RECEIPT_OUTBOX");
        atMs = query.getInt64Field(L"N", -1);
        return true;
    });
}

bool CReceiptOutbox::Count(const UserSession& session, int64_t& count) {
    count = 0;
    CppSQLite3DBU db;
    if (!Store::Open(L"CReceiptOutbox::Count", session, db)) return false;
    return Store::Guarded(L"CReceiptOutbox::Count", [&] {
        count = Scalar(db, L"SELECT count(1) AS N FROM CHNL_RECEIPT_OUTBOX");
        return true;
    });
}

// An ID that is already gone matches no row and is no error, so a repeated call does no harm.
bool CReceiptOutbox::Remove(const UserSession& session, const std::vector<int64_t>& ids) {
    if (ids.empty()) return true;
    CppSQLite3DBU db;
    if (!Store::Open(L"CReceiptOutbox::Remove", session, db)) return false;
    return Store::Guarded(L"CReceiptOutbox::Remove", [&] {
        CDBTransaction transaction(db, kBeginImmediate, kCommit, kRollback);
        for (int64_t id : ids) db.execDML(L"DELETE FROM CHNL_RECEIPT_OUTBOX WHERE ID = ?", {id});
        transaction.Commit();
        return true;
    });
}

// Only r counts an attempt, raised from the stored value, so an outdated r.attempts does not
// matter.
bool CReceiptOutbox::Postpone(const UserSession& session, const OutboxReceipt& r, int64_t horizonMs,
                              int64_t nextAtMs, const std::wstring& error) {
    const wchar_t* fn = L"CReceiptOutbox::Postpone";
    CppSQLite3DBU db;
    if (!Store::Open(fn, session, db)) return false;
    return Store::Guarded(fn, [&] {
        CDBTransaction transaction(db, kBeginImmediate, kCommit, kRollback);
        db.execDML(
            L"UPDATE CHNL_RECEIPT_OUTBOX SET ATTEMPTS = ATTEMPTS + 1, NEXT_AT = ?, LAST_ERROR = ? "
            L"WHERE ID = ?",
            {nextAtMs, error, r.id});
        // With horizonMs 5000 and nextAtMs 65000, receipts due at 1000 and 5000 move to 65000,
        // while one due at 9000 keeps its time.
        db.execDML(L"UPDATE CHNL_RECEIPT_OUTBOX SET NEXT_AT = ? WHERE NEXT_AT <= ?", {nextAtMs, horizonMs});
        transaction.Commit();
        return true;
    });
}

/*
 * Queues receipts as rows of CHNL_RECEIPT_OUTBOX and decides in SQL who may send which row and
 * when. A row enters through Add, is handed out by Claim, and then leaves through Remove or goes
 * back to waiting through Unclaim, Postpone, HoldDue or HoldForToken. Its columns carry the state
 * that processes share: NEXT_AT for the wait, CLAIMED_BY and CLAIM_UNTIL for the claim,
 * REFUSED_TOKEN for the token that failed. Add and Mend go through Write, which upgrades and mends
 * the database first; the other changes go through Change, one immediate transaction on the
 * session's connection.
 */
#include "store/ReceiptOutbox.h"

#include <sqlite3.h>

#include <set>

#include "platform/os/FileSystem.h"
#include "store/DBTransaction.h"
#include "store/SchemaSteps.h"
#include "store/SchemaUpgrade.h"
#include "store/StoreSupport.h"

namespace {

// ReadRow looks these up by name, so a field added there needs its column here too.
const wchar_t* const kColumns =
    L"ID, ACTIVITY_ID, RECEIVER_ID, FILE_ID, RECEIPT_TYPE, ORIGIN, QUEUED_AT, NEXT_AT, ATTEMPTS, REJECTIONS";

// Rows not claimed by another process now, and not refused with the token the claimant would send.
const wchar_t* const kOpenToClaimant =
    L"(CLAIM_UNTIL <= ? OR CLAIMED_BY = ?) AND (REFUSED_TOKEN = '' OR REFUSED_TOKEN <> CASE WHEN ORIGIN IN "
    L"(0, 4) THEN ? ELSE ? END)";

// Why a row cannot be sent, as the first column that is not what a sender needs; NULL when it can.
const wchar_t* const kDamage =
    L"CASE WHEN typeof(ACTIVITY_ID) <> 'integer' THEN 'ACTIVITY_ID' "
    L"WHEN typeof(RECEIVER_ID) <> 'text' THEN 'RECEIVER_ID' WHEN typeof(FILE_ID) <> 'text' THEN 'FILE_ID' "
    L"WHEN typeof(RECEIPT_TYPE) <> 'integer' THEN 'RECEIPT_TYPE' "
    L"WHEN typeof(ORIGIN) <> 'integer' OR ORIGIN NOT IN (0, 1, 4) THEN 'ORIGIN' "
    L"WHEN typeof(QUEUED_AT) <> 'integer' THEN 'QUEUED_AT' WHEN typeof(NEXT_AT) <> 'integer' THEN 'NEXT_AT' "
    L"WHEN typeof(ATTEMPTS) <> 'integer' THEN 'ATTEMPTS' WHEN typeof(REJECTIONS) <> 'integer' THEN "
    L"'REJECTIONS' WHEN typeof(CLAIM_UNTIL) <> 'integer' THEN 'CLAIM_UNTIL' "
    L"WHEN typeof(CLAIMED_BY) <> 'text' THEN 'CLAIMED_BY' WHEN typeof(REFUSED_TOKEN) <> 'text' THEN "
    L"'REFUSED_TOKEN' END";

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
    r.rejections = query.getIntField(L"REJECTIONS");
    return r;
}

// The values for the four placeholders of kOpenToClaimant, in their order: time, claimant, the
// mark for origins 0 and 4, the mark for the rest. A query with placeholders ahead of that
// condition inserts their values at the front, one with later placeholders appends.
SqlArgs OpenArgs(const OutboxClaimant& claimant, int64_t nowMs) {
    return {nowMs, claimant.id, claimant.tokenMark, claimant.requestTokenMark};
}

// The SQL must name its result N; a query without rows counts as 0.
int64_t Scalar(CppSQLite3DBU& db, const wchar_t* sql, const SqlArgs& args = SqlArgs()) {
    CppSQLite3QueryU query = db.execQuery(sql, args);
    return query.eof() ? 0 : query.getInt64Field(L"N");
}

// Drops, on the open database, what failed for longer than the age and the oldest beyond the count.
void Trim(const wchar_t* function, const std::wstring& dbPath, CppSQLite3DBU& db, const OutboxBounds& bounds) {
    // The age is the span from first to last failure, not the time since queueing. With the
    // default bounds, five failures spread over 31 days drop a receipt, while one whose failures
    // span 29 days stays however long ago they were.
    int old = db.execDML(
        L"DELETE FROM CHNL_RECEIPT_OUTBOX WHERE ATTEMPTS >= ? AND FIRST_FAILED_AT > 0 AND "
        L"LAST_FAILED_AT - FIRST_FAILED_AT >= ?",
        {bounds.ageAttempts, bounds.maxAgeMs});
    if (old > 0)
        SKLOG(function, L"%d receipts failed in attempts for more than %d days and were dropped unsent, dbname=%s",
              old, static_cast<int32_t>(bounds.maxAgeMs / (24 * 3600 * 1000LL)), dbPath.c_str());
    // Counted after the deletion above, so receipts dropped for age do not push out others. With
    // 10003 rows left and a bound of 10000, the three lowest IDs go.
    int64_t excess = Scalar(db, L"SELECT count(1) AS N FROM CHNL_RECEIPT_OUTBOX") - bounds.maxWaiting;
    if (excess <= 0) return;
    int dropped = db.execDML(
        L"DELETE FROM CHNL_RECEIPT_OUTBOX WHERE ID IN (SELECT ID FROM CHNL_RECEIPT_OUTBOX ORDER BY ID LIMIT "
        L"?)",
        {excess});
    SKLOG(function, L"more than %d receipts waiting: the oldest %d were dropped unsent, dbname=%s",
          static_cast<int32_t>(bounds.maxWaiting), dropped, dbPath.c_str());
}

// Drops, with a line each, the rows that cannot be sent (damaged by hand or by another program).
void DropDamaged(const wchar_t* function, const std::wstring& dbPath, CppSQLite3DBU& db) {
    // Collected first and deleted after the query has ended, so the table is not changed while it
    // is being read.
    std::vector<std::pair<int64_t, std::wstring>> damaged;
    // The inner SELECT gives the CASE result a name the outer WHERE can test. SQLite can store a
    // value of another type than the column declares, hence the typeof tests; a NULL fails them as
    // well, and an ORIGIN of 2 yields 'ORIGIN'.
    const std::wstring sql = std::wstring(L"SELECT ID, WHY FROM (SELECT ID, ") + kDamage +
                             L" AS WHY FROM CHNL_RECEIPT_OUTBOX) WHERE WHY IS NOT NULL";
    for (CppSQLite3QueryU query = db.execQuery(sql); !query.eof(); query.nextRow())
        damaged.emplace_back(query.getInt64Field(L"ID"), query.getStringField(L"WHY"));
    for (const auto& row : damaged) {
        db.execDML(L"DELETE FROM CHNL_RECEIPT_OUTBOX WHERE ID = ?", {row.first});
        SKLOG(function, L"receipt row %d cannot be sent (its %s is not a valid value) and was dropped, dbname=%s",
              static_cast<int32_t>(row.first), row.second.c_str(), dbPath.c_str());
    }
}

std::set<std::wstring> TableColumns(CppSQLite3DBU& db) {
    std::set<std::wstring> names;
    for (CppSQLite3QueryU query = db.execQuery(L"PRAGMA table_info(CHNL_RECEIPT_OUTBOX)"); !query.eof();
         query.nextRow())
        names.insert(query.getStringField(L"name"));
    return names;
}

// A missing table lacks every column and so is reported here too. Columns the schema does not know
// are ignored.
bool Lacking(const std::set<std::wstring>& have) {
    for (const Schema::Column& column : Schema::ReceiptOutboxColumns())
        if (!have.count(Text::FromUtf8(column.name))) return true;
    return false;
}

// The table as the module's version has it: made where missing, columns an
// older layout lacks added. Raises the wrapper's error (a read-only file among them).
void MendTable(const wchar_t* function, const std::wstring& dbPath, CppSQLite3DBU& db) {
    // Looked at first without a transaction, so a write to a table that is already whole does not
    // take the write lock just for this check.
    if (!Lacking(TableColumns(db))) return;
    CDBTransaction transaction(db, kBeginImmediate, kCommit, kRollback);
    // Another process may have made or completed the table between the first look and the lock.
    const bool made = TableColumns(db).empty();  // again under the write lock
    if (made) db.execDML(Text::FromUtf8(Schema::ReceiptOutboxScript()));
    CReceiptOutbox::CompleteColumns(db);
    transaction.Commit();
    SKLOG(function, L"%s the receipt outbox, dbname=%s", made ? L"made" : L"completed", dbPath.c_str());
}

// Opens a connection of its own on the file waiting at most waitMs for a lock,
// brings it to the module's version and mends the table, then runs body.
template <typename Body>
OutboxWrite Write(const wchar_t* function, const std::wstring& dbPath, int32_t waitMs, Body&& body) {
    if (dbPath.empty() || !FileSys::IsPathFind(dbPath)) {
        SKLOG(function, L"the receipt outbox cannot be written: there is no database, dbname=%s", dbPath.c_str());
        return OutboxWrite::Unwritable;
    }
    try {
        CppSQLite3DBU db;
        db.open(dbPath);
        db.execQuery(L"PRAGMA busy_timeout = " + std::to_wstring(waitMs));
        int32_t version = db.execQuery(L"PRAGMA user_version").getIntField(L"user_version");
        // Version 0, a newer version and a read-only file skip the upgrade and are turned down by
        // the test below. The version is read again afterwards, so that test judges what the
        // upgrade really left.
        if (version >= Schema::kBaseVersion && version < Schema::CurrentVersion() && !db.isReadOnly()) {
            if (!UpgradeSchema(dbPath, db)) return OutboxWrite::Busy;  // tried again when the lock is free
            version = db.execQuery(L"PRAGMA user_version").getIntField(L"user_version");
        }
        if (version != Schema::CurrentVersion() || db.isReadOnly()) {
            SKLOG(function,
                  L"the receipt outbox cannot be written: the database is %s (schema version %d, this module "
                  L"writes %d), dbname=%s",
                  db.isReadOnly() ? L"read-only" : L"not of this module's version", version,
                  Schema::CurrentVersion(), dbPath.c_str());
            return OutboxWrite::Unwritable;
        }
        // Comes before the body, whose statements name columns that an older layout may lack.
        MendTable(function, dbPath, db);
        body(db);
        return OutboxWrite::Done;
    } catch (const CppSQLite3Exception& error) {
        // The low byte of an extended SQLite code is its primary code: SQLITE_BUSY_SNAPSHOT is
        // 517, and 517 & 255 is 5, SQLITE_BUSY. Busy is returned without a log line, since the
        // caller may simply try again.
        int primary = error.errorCode() & 0xFF;
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return OutboxWrite::Busy;
        CDBHelper::LogError(function, error);
        SKLOG(function, L"the receipt outbox cannot be written, dbname=%s", dbPath.c_str());
        return OutboxWrite::Unwritable;
    }
}

// Runs body in a write transaction on the session's kept connection.
template <typename Body>
bool Change(const wchar_t* function, const UserSession& session, Body&& body) {
    // True only once the commit has gone through. What the body wrote to its captured variables is
    // not undone on failure, so the caller must reset it, as Claim does.
    CppSQLite3DBU db;
    if (!Store::Open(function, session, db)) return false;
    return Store::Guarded(function, [&] {
        CDBTransaction transaction(db, kBeginImmediate, kCommit, kRollback);
        body(db);
        transaction.Commit();
        return true;
    });
}

// Joins the ids as "7,9,12" for an IN clause, whose length varies. They are integers, so the text
// needs no quoting. Callers return early on an empty list.
std::wstring IdList(const std::vector<int64_t>& ids) {
    std::wstring list;
    for (int64_t id : ids) list += (list.empty() ? L"" : L",") + std::to_wstring(id);
    return list;
}

}  // namespace

std::wstring OutboxTokenMark(const std::wstring& token) {
    // FNV-1a of the UTF-8 bytes: enough to tell tokens apart, and not the token.
    uint64_t hash = 1469598103934665603ULL;
    // The mark is stored in REFUSED_TOKEN and compared by later sessions. Changing the prefix or
    // the hash would make stored marks match no token, and refused receipts would be offered again
    // with the token that failed.
    for (unsigned char byte : Text::ToUtf8(L"receipt token|" + token)) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    wchar_t text[17];
    // Filled from the last digit backwards, four bits at a time: a hash ending in 2f writes "f" at
    // 15, then "2" at 14. Leading zeros are kept, so a mark has 16 digits whatever the hash.
    for (int i = 15; i >= 0; --i, hash >>= 4) text[i] = L"0123456789abcdef"[hash & 15];
    text[16] = 0;
    return text;
}

OutboxWrite CReceiptOutbox::Add(const std::wstring& dbPath, const OutboxReceipt& r, int64_t nowMs,
                                const OutboxBounds& bounds, int32_t waitMs) {
    const wchar_t* fn = L"CReceiptOutbox::Add";
    return Write(fn, dbPath, waitMs, [&](CppSQLite3DBU& db) {
        CDBTransaction transaction(db, kBeginImmediate, kCommit, kRollback);
        // Only what identifies the receipt is taken from r; its id, times and counters are
        // ignored. NEXT_AT equals QUEUED_AT, which makes it due at once, and the columns not named
        // get the table's defaults.
        db.execDML(
            L"INSERT INTO CHNL_RECEIPT_OUTBOX (ACTIVITY_ID, RECEIVER_ID, FILE_ID, RECEIPT_TYPE, ORIGIN, "
            L"QUEUED_AT, NEXT_AT, ATTEMPTS) VALUES (?, ?, ?, ?, ?, ?, ?, 0)",
            {r.activityId, r.receiverId, r.fileId, r.receiptType, r.origin, nowMs, nowMs});
        // In the same transaction as the insert, so the new row is counted and no other connection
        // sees the table over its bound.
        Trim(fn, dbPath, db, bounds);
        transaction.Commit();
    });
}

void CReceiptOutbox::CompleteColumns(CppSQLite3DBU& db) {
    std::set<std::wstring> have = TableColumns(db);
    // ALTER TABLE would fail without a table; making one is left to MendTable.
    if (have.empty()) return;
    for (const Schema::Column& column : Schema::ReceiptOutboxColumns()) {
        if (have.count(Text::FromUtf8(column.name))) continue;
        // Each definition has to be one SQLite accepts in ADD COLUMN on a table with rows; NOT
        // NULL, for instance, needs a default that is not NULL. Opens no transaction of its own,
        // so a caller wanting all columns or none must hold one, as MendTable does.
        db.execDML(Text::FromUtf8(std::string("ALTER TABLE CHNL_RECEIPT_OUTBOX ADD COLUMN ") + column.name + " " +
                                  column.definition));
    }
}

OutboxWrite CReceiptOutbox::Mend(const std::wstring& dbPath, int32_t waitMs) {
    // The body is empty because Write has upgraded and mended by the time it runs it.
    return Write(L"CReceiptOutbox::Mend", dbPath, waitMs, [](CppSQLite3DBU&) {});
}

bool CReceiptOutbox::Prune(const UserSession& session, const OutboxBounds& bounds) {
    const wchar_t* fn = L"CReceiptOutbox::Prune";
    return Change(fn, session, [&](CppSQLite3DBU& db) {
        // Damaged rows go first so they do not count against the bound: of 10002 rows with two
        // damaged, Trim finds no excess and no good receipt is lost.
        DropDamaged(fn, session.dbPath, db);
        Trim(fn, session.dbPath, db, bounds);
    });
}

bool CReceiptOutbox::Claim(const UserSession& session, const OutboxClaimant& claimant, int64_t nowMs,
                           int32_t limit, std::vector<OutboxReceipt>& claimed) {
    claimed.clear();
    const std::wstring sql = std::wstring(L"SELECT ") + kColumns + L" FROM CHNL_RECEIPT_OUTBOX WHERE NEXT_AT <= ? AND " +
                             kOpenToClaimant + L" ORDER BY ID LIMIT ?";
    // The values must follow the SQL from left to right: NEXT_AT, the four of kOpenToClaimant,
    // then LIMIT.
    SqlArgs args = OpenArgs(claimant, nowMs);
    args.insert(args.begin(), SqlArg(nowMs));
    args.push_back(limit);
    bool done = Change(L"CReceiptOutbox::Claim", session, [&](CppSQLite3DBU& db) {
        // Reading and marking share one immediate transaction, so no second claimant can pick the
        // same rows in between. Rows the claimant already holds pass the condition too, so a
        // second call returns them again while they are due.
        for (CppSQLite3QueryU query = db.execQuery(sql, args); !query.eof(); query.nextRow())
            claimed.push_back(ReadRow(query));
        for (const OutboxReceipt& r : claimed)
            db.execDML(L"UPDATE CHNL_RECEIPT_OUTBOX SET CLAIMED_BY = ?, CLAIM_UNTIL = ? WHERE ID = ?",
                       {claimant.id, nowMs + claimant.leaseMs, r.id});
    });
    // The rows were gathered before the commit; without it they are not claimed and must not be
    // sent.
    if (!done) claimed.clear();
    return done;
}

bool CReceiptOutbox::Renew(const UserSession& session, const OutboxClaimant& claimant,
                           const std::vector<int64_t>& ids, int64_t nowMs) {
    if (ids.empty()) return true;
    return Change(L"CReceiptOutbox::Renew", session, [&](CppSQLite3DBU& db) {
        // The CLAIMED_BY test leaves alone a row that another process took after the lease ran
        // out. The result is true even then: it says the update ran, not that each claim still
        // holds.
        db.execDML(L"UPDATE CHNL_RECEIPT_OUTBOX SET CLAIM_UNTIL = ? WHERE CLAIMED_BY = ? AND ID IN (" +
                       IdList(ids) + L")",
                   {nowMs + claimant.leaseMs, claimant.id});
    });
}

bool CReceiptOutbox::Unclaim(const UserSession& session, const OutboxClaimant& claimant,
                             const std::vector<int64_t>& ids) {
    if (ids.empty()) return true;
    return Change(L"CReceiptOutbox::Unclaim", session, [&](CppSQLite3DBU& db) {
        // NEXT_AT and ATTEMPTS stay as they are, so the receipt can be claimed again at once and
        // the unused claim does not count as a failure.
        db.execDML(L"UPDATE CHNL_RECEIPT_OUTBOX SET CLAIMED_BY = '', CLAIM_UNTIL = 0 WHERE CLAIMED_BY = ? AND ID "
                   L"IN (" + IdList(ids) + L")",
                   {claimant.id});
    });
}

bool CReceiptOutbox::NextAt(const UserSession& session, const OutboxClaimant& claimant, int64_t& atMs) {
    atMs = -1;
    CppSQLite3DBU db;
    if (!Store::Open(L"CReceiptOutbox::NextAt", session, db)) return false;
    // Not before another process's claim expires: it may still settle those.
    const std::wstring sql =
        std::wstring(L"SELECT min(CASE WHEN CLAIMED_BY <> ? AND CLAIM_UNTIL > NEXT_AT THEN CLAIM_UNTIL ELSE "
                     L"NEXT_AT END) AS N FROM CHNL_RECEIPT_OUTBOX WHERE ") +
        kOpenToClaimant;
    // With the largest time as "now", every claim counts as expired and rows held by others stay
    // in the query; the CASE then gives their expiry. A row due at 1000 and claimed elsewhere
    // until 5000 yields 5000, one the claimant holds itself yields 1000. The test for refused
    // tokens still applies.
    SqlArgs args = OpenArgs(claimant, INT64_MAX);
    // The claimant's id goes first because the placeholder in the CASE stands before those of the
    // WHERE clause.
    args.insert(args.begin(), SqlArg(claimant.id));
    return Store::Guarded(L"CReceiptOutbox::NextAt", [&] {
        CppSQLite3QueryU query = db.execQuery(sql, args);
        // min over no rows still returns one row, holding NULL, which the default turns into -1.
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

bool CReceiptOutbox::Remove(const UserSession& session, const std::vector<int64_t>& ids) {
    if (ids.empty()) return true;
    return Change(L"CReceiptOutbox::Remove", session, [&](CppSQLite3DBU& db) {
        // Goes by ID alone, whoever holds the claim; an ID already gone deletes nothing and is no
        // error.
        for (int64_t id : ids) db.execDML(L"DELETE FROM CHNL_RECEIPT_OUTBOX WHERE ID = ?", {id});
    });
}

bool CReceiptOutbox::Postpone(const UserSession& session, const OutboxReceipt& r, int64_t nowMs, int64_t nextAtMs,
                              bool rejected, const std::wstring& error) {
    return Change(L"CReceiptOutbox::Postpone", session, [&](CppSQLite3DBU& db) {
        // FIRST_FAILED_AT is set by the first failure and then kept, while LAST_FAILED_AT moves
        // on. Failures at 1000 and 5000 leave a span of 4000, which Trim compares with the age.
        // nowMs is bound twice, once for each of the two columns.
        db.execDML(
            L"UPDATE CHNL_RECEIPT_OUTBOX SET ATTEMPTS = ATTEMPTS + 1, REJECTIONS = REJECTIONS + ?, NEXT_AT = ?, "
            L"LAST_ERROR = ?, FIRST_FAILED_AT = CASE WHEN FIRST_FAILED_AT > 0 THEN FIRST_FAILED_AT ELSE ? END, "
            L"LAST_FAILED_AT = ?, CLAIMED_BY = '', CLAIM_UNTIL = 0 WHERE ID = ?",
            {rejected ? 1 : 0, nextAtMs, error, nowMs, nowMs, r.id});
    });
}

bool CReceiptOutbox::HoldDue(const UserSession& session, const OutboxClaimant& claimant, int64_t nowMs,
                             int64_t nextAtMs) {
    return Change(L"CReceiptOutbox::HoldDue", session, [&](CppSQLite3DBU& db) {
        // Counts no attempt and no failure, so receipts that were never tried do not age. A row
        // already postponed beyond nowMs is not due and keeps its own time.
        db.execDML(
            L"UPDATE CHNL_RECEIPT_OUTBOX SET NEXT_AT = ?, CLAIMED_BY = '', CLAIM_UNTIL = 0 WHERE NEXT_AT <= ? AND "
            L"(CLAIM_UNTIL <= ? OR CLAIMED_BY = ?)",
            {nextAtMs, nowMs, nowMs, claimant.id});
    });
}

bool CReceiptOutbox::HoldForToken(const UserSession& session, const OutboxReceipt& r, int64_t nowMs,
                                  const std::wstring& tokenMark, const std::wstring& error) {
    return Change(L"CReceiptOutbox::HoldForToken", session, [&](CppSQLite3DBU& db) {
        // NEXT_AT is left alone, so a claimant with another mark can take the receipt as soon as
        // it is due. tokenMark must be the one kOpenToClaimant compares for this row's origin, or
        // the same token would be tried again. The failure counts as an attempt, so such a receipt
        // can reach Trim's age bound.
        db.execDML(
            L"UPDATE CHNL_RECEIPT_OUTBOX SET ATTEMPTS = ATTEMPTS + 1, REFUSED_TOKEN = ?, LAST_ERROR = ?, "
            L"FIRST_FAILED_AT = CASE WHEN FIRST_FAILED_AT > 0 THEN FIRST_FAILED_AT ELSE ? END, "
            L"LAST_FAILED_AT = ?, CLAIMED_BY = '', CLAIM_UNTIL = 0 WHERE ID = ?",
            {tokenMark, error, nowMs, nowMs, r.id});
    });
}

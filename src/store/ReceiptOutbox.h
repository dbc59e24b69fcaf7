// The receipt outbox of a user's database: receipts the host asked for wait
// here until the server took them. A receipt is written before anything is
// sent and removed only once its fate is settled, so neither a failing server
// nor the end of the process loses it. Before a process sends receipts it
// claims them in one write (until an expiry, after which another process may
// take them), so two processes of one user never send the same receipt; a
// process that dies between the server's taking a receipt and its removal
// leaves it claimed, and after the expiry it is sent again (at least once).
//
// Every operation works on the session's database through the thread's kept
// connection, except Add and Mend, which open a connection of their own that
// waits no longer than they are told. None throws; a failure is false (or not
// Done) and a log line. Times are milliseconds since the epoch (UTC), so they
// mean the same in every process that opens the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sqlite/CppSQLite3DBU.h"
#include "shared/UserSession.h"

struct OutboxReceipt {
    int64_t id = 0;
    int32_t activityId = 0;
    std::wstring receiverId;  // settled when the receipt was queued
    std::wstring fileId;
    int32_t receiptType = 0;
    int32_t origin = 0;
    int64_t queuedAtMs = 0;
    int64_t nextAtMs = 0;  // no attempt before this
    int32_t attempts = 0;
    int32_t rejections = 0;  // replies whose head refused it
};

// How much may wait: the oldest receipts beyond the count are dropped with a
// line, and so is a receipt whose failed attempts span more than the age (and
// number at least ageAttempts), so a clock that jumps drops nothing by itself.
struct OutboxBounds {
    int64_t maxWaiting = 10000;
    int64_t maxAgeMs = 30LL * 24 * 3600 * 1000;
    int32_t ageAttempts = 5;
};

// Who sends now: the claim's owner (one per process) and the marks of the
// tokens its session carries (OutboxTokenMark), of origins 0 and 4 and of the others.
struct OutboxClaimant {
    std::wstring id;
    std::wstring tokenMark;
    std::wstring requestTokenMark;
    int64_t leaseMs = 10 * 60 * 1000;  // how long a claim holds
};

// How a write that must not wait ended.
enum class OutboxWrite { Done, Busy, Unwritable };

// A mark of a token that tells whether two are the same without holding it.
std::wstring OutboxTokenMark(const std::wstring& token);

class CReceiptOutbox {
public:
    // Writes the receipt (due at once) and keeps the count within bounds, on a
    // connection of its own waiting at most waitMs for the write lock. Busy:
    // the lock was held (or an upgrade could not run now); Unwritable: no
    // database, one this module does not write (version 0 or newer), a
    // read-only one, or a write that failed otherwise.
    static OutboxWrite Add(const std::wstring& dbPath, const OutboxReceipt& receipt, int64_t nowMs,
                           const OutboxBounds& bounds, int32_t waitMs);
    // Makes the table whole (created, missing columns added) on a database of
    // this module's version; Done when it already was.
    static OutboxWrite Mend(const std::wstring& dbPath, int32_t waitMs);
    // Adds, on the open database, the columns an outbox table of an older
    // layout lacks; nothing when there is no table. Raises the wrapper's error.
    static void CompleteColumns(CppSQLite3DBU& db);
    // Drops what is too old or too many, and at once every row that cannot be sent.
    static bool Prune(const UserSession& session, const OutboxBounds& bounds);
    // Claims up to limit receipts due at nowMs, oldest first: none that
    // another claim holds, none refused with the token the claimant carries.
    static bool Claim(const UserSession& session, const OutboxClaimant& claimant, int64_t nowMs, int32_t limit,
                      std::vector<OutboxReceipt>& claimed);
    // Holds the claimant's claims on these for another lease from nowMs.
    static bool Renew(const UserSession& session, const OutboxClaimant& claimant,
                      const std::vector<int64_t>& ids, int64_t nowMs);
    // Gives back, unsent, what the claimant still holds of these.
    static bool Unclaim(const UserSession& session, const OutboxClaimant& claimant,
                        const std::vector<int64_t>& ids);
    // When the claimant may next find one due; -1 when none waits for it.
    static bool NextAt(const UserSession& session, const OutboxClaimant& claimant, int64_t& atMs);
    static bool Count(const UserSession& session, int64_t& count);
    // The receipts' fate is settled (taken, or refused for good); one write.
    static bool Remove(const UserSession& session, const std::vector<int64_t>& ids);
    // The attempt failed for now: the receipt records it (a rejection also
    // among its rejections), gives up its claim and waits until nextAtMs.
    static bool Postpone(const UserSession& session, const OutboxReceipt& receipt, int64_t nowMs,
                         int64_t nextAtMs, bool rejected, const std::wstring& error);
    // Every receipt due at nowMs that no other process holds waits until
    // nextAtMs too, so a server that is down gets one attempt per wait instead
    // of one per receipt.
    static bool HoldDue(const UserSession& session, const OutboxClaimant& claimant, int64_t nowMs,
                        int64_t nextAtMs);
    // The server refused the token: the receipt waits for a session with another one.
    static bool HoldForToken(const UserSession& session, const OutboxReceipt& receipt, int64_t nowMs,
                             const std::wstring& tokenMark, const std::wstring& error);
};

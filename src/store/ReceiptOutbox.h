// The receipt outbox of a user's database: receipts the host asked for wait
// here until the server took them. A receipt is written before anything is
// sent and removed only once its fate is settled, so neither a failing server
// nor the end of the process loses it; a process that dies between sending
// and removing sends it again (delivery is at least once).
//
// Every operation works on the session's database through the thread's kept
// connection, never throws, and reports a failure by false and a log line.
// Times are milliseconds since the epoch (UTC), so they mean the same in
// every process that opens the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
};

// How much may wait: the oldest receipts beyond the count, and every receipt
// older than the age, are dropped with a line.
struct OutboxBounds {
    int64_t maxWaiting = 10000;
    int64_t maxAgeMs = 30LL * 24 * 3600 * 1000;
};

class CReceiptOutbox {
public:
    // Writes the receipt (due at once), then keeps the count within bounds.
    static bool Add(const UserSession& session, const OutboxReceipt& receipt, int64_t nowMs,
                    const OutboxBounds& bounds);
    // Drops what is too old or too many.
    static bool Prune(const UserSession& session, int64_t nowMs, const OutboxBounds& bounds);
    // Up to limit receipts due at nowMs, oldest first.
    static bool Due(const UserSession& session, int64_t nowMs, int32_t limit,
                    std::vector<OutboxReceipt>& due);
    // The earliest next attempt of any waiting receipt; -1 when none waits.
    static bool NextAt(const UserSession& session, int64_t& atMs);
    static bool Count(const UserSession& session, int64_t& count);
    // The receipts' fate is settled (taken, or refused for good); one write.
    static bool Remove(const UserSession& session, const std::vector<int64_t>& ids);
    // The attempt failed for now: the receipt records it and waits until
    // nextAtMs, and so does every other receipt due by horizonMs, so a server
    // that is down gets one attempt per wait instead of one per receipt.
    static bool Postpone(const UserSession& session, const OutboxReceipt& receipt, int64_t horizonMs,
                         int64_t nextAtMs, const std::wstring& error);
};

// Receipts the host asks for, sent from the outbox of each user's database
// (store/ReceiptOutbox.h). Post writes the receipt there on the host's thread
// (a short write, never a wait for the network) and returns; one worker
// thread sends what is due, user after user, each with the latest session of
// its user, so a receipt goes out with its own user's token whoever is
// current. A receipt is removed once the server took it or refused it for
// good; otherwise it waits for a growing delay (RetryDelayMs) and is tried
// again, also by the next process of the same user: Resume, called at
// SetUserInfo and at each cycle, looks at a user's outbox again.
//
// Stop (module release) ends the worker at once, aborting a send in progress
// through the sessions' stop flag, and leaves every waiting receipt in its
// outbox. Any thread may call Post and Resume; no call throws.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "shared/UserSession.h"
#include "store/ReceiptOutbox.h"

struct ReceiptJob {
    int32_t activityId = 0;
    std::wstring taxpayerNo;
    std::wstring fileId;
    int32_t receiptType = 0;
    int32_t origin = 0;
};

// The wait after a failed attempt: firstRetryMs after the first failure,
// doubling up to maxRetryMs. Larkspur.ini [Receipt] FirstRetryMs, MaxRetryMs.
struct ReceiptTiming {
    int64_t firstRetryMs = 30000;
    int64_t maxRetryMs = 3600000;
};

class CReceiptSender {
public:
    explicit CReceiptSender(OutboxBounds bounds = OutboxBounds()) : m_bounds(bounds) {}
    ~CReceiptSender();
    CReceiptSender(const CReceiptSender&) = delete;
    CReceiptSender& operator=(const CReceiptSender&) = delete;

    // The receiver is settled now: an empty taxpayer number, or the session's
    // product family code, becomes the session user's taxpayer number.
    void Post(const UserSession& session, ReceiptJob job);
    // Sends what waits in the session's database now, whatever its delay,
    // with this session's token.
    void Resume(const UserSession& session);
    void Stop();

    // The wait before the next attempt after failures failed ones: the
    // doubling delay, drawn between its half and its whole, and never less
    // than the server's Retry-After (up to a day).
    static int64_t RetryDelayMs(const ReceiptTiming& timing, int32_t failures, int64_t retryAfterSeconds,
                                std::mt19937& random);
    // The timing of the module folder's Larkspur.ini, its defaults when absent.
    static ReceiptTiming ConfiguredTiming();

private:
    struct User {
        UserSession session;
        int64_t dueAtMs = 0;      // -1: nothing waits
        bool everything = false;  // the next pass takes every waiting receipt as due
        uint64_t generation = 0;
    };

    void Wake(const UserSession& session, bool everything);
    void Work();
    // Sends the user's due receipts; false when the outbox could not be read or written.
    // Due means due by horizonMs.
    bool SendDue(const UserSession& session, int64_t horizonMs, int64_t& nextAtMs);
    // One receipt; its id joins settled when it is taken or refused. False
    // when the user's batch should end here.
    bool SendOne(const UserSession& session, const OutboxReceipt& receipt, int64_t horizonMs,
                 std::vector<int64_t>& settled);
    bool Stopping();

    const OutboxBounds m_bounds;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::wstring, User> m_users;  // by database path
    std::thread m_worker;
    bool m_stopping = false;
    std::mt19937 m_random{std::random_device{}()};  // the worker's
};

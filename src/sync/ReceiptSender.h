// Receipts the host asks for, sent from the outbox of each user's database
// (store/ReceiptOutbox.h). Post tries to write the receipt there on the host's
// thread, waiting at most a few tens of milliseconds for the database's lock,
// and returns; a receipt it could not write goes to the worker thread, which
// writes it when it can. One worker sends what is due, user after user, each
// with the latest session of its user, so a receipt goes out with its own
// user's token whoever is current, and claims what it sends, so another
// process of the same user never sends it too. A receipt is removed once the
// server took it or refused it for good; otherwise it waits for a growing
// delay (RetryDelayMs, never shorter than the server's Retry-After) and is
// tried again, also by the next process of the same user: Resume, called at
// SetUserInfo and at each cycle, sends what is due in a user's outbox.
//
// A receipt whose outbox cannot be written at all (no database, a read-only
// or full one, one of another schema version) is sent from memory instead and
// retried there until Release, with a line saying it is not durable.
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
#include "web/WebService.h"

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
    explicit CReceiptSender(OutboxBounds bounds = OutboxBounds());
    ~CReceiptSender();
    CReceiptSender(const CReceiptSender&) = delete;
    CReceiptSender& operator=(const CReceiptSender&) = delete;

    // The receiver is settled now: an empty taxpayer number, or the session's
    // product family code, becomes the session user's taxpayer number.
    void Post(const UserSession& session, ReceiptJob job);
    // Sends what is due in the session's database, with this session's token.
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
    // A receipt outside the outbox: still to be written there, or (when it
    // cannot be) sent from memory.
    struct Loose {
        OutboxReceipt receipt;
        bool writing = true;
        int64_t postedAtMs = 0;
        std::wstring refusedToken;  // the mark of the token a 401/403 refused
    };
    struct User {
        UserSession session;
        int64_t dueAtMs = 0;  // -1: nothing waits
        uint64_t generation = 0;
        std::vector<Loose> loose;
    };
    // What to do with a receipt after a reply.
    struct Verdict {
        enum class Kind { Settled, Postponed, HeldForToken, Stopped } kind = Kind::Stopped;
        int64_t nextAtMs = 0;
        bool holdOthers = false;  // the server takes none now: the others wait too
        bool rejected = false;
        std::wstring error;
    };

    void Wake(const UserSession& session, Loose* loose);
    void Work();
    // One look at a user: writes what waits to be written, sends what is due
    // in the outbox and in memory; the time of the next look (-1: none).
    int64_t Pass(const UserSession& session, std::vector<Loose>& loose);
    void WriteLoose(const UserSession& session, std::vector<Loose>& loose, int64_t& nextAtMs);
    void SendLoose(const UserSession& session, std::vector<Loose>& loose, int64_t& nextAtMs);
    // Sends the user's due receipts; false when the outbox could not be read or written.
    bool SendDue(const UserSession& session, int64_t& nextAtMs);
    // Sends one receipt and judges the reply.
    Verdict SendOne(const UserSession& session, const OutboxReceipt& receipt);
    Verdict Rejected(const OutboxReceipt& receipt, const ReceiptReply& reply);
    // Records what became of an outbox receipt; false when the rest of the batch should wait.
    bool Settle(const UserSession& session, const OutboxReceipt& receipt, const Verdict& verdict,
                std::vector<int64_t>& settled);
    OutboxClaimant Claimant(const UserSession& session) const;
    void WriteLeftAtStop();
    bool Stopping();

    const OutboxBounds m_bounds;
    const std::wstring m_claimant;  // this sender's, unique among processes
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::wstring, User> m_users;  // by database path
    std::thread m_worker;
    bool m_stopping = false;
    std::mt19937 m_random{std::random_device{}()};  // the worker's
};

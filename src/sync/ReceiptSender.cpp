/*
 * Stores and sends receipts for several users, keyed by database path, with one background thread.
 * Post tries a short outbox write on the caller's thread and hands Wake whatever it could not
 * write; Wake marks the user due and starts the worker if there is none. Work picks the user due
 * soonest and runs Pass on copies, with m_mutex released, so callers do not wait for network or
 * database work. Pass writes loose receipts, sends the outbox's, then sends those kept in memory.
 * SendOne turns each reply into a Verdict, which Settle applies to the outbox and SendLoose to
 * memory.
 */
#include "sync/ReceiptSender.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "config/ConfigData.h"
#include "platform/base/Log.h"
#include "platform/os/ComScope.h"
#include "platform/os/FileSystem.h"
#include "platform/sqlite/CppSQLite3Pool.h"
#include "sync/WorkerMark.h"
#include "web/WebService.h"

namespace {

const wchar_t* const kReceipt = L"CReceiptThread::CommonReceipt";
constexpr int32_t kBatch = 50;                      // receipts read from an outbox at a time
constexpr int64_t kLongestRetryAfterMs = 86400000;  // a server's Retry-After is honoured up to a day
constexpr int64_t kLongestSleepMs = 60000;          // the worker looks again at least this often
constexpr int32_t kHostWaitMs = 20;       // the longest the host's thread waits for the database's lock
constexpr int32_t kWorkerWaitMs = 250;    // the worker's, so one locked user does not stall the others
constexpr int32_t kStopWaitMs = 100;      // the last write of what waits, at release
constexpr int64_t kRewriteMs = 250;       // a receipt not written for a lock is tried again this soon
constexpr int64_t kWriteGiveUpMs = 30000;  // and after this long sent from memory
constexpr int32_t kMostRejections = 3;    // attempts of a receipt whose reply's head refuses it

// Wall-clock time, not a steady clock: these values are stored in the outbox and compared again by
// later processes.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void LogDropped(const OutboxReceipt& r, const wchar_t* why) {
    SKLOG(kReceipt, L"回执未发送(%s),活动ID=%d,回执类型=%d,来源=%d", why, r.activityId, r.receiptType, r.origin);
}

// Decides which of the session's two tokens a receipt uses: origins 0 and 4 go with user.token,
// origin 1 with requestToken.
bool TaxBureau(int32_t origin) { return origin == 0 || origin == 4; }

// The origins with a channel server: a receipt of another can never be sent.
bool KnownOrigin(int32_t origin) { return TaxBureau(origin) || origin == 1; }

// Unique among the processes that may share a database: a claim names its owner.
std::wstring NewClaimant() {
    // Two 64-bit halves from the random device; the steady clock is mixed into the low one, so the
    // id does not rest on the device alone.
    std::random_device device;
    uint64_t high = (static_cast<uint64_t>(device()) << 32) ^ device();
    uint64_t low = (static_cast<uint64_t>(device()) << 32) ^
                   static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return std::to_wstring(high) + L"-" + std::to_wstring(low);
}

// Keeps the sooner of two times, where a negative value means none. Starting at -1, candidates
// 500, 300 and -1 leave 500, 300 and 300. Zero counts as a real time, one long past.
void Earliest(int64_t& atMs, int64_t candidate) {
    if (candidate >= 0 && (atMs < 0 || candidate < atMs)) atMs = candidate;
}

// The mark of the token a receipt of the origin goes out with.
std::wstring TokenMarkFor(const UserSession& session, int32_t origin) {
    return OutboxTokenMark(TaxBureau(origin) ? session.user.token : session.requestToken);
}

}  // namespace

CReceiptSender::CReceiptSender(OutboxBounds bounds) : m_bounds(bounds), m_claimant(NewClaimant()) {}

CReceiptSender::~CReceiptSender() { Stop(); }

// With the defaults, a third failure doubles 30000 twice to 120000, and the draw gives 60000 to
// 120000 ms. An eighth would reach 3840000 and is cut to 3600000 before the draw. A Retry-After of
// 300 seconds then raises any shorter result to 300000; a negative retryAfterSeconds means the
// server named none. Retry-After is applied after the draw, since the draw could otherwise shorten
// it.
int64_t CReceiptSender::RetryDelayMs(const ReceiptTiming& timing, int32_t failures, int64_t retryAfterSeconds,
                                     std::mt19937& random) {
    int64_t delay = std::max<int64_t>(timing.firstRetryMs, 1);
    // Stopping once the maximum is reached also bounds the multiplication, so a large failure
    // count cannot overflow it.
    for (int32_t n = 1; n < failures && delay < timing.maxRetryMs; ++n) delay *= 2;
    // If the configured maximum is below the first delay, the first delay serves as the maximum.
    delay = std::min(delay, std::max(timing.maxRetryMs, timing.firstRetryMs));
    // Spread out, so receipts that failed together do not all come back at once.
    delay = delay / 2 + std::uniform_int_distribution<int64_t>(0, delay - delay / 2)(random);
    if (retryAfterSeconds >= 0)
        delay = std::max(delay, std::min(retryAfterSeconds * 1000, kLongestRetryAfterMs));
    return delay;
}

// Each value is replaced on its own: zero or a negative number leaves that default standing while
// the other may still be configured.
ReceiptTiming CReceiptSender::ConfiguredTiming() {
    ReceiptTiming timing;
    int32_t first = 0, most = 0;
    CConfigData::GetInstance()->GetReceiptRetryMs(first, most);
    if (first > 0) timing.firstRetryMs = first;
    if (most > 0) timing.maxRetryMs = most;
    return timing;
}

// Ends in one of three ways: dropped with a log line (module stopping or origin unknown), written
// to the outbox followed by a plain Wake, or handed to Wake as a Loose for the worker to write.
// The session is passed on in both Wake calls, so the worker sends with the token that was current
// for this user at the latest call.
void CReceiptSender::Post(const UserSession& session, ReceiptJob job) {
    // Settled now: the receipt may go out while another user is current.
    if (job.taxpayerNo.empty() || job.taxpayerNo == session.FamilyCode())
        job.taxpayerNo = session.user.taxpayerNo;
    Loose loose;
    OutboxReceipt& receipt = loose.receipt;
    receipt.activityId = job.activityId;
    receipt.receiverId = job.taxpayerNo;
    receipt.fileId = job.fileId;
    receipt.receiptType = job.receiptType;
    receipt.origin = job.origin;
    if (Stopping()) return LogDropped(receipt, L"module released");
    if (!KnownOrigin(job.origin)) return LogDropped(receipt, L"its origin has no channel server");
    loose.postedAtMs = NowMs();
    // Due from the moment it is posted; only a failed attempt moves nextAtMs later.
    receipt.queuedAtMs = receipt.nextAtMs = loose.postedAtMs;
    // A lock held elsewhere (a list being stored) makes the worker write it instead.
    if (!session.dbPath.empty() &&
        CReceiptOutbox::Add(session.dbPath, receipt, loose.postedAtMs, m_bounds, kHostWaitMs) ==
            OutboxWrite::Done)
        return Wake(session, nullptr);
    Wake(session, &loose);
}

// A user already in m_users is woken even without a database file, because receipts may be held
// for it in memory. The file check runs after the lock is released, so it does not hold up the
// worker or other callers.
void CReceiptSender::Resume(const UserSession& session) {
    bool known = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        known = m_users.count(session.dbPath) > 0;
    }
    // A user without a database has nothing waiting, unless in memory.
    if (!known && (session.dbPath.empty() || !FileSys::IsPathFind(session.dbPath))) return;
    Wake(session, nullptr);
}

void CReceiptSender::Wake(const UserSession& session, Loose* loose) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Checked again although Post has checked: Stop sets the flag under this same mutex, and if it
    // ran in between, a worker started here would be joined by nobody and the loose receipt would
    // miss the final write.
    if (m_stopping) {
        if (loose) LogDropped(loose->receipt, L"module released");
        return;
    }
    User& user = m_users[session.dbPath];
    user.session = session;
    // Zero lies before any current time, so the worker takes this user at its next turn, even if
    // the last pass had set a later time or -1.
    user.dueAtMs = 0;
    // Tells a pass already running for this user that its result is out of date; Work compares the
    // number when the pass ends.
    ++user.generation;
    if (loose) user.loose.push_back(std::move(*loose));
    // The thread is created on first need and then kept. If creation fails, the loose receipt
    // stays in the user's list, and the next Wake tries again.
    if (!m_worker.joinable()) {
        try {
            m_worker = std::thread(&CReceiptSender::Work, this);
        } catch (...) {
            // What the outbox holds waits for the next Post or Resume.
            SKLOG(kReceipt, L"%s", L"receipt worker could not be started");
            return;
        }
    }
    m_changed.notify_all();
}

// The flag is set and the thread taken out under the lock, but the join is done outside it,
// because the worker needs m_mutex to finish its turn. The sessions' own stop flags are read in
// this class but not set, so the join lasts as long as a send in progress. The leftover write must
// follow the join: only then has the worker put its loose receipts back. A repeated call finds no
// thread and empty lists.
void CReceiptSender::Stop() {
    std::thread worker;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = true;
        worker.swap(m_worker);
    }
    m_changed.notify_all();
    if (worker.joinable()) worker.join();
    WriteLeftAtStop();
}

void CReceiptSender::WriteLeftAtStop() {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (auto& entry : m_users) {
        for (const Loose& loose : entry.second.loose) {
            // Receipts still marked writing get one last try, each waiting up to kStopWaitMs for
            // the lock. Those already given up on (writing false) are not tried again, only logged
            // as lost.
            if (loose.writing && CReceiptOutbox::Add(entry.first, loose.receipt, loose.postedAtMs, m_bounds,
                                                     kStopWaitMs) == OutboxWrite::Done)
                continue;
            LogDropped(loose.receipt, L"module released before it could be written to the outbox or sent");
        }
        entry.second.loose.clear();
    }
}

bool CReceiptSender::Stopping() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_stopping;
}

// Each turn chooses afresh from m_users, so a wake-up for any reason, spurious ones included, only
// leads to another look. The mutex is held except while waiting and during Pass.
void CReceiptSender::Work() {
    WorkerMark::MarkCurrentThread();
    ThreadLib::CComScope com;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        User* next = nullptr;
        for (auto& entry : m_users) {
            User& user = entry.second;
            // A negative dueAtMs means nothing is timed for the user, who is passed over until a
            // Wake sets it to 0.
            if (user.dueAtMs >= 0 && (!next || user.dueAtMs < next->dueAtMs)) next = &user;
        }
        if (!next) {
            m_changed.wait(lock);
            continue;
        }
        int64_t wait = next->dueAtMs - NowMs();
        if (wait > 0) {
            // Due times are wall-clock times but this wait measures elapsed time; the cap lets a
            // clock that was set forward be noticed within a minute.
            m_changed.wait_for(lock, std::chrono::milliseconds(std::min(wait, kLongestSleepMs)));
            continue;
        }
        // Copies, because a Post or Resume may replace the user's session and add loose receipts
        // while the lock is released.
        const UserSession session = next->session;
        const uint64_t generation = next->generation;
        std::vector<Loose> loose;
        loose.swap(next->loose);
        lock.unlock();
        int64_t nextAt = Pass(session, loose);
        if (session.connections) session.connections->CloseThread();
        lock.lock();
        User& user = m_users[session.dbPath];
        // Posted meanwhile: after those that waited already.
        loose.insert(loose.end(), std::make_move_iterator(user.loose.begin()),
                     std::make_move_iterator(user.loose.end()));
        user.loose.swap(loose);
        // A Post or Resume meanwhile asked for another look.
        if (user.generation == generation) user.dueAtMs = nextAt;
    }
}

// The order matters: a receipt WriteLoose manages to store can go out through SendDue in the same
// pass, and one it gives up on is taken by SendLoose right after. A busy lock while mending sets a
// retry in kRewriteMs; other failures add no time.
int64_t CReceiptSender::Pass(const UserSession& session, std::vector<Loose>& loose) {
    int64_t nextAt = -1;
    WriteLoose(session, loose, nextAt);
    if (!session.dbPath.empty() && FileSys::IsPathFind(session.dbPath)) {
        // An outbox that cannot be read waits for its user's next Post or Resume.
        OutboxWrite mended = CReceiptOutbox::Mend(session.dbPath, kWorkerWaitMs);
        int64_t outboxAt = -1;
        if (mended == OutboxWrite::Done && SendDue(session, outboxAt)) Earliest(nextAt, outboxAt);
        if (mended == OutboxWrite::Busy) Earliest(nextAt, NowMs() + kRewriteMs);
    }
    SendLoose(session, loose, nextAt);
    return nextAt;
}

void CReceiptSender::WriteLoose(const UserSession& session, std::vector<Loose>& loose, int64_t& nextAtMs) {
    for (auto it = loose.begin(); it != loose.end();) {
        if (!it->writing) {
            ++it;
            continue;
        }
        const int64_t now = NowMs();
        OutboxWrite written = CReceiptOutbox::Add(session.dbPath, it->receipt, it->postedAtMs, m_bounds, kWorkerWaitMs);
        if (written == OutboxWrite::Done) {
            it = loose.erase(it);
            continue;
        }
        // Only a busy lock is worth waiting for; any other failure goes to memory at once. For a
        // receipt posted at 1000000, a busy try at 1029000 is repeated from 1029250, while one at
        // 1030000 gives up, as 30000 is no longer below the limit.
        if (written == OutboxWrite::Busy && now - it->postedAtMs < kWriteGiveUpMs) {
            Earliest(nextAtMs, now + kRewriteMs);
        } else {
            it->writing = false;
            SKLOG(kReceipt,
                  L"receipt kept in memory only and sent from there, not durable (its outbox cannot be written): "
                  L"活动ID=%d,回执类型=%d,来源=%d",
                  it->receipt.activityId, it->receipt.receiptType, it->receipt.origin);
        }
        ++it;
    }
}

// Receipts still to be written are skipped, as are those whose token was refused while the session
// still has that token. The latter add no time to nextAtMs, so they wait for a Wake that brings
// another token.
void CReceiptSender::SendLoose(const UserSession& session, std::vector<Loose>& loose, int64_t& nextAtMs) {
    bool holding = false;  // the server takes none now
    int64_t heldUntil = 0;
    for (auto it = loose.begin(); it != loose.end();) {
        OutboxReceipt& r = it->receipt;
        const int64_t now = NowMs();
        if (it->writing || (!it->refusedToken.empty() && it->refusedToken == TokenMarkFor(session, r.origin))) {
            ++it;
            continue;
        }
        // After the server turned one receipt away, the due ones behind it take the same retry
        // time without being tried; those with a later time of their own keep it.
        if (holding && r.nextAtMs <= now) r.nextAtMs = heldUntil;
        if (holding || r.nextAtMs > now || Stopping() || session.Stopping()) {
            Earliest(nextAtMs, r.nextAtMs);
            ++it;
            continue;
        }
        Verdict verdict = SendOne(session, r);
        if (verdict.kind == Verdict::Kind::Settled) {
            it = loose.erase(it);
            continue;
        }
        // The receipt and those after it stay in the list unchanged, and Work returns them to the
        // user.
        if (verdict.kind == Verdict::Kind::Stopped) return;
        // Raised only after SendOne, which counts the current attempt itself as attempts + 1.
        ++r.attempts;
        if (verdict.kind == Verdict::Kind::HeldForToken) {
            it->refusedToken = TokenMarkFor(session, r.origin);
        } else {
            r.rejections += verdict.rejected ? 1 : 0;
            r.nextAtMs = verdict.nextAtMs;
            Earliest(nextAtMs, r.nextAtMs);
            holding = verdict.holdOthers;
            heldUntil = verdict.nextAtMs;
        }
        ++it;
    }
}

OutboxClaimant CReceiptSender::Claimant(const UserSession& session) const {
    OutboxClaimant claimant;
    claimant.id = m_claimant;
    // Origins 0 and 1 stand for the two kinds of token, so the claim carries a mark for each.
    claimant.tokenMark = TokenMarkFor(session, 0);
    claimant.requestTokenMark = TokenMarkFor(session, 1);
    return claimant;
}

// Claims up to kBatch receipts, sends them one by one, removes the settled ones and gives back the
// rest. A full batch suggests more are waiting: 120 due receipts come as 50, 50 and 20, and the
// short batch ends the loop. A false return leaves nextAtMs unset, and Pass then ignores the
// outbox's time.
bool CReceiptSender::SendDue(const UserSession& session, int64_t& nextAtMs) {
    if (!CReceiptOutbox::Prune(session, m_bounds)) return false;
    const OutboxClaimant claimant = Claimant(session);
    std::vector<OutboxReceipt> batch;
    std::vector<int64_t> settled, claimed;
    // Batch after batch while the server takes them. What a batch settled leaves
    // the outbox in one write at its end (a process ending before that write
    // sends those again once its claim expired: at least once).
    for (bool going = true; going;) {
        int64_t claimedAt = NowMs();
        if (!CReceiptOutbox::Claim(session, claimant, claimedAt, kBatch, batch)) return false;
        going = batch.size() == static_cast<size_t>(kBatch);
        claimed.clear();
        // Same order as batch, so index i also marks where the receipts not yet handled begin when
        // the claim is renewed.
        for (const OutboxReceipt& r : batch) claimed.push_back(r.id);
        for (size_t i = 0; i < batch.size(); ++i) {
            if (Stopping() || session.Stopping()) {
                going = false;
                break;
            }
            // Held on before the claim could run out, so no other process takes the rest meanwhile.
            if (NowMs() - claimedAt > claimant.leaseMs / 2) {
                claimedAt = NowMs();
                CReceiptOutbox::Renew(session, claimant, std::vector<int64_t>(claimed.begin() + i, claimed.end()),
                                      claimedAt);
            }
            if (!Settle(session, batch[i], SendOne(session, batch[i]), settled)) {
                going = false;
                break;
            }
        }
        // Removal comes before Unclaim, so a receipt already sent is not released for another
        // process to claim. If removal fails, the claims are left to run out.
        if (!CReceiptOutbox::Remove(session, settled)) return false;
        settled.clear();
        CReceiptOutbox::Unclaim(session, claimant, claimed);
    }
    return CReceiptOutbox::NextAt(session, claimant, nextAtMs);
}

// Returning true lets the batch go on. A refused token or a single rejected receipt says nothing
// about the others; a server taking none does, so the remaining due receipts are moved to the same
// time and the batch ends. Stopped records nothing, and the receipt is given back with the rest of
// the claim.
bool CReceiptSender::Settle(const UserSession& session, const OutboxReceipt& r, const Verdict& verdict,
                            std::vector<int64_t>& settled) {
    const int64_t now = NowMs();
    switch (verdict.kind) {
        case Verdict::Kind::Settled:
            settled.push_back(r.id);
            return true;
        case Verdict::Kind::HeldForToken:
            CReceiptOutbox::HoldForToken(session, r, now, TokenMarkFor(session, r.origin), verdict.error);
            return true;
        case Verdict::Kind::Postponed:
            CReceiptOutbox::Postpone(session, r, now, verdict.nextAtMs, verdict.rejected, verdict.error);
            if (verdict.holdOthers) CReceiptOutbox::HoldDue(session, Claimant(session), now, verdict.nextAtMs);
            return !verdict.holdOthers;
        case Verdict::Kind::Stopped:
            break;
    }
    return false;
}

// The verdict starts as Stopped, which is what an aborted send returns. Accepted and Refused both
// become Settled, since neither is to be sent again.
CReceiptSender::Verdict CReceiptSender::SendOne(const UserSession& session, const OutboxReceipt& r) {
    SKLOG(kReceipt, L"开始回执,活动ID=%d,回执类型=%d,来源=%d,纳税人识别号=%s", r.activityId, r.receiptType,
          r.origin, r.receiverId.c_str());
    CWebService web;
    ReceiptReply reply =
        web.SendReceipt(session, r.fileId, r.activityId, r.receiverId, r.receiptType, r.origin);
    Verdict verdict;
    verdict.error = reply.reason;
    switch (reply.fate) {
        case ReceiptReply::Fate::Accepted:
            SKLOG(kReceipt, L"%s", L"回执结果：");
            verdict.kind = Verdict::Kind::Settled;
            return verdict;
        case ReceiptReply::Fate::Refused:
            SKLOG(kReceipt, L"receipt refused by the server (%s) and removed: 活动ID=%d,回执类型=%d,来源=%d",
                  reply.reason.c_str(), r.activityId, r.receiptType, r.origin);
            verdict.kind = Verdict::Kind::Settled;
            return verdict;
        case ReceiptReply::Fate::Unauthorized:
            SKLOG(kReceipt,
                  L"receipt kept for another attempt once a session has another token (%s): "
                  L"活动ID=%d,回执类型=%d,来源=%d",
                  reply.reason.c_str(), r.activityId, r.receiptType, r.origin);
            verdict.kind = Verdict::Kind::HeldForToken;
            return verdict;
        case ReceiptReply::Fate::Rejected:
            return Rejected(r, reply);
        case ReceiptReply::Fate::Retry:
            break;
    }
    SKLOG(kReceipt, L"%s", L"向服务端回执失败");
    // Aborted by the release: the receipt waits as it was.
    if (session.Stopping()) return verdict;
    int64_t delay = RetryDelayMs(ConfiguredTiming(), r.attempts + 1, reply.retryAfterSeconds, m_random);
    SKLOG(kReceipt,
          L"receipt kept for another attempt in %d s (attempt %d: %s): 活动ID=%d,回执类型=%d,来源=%d",
          static_cast<int32_t>(delay / 1000), r.attempts + 1, reply.reason.c_str(), r.activityId,
          r.receiptType, r.origin);
    verdict.kind = Verdict::Kind::Postponed;
    verdict.nextAtMs = NowMs() + delay;
    verdict.holdOthers = true;  // the server is not taking receipts now
    return verdict;
}

// The server read the receipt and refused it: a few more attempts, then it goes.
CReceiptSender::Verdict CReceiptSender::Rejected(const OutboxReceipt& r, const ReceiptReply& reply) {
    Verdict verdict;
    verdict.error = reply.reason;
    // Counts this refusal on top of those stored. With a limit of 3, stored counts 0 and 1 give
    // two more waits, 15 to 30 and 30 to 60 seconds by default, and a stored 2 makes the third
    // refusal, which drops the receipt.
    const int32_t rejections = r.rejections + 1;
    if (rejections >= kMostRejections) {
        SKLOG(kReceipt,
              L"receipt refused by the server %d times (code %s: %s) and dropped: 活动ID=%d,回执类型=%d,来源=%d",
              rejections, reply.code.c_str(), reply.message.c_str(), r.activityId, r.receiptType, r.origin);
        verdict.kind = Verdict::Kind::Settled;
        return verdict;
    }
    int64_t delay = RetryDelayMs(ConfiguredTiming(), rejections, reply.retryAfterSeconds, m_random);
    SKLOG(kReceipt,
          L"receipt kept for another attempt in %d s (the server refused it with code %s: %s, %d of %d times): "
          L"活动ID=%d,回执类型=%d,来源=%d",
          static_cast<int32_t>(delay / 1000), reply.code.c_str(), reply.message.c_str(), rejections,
          kMostRejections, r.activityId, r.receiptType, r.origin);
    // holdOthers stays false here: the server is answering, and only this receipt has to wait.
    verdict.kind = Verdict::Kind::Postponed;
    verdict.rejected = true;
    verdict.nextAtMs = NowMs() + delay;
    return verdict;
}

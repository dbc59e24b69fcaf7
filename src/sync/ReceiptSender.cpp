/*
 * Moves receipts from a host call into a user's outbox, and from there to the server on one worker
 * thread. Post stores the row first and only then calls Wake, which marks the user due, starts the
 * worker if needed and signals it. Work picks the user due soonest, runs SendDue without the lock
 * and files the time of the next look. m_mutex guards m_users, m_worker and m_stopping and is not
 * held during outbox or network work. Once Stop has run, m_stopping stays set, so a sender cannot
 * be started again.
 */
#include "sync/ReceiptSender.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "config/ConfigData.h"
#include "platform/base/IniFile.h"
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

// Wall-clock time, because due times are kept in the outbox and may be compared by a later
// process, where a steady clock's value would mean nothing.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void LogDropped(const ReceiptJob& job, const wchar_t* why) {
    SKLOG(kReceipt, L"回执未发送(%s),活动ID=%d,回执类型=%d,来源=%d", why, job.activityId, job.receiptType,
          job.origin);
}

}  // namespace

// Destroying a std::thread that is still joinable ends the process, so the worker is joined before
// the members go. A repeated Stop finds an empty thread and returns.
CReceiptSender::~CReceiptSender() { Stop(); }

int64_t CReceiptSender::RetryDelayMs(const ReceiptTiming& timing, int32_t failures, int64_t retryAfterSeconds,
                                     std::mt19937& random) {
    int64_t delay = std::max<int64_t>(timing.firstRetryMs, 1);
    // With the defaults, one failure leaves 30000 ms and three give 120000. Eight would double to
    // 3840000, which the next line cuts to 3600000. If firstRetryMs is the larger setting, it wins
    // over maxRetryMs and the delay does not grow.
    for (int32_t n = 1; n < failures && delay < timing.maxRetryMs; ++n) delay *= 2;
    delay = std::min(delay, std::max(timing.maxRetryMs, timing.firstRetryMs));
    // Spread out, so receipts that failed together do not all come back at once.
    delay = delay / 2 + std::uniform_int_distribution<int64_t>(0, delay - delay / 2)(random);
    // Applied after the spreading, so it is a floor: when the server asks for 120 s and 20000 ms
    // was drawn, the result is 120000. A negative value leaves the drawn delay alone.
    if (retryAfterSeconds >= 0)
        delay = std::max(delay, std::min(retryAfterSeconds * 1000, kLongestRetryAfterMs));
    return delay;
}

ReceiptTiming CReceiptSender::ConfiguredTiming() {
    ReceiptTiming timing;
    std::wstring path = CConfigData::GetInstance()->GetChannelFilePath(L"Larkspur.ini");
    if (!FileSys::IsPathFind(path)) return timing;
    CIniFile ini;
    ini.SetFilePath(path);
    int32_t first = ini.GetValue(L"Receipt", L"FirstRetryMs", static_cast<int32_t>(timing.firstRetryMs));
    int32_t most = ini.GetValue(L"Receipt", L"MaxRetryMs", static_cast<int32_t>(timing.maxRetryMs));
    if (first > 0) timing.firstRetryMs = first;
    if (most > 0) timing.maxRetryMs = most;
    return timing;
}

void CReceiptSender::Post(const UserSession& session, ReceiptJob job) {
    // Settled now: the receipt may go out while another user is current.
    if (job.taxpayerNo.empty() || job.taxpayerNo == session.FamilyCode())
        job.taxpayerNo = session.user.taxpayerNo;
    if (Stopping()) {
        LogDropped(job, L"module released");
        return;
    }
    OutboxReceipt receipt;
    receipt.activityId = job.activityId;
    receipt.receiverId = job.taxpayerNo;
    receipt.fileId = job.fileId;
    receipt.receiptType = job.receiptType;
    receipt.origin = job.origin;
    if (!CReceiptOutbox::Add(session, receipt, NowMs(), m_bounds)) {
        LogDropped(job, L"it could not be written to the outbox");
        return;
    }
    Wake(session, false);
}

void CReceiptSender::Resume(const UserSession& session) {
    if (session.dbPath.empty() || !FileSys::IsPathFind(session.dbPath)) return;
    Wake(session, true);
}

void CReceiptSender::Wake(const UserSession& session, bool everything) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_stopping) return;
    // One entry per database, so a newer session replaces the older one and the next pass uses its
    // token. A dueAtMs of 0 lies in the past and goes ahead of a scheduled retry.
    User& user = m_users[session.dbPath];
    user.session = session;
    user.dueAtMs = 0;
    // Or-ed, so a Post that follows a Resume before the worker has looked does not narrow the pass
    // back to receipts already due.
    user.everything = user.everything || everything;
    ++user.generation;
    if (!m_worker.joinable()) {
        try {
            m_worker = std::thread(&CReceiptSender::Work, this);
        } catch (...) {
            // The receipt waits in the outbox for the next Post or Resume.
            SKLOG(kReceipt, L"%s", L"receipt worker could not be started");
            return;
        }
    }
    m_changed.notify_all();
}

void CReceiptSender::Stop() {
    std::thread worker;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = true;
        // Taken out under the lock but joined outside it, because Work needs m_mutex to see
        // m_stopping and leave.
        worker.swap(m_worker);
    }
    m_changed.notify_all();
    if (worker.joinable()) worker.join();
}

bool CReceiptSender::Stopping() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_stopping;
}

void CReceiptSender::Work() {
    WorkerMark::MarkCurrentThread();
    ThreadLib::CComScope com;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        User* next = nullptr;
        for (auto& entry : m_users) {
            User& user = entry.second;
            if (user.dueAtMs >= 0 && (!next || user.dueAtMs < next->dueAtMs)) next = &user;
        }
        if (!next) {
            m_changed.wait(lock);
            continue;
        }
        int64_t wait = next->dueAtMs - NowMs();
        if (wait > 0) {
            // A retry due in 3600000 ms is waited for in slices of 60000, each measured afresh, so
            // a change of the system clock is noticed within a minute.
            m_changed.wait_for(lock, std::chrono::milliseconds(std::min(wait, kLongestSleepMs)));
            continue;
        }
        const UserSession session = next->session;
        // The pass runs unlocked, so Wake may change the entry meanwhile. A generation that has
        // moved on leaves Wake's dueAtMs of 0 standing; storing nextAt over it would put the new
        // request off.
        const uint64_t generation = next->generation;
        const int64_t horizon = next->everything ? INT64_MAX : NowMs();
        next->everything = false;
        lock.unlock();
        int64_t nextAt = -1;
        // An outbox that cannot be read waits for its user's next Post or Resume.
        if (!SendDue(session, horizon, nextAt)) nextAt = -1;
        if (session.connections) session.connections->CloseThread();
        lock.lock();
        auto it = m_users.find(session.dbPath);
        // A Post or Resume meanwhile asked for another look.
        if (it != m_users.end() && it->second.generation == generation) it->second.dueAtMs = nextAt;
    }
}

bool CReceiptSender::SendDue(const UserSession& session, int64_t horizonMs, int64_t& nextAtMs) {
    if (!CReceiptOutbox::Prune(session, NowMs(), m_bounds)) return false;
    std::vector<OutboxReceipt> due;
    std::vector<int64_t> settled;
    // Batch after batch while the server takes them. What a batch settled leaves
    // the outbox in one write at its end (a process ending before that write
    // sends those again: at least once).
    for (bool going = true; going;) {
        if (!CReceiptOutbox::Due(session, horizonMs, kBatch, due)) return false;
        // A full batch may have more behind it: 120 due receipts come as 50, 50 and 20, and the
        // short batch ends the loop.
        going = due.size() == static_cast<size_t>(kBatch);
        for (const OutboxReceipt& receipt : due) {
            if (Stopping() || session.Stopping() || !SendOne(session, receipt, horizonMs, settled)) {
                going = false;
                break;
            }
        }
        // Reached after a break too, so receipts settled before a failure still leave the outbox.
        // It has to come before the next Due, which would otherwise read the same rows again.
        if (!CReceiptOutbox::Remove(session, settled)) return false;
        settled.clear();
    }
    return CReceiptOutbox::NextAt(session, nextAtMs);
}

bool CReceiptSender::SendOne(const UserSession& session, const OutboxReceipt& r, int64_t horizonMs,
                             std::vector<int64_t>& settled) {
    SKLOG(kReceipt, L"开始回执,活动ID=%d,回执类型=%d,来源=%d,纳税人识别号=%s", r.activityId, r.receiptType,
          r.origin, r.receiverId.c_str());
    CWebService web;
    ReceiptReply reply =
        web.SendReceipt(session, r.fileId, r.activityId, r.receiverId, r.receiptType, r.origin);
    switch (reply.fate) {
        case ReceiptReply::Fate::Accepted:
            SKLOG(kReceipt, L"%s", L"回执结果：");
            settled.push_back(r.id);
            return true;
        case ReceiptReply::Fate::Refused:
            SKLOG(kReceipt, L"receipt refused by the server (%s) and removed: 活动ID=%d,回执类型=%d,来源=%d",
                  reply.reason.c_str(), r.activityId, r.receiptType, r.origin);
            settled.push_back(r.id);
            return true;
        case ReceiptReply::Fate::Retry:
            break;
    }
    SKLOG(kReceipt, L"%s", L"向服务端回执失败");
    // Aborted by the release: the receipt waits as it was.
    if (session.Stopping()) return false;
    const int64_t now = NowMs();
    // r.attempts holds the earlier failures, so a first failure counts as 1 and gets the shortest
    // wait.
    int64_t delay = RetryDelayMs(ConfiguredTiming(), r.attempts + 1, reply.retryAfterSeconds, m_random);
    SKLOG(kReceipt,
          L"receipt kept for another attempt in %d s (attempt %d: %s): 活动ID=%d,回执类型=%d,来源=%d",
          static_cast<int32_t>(delay / 1000), r.attempts + 1, reply.reason.c_str(), r.activityId,
          r.receiptType, r.origin);
    CReceiptOutbox::Postpone(session, r, std::max(now, horizonMs), now + delay, reply.reason);
    return false;  // the others wait with it: the server is not taking receipts now
}

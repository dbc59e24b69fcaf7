/*
 * Sends receipts in the background. Post queues a job and starts a worker if the idle ones are too
 * few; each worker takes the oldest job and sends it through CommonReceipt without holding the
 * lock. The queue, the worker list, the idle count and the stop flag are shared under m_mutex.
 * Stop ends it all for good, as the flag is never cleared.
 */
#include "sync/ReceiptQueue.h"

#include "platform/base/Log.h"
#include "platform/os/ComScope.h"
#include "sync/WorkerMark.h"
#include "web/WebService.h"

namespace {

const wchar_t* const kReceipt = L"CReceiptThread::CommonReceipt";

void LogDropped(const ReceiptJob& job, const wchar_t* why) {
    SKLOG(kReceipt, L"回执未发送(%s),活动ID=%d,回执类型=%d,来源=%d", why, job.activityId, job.receiptType,
          job.origin);
}

}  // namespace

CReceiptQueue::~CReceiptQueue() { Stop(); }

void CReceiptQueue::Post(ReceiptJob job) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_stopping) {
        LogDropped(job, L"module released");
        return;
    }
    if (m_jobs.size() >= kMaxQueued) {
        LogDropped(job, L"queue full");
        return;
    }
    m_jobs.push_back(std::move(job));
    // Compared with the queue length, not with zero, because a worker already notified counts as
    // idle until it wakes. With one idle worker and two jobs queued, a second worker is started.
    if (m_idle < m_jobs.size()) StartWorkerLocked();
    m_ready.notify_one();
}

void CReceiptQueue::StartWorkerLocked() {
    if (m_workers.size() >= kWorkers) return;
    try {
        m_workers.emplace_back(&CReceiptQueue::Work, this);
    } catch (...) {
        // The receipt stays queued for a worker that runs or the next Post's new one.
        SKLOG(kReceipt, L"%s", L"receipt worker could not be started");
    }
}

void CReceiptQueue::Stop() {
    std::vector<std::thread> workers;
    std::deque<ReceiptJob> dropped;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = true;
        // Taken out under the lock but joined outside it, since a worker needs the mutex to wake
        // and return. A second Stop, such as the destructor's, finds both containers empty.
        workers.swap(m_workers);
        dropped.swap(m_jobs);
    }
    m_ready.notify_all();
    for (const ReceiptJob& job : dropped) LogDropped(job, L"module released");
    for (std::thread& worker : workers)
        if (worker.joinable()) worker.join();
}

void CReceiptQueue::Work() {
    WorkerMark::MarkCurrentThread();
    ThreadLib::CComScope com;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_ready.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        --m_idle;
        // Stopping wins over queued jobs; Stop has already taken those out to log them.
        if (m_stopping) return;
        ReceiptJob job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Released for the send, so that Post and the other worker do not wait on the network.
        lock.unlock();
        CommonReceipt(m_links, std::move(job));
        lock.lock();
    }
}

void CReceiptQueue::CommonReceipt(const SyncLinks& links, ReceiptJob job) {
    if (!links.sessions) return;
    UserSession session = links.sessions->CurrentSession();
    // An empty number, or one equal to the family code, is replaced by the current user's taxpayer
    // number; any other number is sent as given.
    if (job.taxpayerNo.empty() || job.taxpayerNo == session.FamilyCode())
        job.taxpayerNo = session.user.taxpayerNo;
    SKLOG(kReceipt, L"开始回执,活动ID=%d,回执类型=%d,来源=%d,纳税人识别号=%s", job.activityId,
          job.receiptType, job.origin, job.taxpayerNo.c_str());
    CWebService web;
    std::wstring reply;
    if (!web.SendReceipt(session, reply, job.fileId, job.activityId, job.taxpayerNo, job.receiptType,
                         job.origin))
        SKLOG(kReceipt, L"%s", L"向服务端回执失败");
    else
        SKLOG(kReceipt, L"%s", L"回执结果：");
}

// Receipts the host asks for go out on a small, fixed set of worker threads
// served from one queue, so the host never waits and a burst of receipts
// cannot exhaust the process's threads. Each receipt reads the current user
// at send time and logs its outcome. Stop (module release) aborts the sends in
// progress, logs and drops the receipts still queued, and waits for the
// workers; Post after Stop only logs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sync/SyncLinks.h"

struct ReceiptJob {
    int32_t activityId = 0;
    std::wstring taxpayerNo;
    std::wstring fileId;
    int32_t receiptType = 0;
    int32_t origin = 0;
};

class CReceiptQueue {
public:
    static constexpr size_t kWorkers = 2;
    static constexpr size_t kMaxQueued = 1000;

    explicit CReceiptQueue(SyncLinks links) : m_links(std::move(links)) {}
    ~CReceiptQueue();
    CReceiptQueue(const CReceiptQueue&) = delete;
    CReceiptQueue& operator=(const CReceiptQueue&) = delete;

    // Queues the receipt and returns at once; a worker is started when needed.
    void Post(ReceiptJob job);
    void Stop();

    // Sends one receipt now, on the calling thread.
    static void CommonReceipt(const SyncLinks& links, ReceiptJob job);

private:
    void Work();
    // A worker more when the queue outgrows the idle ones; under m_mutex.
    void StartWorkerLocked();

    SyncLinks m_links;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<ReceiptJob> m_jobs;
    std::vector<std::thread> m_workers;
    size_t m_idle = 0;
    bool m_stopping = false;
};

#include "store/TemplateFetches.h"

#include <utility>

#include "config/ConfigData.h"
#include "platform/os/FileSystem.h"
#include "web/WebService.h"

CTemplateFetches::CTemplateFetches(const UserSession& session, const Zip::Limits& limits)
    : m_session(session), m_limits(limits), m_budget(LogBudget::Current()) {}

CTemplateFetches::~CTemplateFetches() { Finish(); }

void CTemplateFetches::Add(std::wstring remote, int32_t origin, std::wstring archive) {
    const size_t number = m_count++;
    try {
        size_t waiting = 0;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_outcomes.resize(number + 1);
            m_jobs.push_back(Job{number, std::move(remote), origin, std::move(archive)});
            waiting = m_jobs.size();
        }
        m_added.notify_one();
        // A lone template waits for Finish, on this thread and its kept connection.
        if (waiting > 1 && m_threads.size() < kThreads) m_threads.emplace_back(&CTemplateFetches::Work, this);
        // The list is read faster than its templates come: past this many
        // waiting, this thread fetches too, so the queue and its paths stay short.
        if (waiting > kMostWaiting) RunNext();
    } catch (...) {
        // No memory or no thread: what is queued runs in Finish; a fetch not
        // queued has no outcome, and the list's transaction fetches it itself.
    }
}

void CTemplateFetches::Finish() {
    while (RunNext()) {
    }
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_closed = true;
    }
    m_added.notify_all();
    for (std::thread& thread : m_threads) thread.join();
    m_threads.clear();
    std::lock_guard<std::mutex> guard(m_mutex);
    m_closed = false;
}

CTemplateFetches::Outcome CTemplateFetches::At(size_t number) const {
    return number < m_outcomes.size() ? m_outcomes[number] : Outcome();
}

CTemplateFetches::Outcome CTemplateFetches::Run(const Job& job) const {
    Outcome outcome;
    if (m_session.Stopping()) return outcome;
    const size_t slash = FileSys::LastSeparator(job.archive);
    outcome.staged = slash != std::wstring::npos && FileSys::CreateDir(job.archive.substr(0, slash + 1));
    if (!outcome.staged) return outcome;
    CWebService web;
    std::string bytes;
    // The folder was just made for this file alone.
    outcome.fetched =
        web.DownloadFileByToken(m_session, job.remote, job.origin, job.archive, true, &bytes, kKeptBytes);
    bool whole = false;
    // The folder is this list's own: the archive is unpacked where it lies.
    outcome.whole = outcome.fetched &&
                    !CConfigData::GetInstance()
                         ->UnZipFile(job.archive, m_limits, Zip::Target::Private, &whole, bytes)
                         .empty() &&
                    whole;
    return outcome;
}

bool CTemplateFetches::RunNext() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_jobs.empty()) return false;
    Job job = std::move(m_jobs.front());
    m_jobs.pop_front();
    lock.unlock();
    Outcome outcome;
    try {
        outcome = Run(job);
    } catch (...) {
        // Nothing of it is used: the list's transaction fetches it itself.
    }
    lock.lock();
    m_outcomes[job.number] = outcome;
    return true;
}

void CTemplateFetches::Work() {
    LogBudget::Scope scope(m_budget);
    while (true) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_added.wait(lock, [this] { return !m_jobs.empty() || m_closed; });
            if (m_jobs.empty()) return;
        }
        RunNext();
    }
}

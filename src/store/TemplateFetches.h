// The downloads of a list's form templates, each into a folder of its own and
// unpacked there, several at once: while the file server answers one request,
// the next ones go out and the templates already in are unpacked. Once more
// than one waits, threads of their own take them (kThreads at most) while the
// list is read on (past kMostWaiting the calling thread takes one too, so the
// queue stays short); Finish takes the rest on the calling thread beside them, so
// a list of one template fetches it as before, on that thread's kept
// connection. Log lines of the fetches count into the budget of the thread
// that adds them. Used by one thread; Finish waits for every fetch added.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/LogBudget.h"
#include "platform/zip/Zip.h"
#include "shared/UserSession.h"

class CTemplateFetches {
public:
    struct Outcome {
        bool staged = false;   // its folder was made
        bool fetched = false;  // the archive is in it
        bool whole = false;    // unpacked whole, or no archive at all
    };

    // session outlives the object.
    CTemplateFetches(const UserSession& session, const Zip::Limits& limits);
    ~CTemplateFetches();  // waits, as Finish
    CTemplateFetches(const CTemplateFetches&) = delete;
    CTemplateFetches& operator=(const CTemplateFetches&) = delete;

    // Fetches remote (of origin) to archive, in a folder not yet made; the
    // n-th call's outcome is At(n), counted from 0.
    void Add(std::wstring remote, int32_t origin, std::wstring archive);
    // Runs what waits here too; returns once every fetch added is over.
    void Finish();
    // The outcome of a fetch, after Finish.
    Outcome At(size_t number) const;

    // Beside the calling thread; each keeps about 0.1 MB of heap of its own after it ends.
    static constexpr size_t kThreads = 2;
    // Fetches queued at most; the adding thread takes the oldest beyond.
    static constexpr size_t kMostWaiting = 256;
    // An archive up to this size is unpacked from the bytes downloaded, not read back from its file.
    static constexpr size_t kKeptBytes = size_t{1} << 20;

private:
    struct Job {
        size_t number;
        std::wstring remote;
        int32_t origin;
        std::wstring archive;
    };
    Outcome Run(const Job& job) const;
    // Takes the next waiting fetch and runs it; false when none waits.
    bool RunNext();
    void Work();

    const UserSession& m_session;
    const Zip::Limits m_limits;
    LogBudget::Shared m_budget;
    std::mutex m_mutex;
    std::condition_variable m_added;
    std::deque<Job> m_jobs;
    std::vector<Outcome> m_outcomes;
    size_t m_count = 0;
    bool m_closed = false;
    std::vector<std::thread> m_threads;
};

// The worker that runs synchronization cycles for one user: database
// maintenance, then the activity and feedback pulls of origins 0 and 1, each
// stored in the user's database and announced to the host, then the
// cycle-finished notice. The proxy keeps one task per (account, taxpayer
// number) and the timer one of its own; a task is reused for every cycle.
//
// Threads: GetRemoteData is called by one owner thread at a time (the host's
// for the proxy's tasks, the timer's for its task); the user data is written
// only while the task is stopped, and the cycle reads it on the task's own
// thread. Once the links' stop flag is set (module release) a running cycle
// ends promptly: its transfers abort, an ingestion in progress rolls back, no
// later step runs and the host is told nothing more. Cycles of the same user
// on different tasks take turns at the links' gate. The destructor waits for the cycle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/Thread.h"
#include "shared/ActivitySource.h"
#include "shared/UserInfo.h"
#include "shared/UserSession.h"
#include "sync/CycleSummary.h"
#include "sync/SyncLinks.h"

class CWebService;

class CChannelTask : public ThreadLib::CThread {
public:
    explicit CChannelTask(SyncLinks links) : m_links(std::move(links)) {}
    ~CChannelTask() override;

    // Starts a cycle with these values unless one is running (which is logged).
    void GetRemoteData(const std::wstring& account, const std::wstring& taxpayerNo, const std::wstring& token,
                       const std::wstring& appKey, int32_t pullMode, const std::wstring& areaCode,
                       const std::wstring& productCode);

    // The steps of a cycle; they run on the task's thread.
    void Process();
    void RunDBRepair(const UserSession& session);
    // unreadable: the database could not be opened or read, so no offset is known.
    std::wstring GetActivityOffset(int32_t origin, bool& unreadable);
    void GetAndHandleActivityList(int32_t origin);
    // True unless storing failed.
    bool HandleActivityList(int32_t origin, bool firstPull, int32_t offset, BaseLib::CList<CActivity>* list);
    // The same for a list read a batch at a time: each batch is stored, then
    // what the host is told of it decided, inside the store's one transaction.
    bool HandleActivitySource(int32_t origin, bool firstPull, int32_t offset, IActivitySource& source);
    bool NoticeBelongtoCurrentClient(const std::wstring& appointment);
    // A revoking activity of a stored list: which activity of which origin it revokes.
    struct Revocation {
        int32_t origin;
        int32_t deficitActivityId;
    };
    void NotifyActivityInvalid(const std::vector<Revocation>& revoked);

    std::wstring GetFeedbackOffset(int32_t origin, bool& unreadable);
    // A pull whose offset is not known is skipped, not made from 0: that would
    // fetch the whole list again. True when it was skipped.
    bool SkipForUnreadOffset(int32_t origin, bool unreadable, const wchar_t* function);
    void GetAndHandleFeedbackInfoList(int32_t origin);
    bool HandleFeedbackInfoList(BaseLib::CList<CFeedBackInfo>* list, int32_t origin);
    void HandleFormDataFeedbackInfo(CFeedBackInfo* feedback, int32_t origin);
    bool CreateFeedbackActivity(int32_t origin, BaseLib::CList<CFeedBackInfo>* feedbacks,
                                BaseLib::CList<CActivity>* activities);

protected:
    void Run() override;
    void OnExit() override {}

private:
    class NoticeStep;
    bool Stopping() const { return m_links.Stopping(); }
    // The cycle's session, maintenance and the four pulls.
    void RunSteps();
    void NotifyContent(int32_t origin, BaseLib::CList<CActivity>* activities);
    // Counts one pull's request in the cycle's summary: sent, failed (why) or skipped (why).
    void NoteRequest(int32_t origin, const CWebService& web, bool received);
    // The folder a form-data feedback file is saved in: its rule's template folder, else the form folder.
    std::wstring FeedbackFormFolder(int32_t ruleId, int32_t msgId);

    SyncLinks m_links;
    UserInfo m_user;
    std::wstring m_productCode;
    UserSession m_session;
    CCycleSummary m_summary;
};

// The ruleId of the activity's first requirement whose rule text names the
// form (exact comparison with the stored name); -1 when none does.
int32_t GetFormRuleId(const std::wstring& storedName, const CActivity& activity);

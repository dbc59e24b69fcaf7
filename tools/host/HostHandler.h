// The host's notification handler, registered in every role: it copies what
// each call carries (the texts and the activity list are valid only during
// the call) and lets the main thread wait for the end of a cycle. Calls come
// on the module's worker threads (content, cycle end) and on the calling
// thread (state changes), so everything is under one mutex.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "skiffline/IChannelNotifyHandler.h"

namespace host {

struct ActivitySummary {
    int id = 0;
    int activityId = 0;
    int origin = 0;
    int deficitActivityId = 0;
    std::string name, bizType, validStart, validEnd, appointment;
};

struct Event {
    enum Kind { Content, State, Finished } kind = Content;
    double seconds = 0;  // since the handler was made
    // Content
    std::string account, taxpayerNo;
    int origin = 0;
    std::vector<ActivitySummary> activities;
    // State
    int contentId = 0, state = 0, changeKind = 0;
    std::string bizCode;
};

ActivitySummary Summarize(const CActivity& activity);
const char* ChangeKindName(int changeKind);

class HostHandler : public IChannelNotifyHandler {
public:
    HostHandler();
    bool OnNotify(const wchar_t* account, const wchar_t* taxpayerNo, int32_t origin,
                  BaseLib::CList<CActivity>* activities) override;
    bool OnStateNotify(int32_t contentId, const wchar_t* bizCode, int32_t state, int32_t changeKind) override;
    void OnSyncFinished(const wchar_t* taxpayerNo) override;

    // True when a cycle finished within the time given.
    bool WaitFinished(int milliseconds);
    std::vector<Event> Events() const;
    // "origin 0: 17, origin 1: 4, 1 state change so far" for the status line, each origin once.
    std::string Progress() const;

private:
    void Record(Event event);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    bool m_finished = false;
    double m_start;
};

}  // namespace host

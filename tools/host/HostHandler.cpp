/*
 * Collects the module's callbacks as a list of plain events that other threads can wait on, copy
 * or sum up. A callback converts its arguments to owned UTF-8 text and hands an Event to Record,
 * which stamps it, appends it and wakes the waiters. WaitFinished sleeps until the flag set by a
 * Finished event is up, while Events and Progress read the same list under the same mutex.
 */
#include "HostHandler.h"

#include <algorithm>
#include <chrono>

#include "HostText.h"

namespace host {
namespace {

// The steady clock is not moved by changes to the system time, so differences stay true durations.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// The summary holds its own strings, so it can be kept after the activity is gone.
ActivitySummary Summarize(const CActivity& a) {
    ActivitySummary s;
    s.id = a.id;
    s.activityId = a.activityId;
    s.origin = a.origin;
    s.deficitActivityId = a.deficitActivityId;
    s.name = Utf8(a.activityName.Str());
    s.bizType = Utf8(a.bizType.Str());
    s.validStart = Utf8(a.validStartDate.Str());
    s.validEnd = Utf8(a.validEndDate.Str());
    s.appointment = Utf8(a.appointment.Str());
    return s;
}

const char* ChangeKindName(int changeKind) {
    switch (changeKind) {
        case 0:
            return "read state";
        case 1:
            return "content state";
        case 2:
            return "revoked";
        default:
            return "unknown";
    }
}

HostHandler::HostHandler() : m_start(Now()) {}

void HostHandler::Record(Event event) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Stamped inside the lock, so the times in m_events follow their order.
    event.seconds = Now() - m_start;
    // Nothing clears this flag, so after the first cycle end WaitFinished returns true at once.
    if (event.kind == Event::Finished) m_finished = true;
    m_events.push_back(std::move(event));
    m_changed.notify_all();
}

bool HostHandler::OnNotify(const wchar_t* account, const wchar_t* taxpayerNo, int32_t origin,
                           BaseLib::CList<CActivity>* activities) {
    Event event;
    event.kind = Event::Content;
    event.account = Utf8(account);
    event.taxpayerNo = Utf8(taxpayerNo);
    event.origin = origin;
    // A null list still gives a Content event, which Progress counts as 0 activities for its
    // origin.
    if (activities)
        for (int i = 0; i < activities->GetSize(); ++i)
            if (const CActivity* activity = activities->GetAt(i))
                event.activities.push_back(Summarize(*activity));
    Record(std::move(event));
    return true;
}

bool HostHandler::OnStateNotify(int32_t contentId, const wchar_t* bizCode, int32_t state,
                                int32_t changeKind) {
    Event event;
    event.kind = Event::State;
    event.contentId = contentId;
    event.bizCode = Utf8(bizCode);
    event.state = state;
    event.changeKind = changeKind;
    Record(std::move(event));
    return true;
}

void HostHandler::OnSyncFinished(const wchar_t* taxpayerNo) {
    Event event;
    event.kind = Event::Finished;
    event.taxpayerNo = Utf8(taxpayerNo);
    Record(std::move(event));
}

bool HostHandler::WaitFinished(int milliseconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers a cycle that ended before the wait began and wakeups without cause; on
    // timeout its last value is returned.
    return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_finished; });
}

std::vector<Event> HostHandler::Events() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_events;
}

std::string HostHandler::Progress() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Each origin once, however many notifications it sent (its list, its feedback).
    std::vector<std::pair<int, size_t>> origins;
    int states = 0;
    for (const auto& event : m_events) {
        if (event.kind == Event::State) ++states;
        if (event.kind != Event::Content) continue;
        // The linear search keeps origins in order of first arrival; lists of 12 and 5 from origin
        // 0 add up to "origin 0: 17".
        auto found = std::find_if(origins.begin(), origins.end(), [&event](const std::pair<int, size_t>& o) {
            return o.first == event.origin;
        });
        if (found == origins.end())
            origins.emplace_back(event.origin, event.activities.size());
        else
            found->second += event.activities.size();
    }
    std::string text;
    for (const auto& origin : origins)
        text += (text.empty() ? "" : ", ") + std::string("origin ") + std::to_string(origin.first) + ": " +
                std::to_string(origin.second);
    if (states)
        text += (text.empty() ? "" : ", ") + std::to_string(states) +
                (states == 1 ? " state change" : " state changes");
    return text.empty() ? "waiting for the first notification" : text + " so far";
}

}  // namespace host

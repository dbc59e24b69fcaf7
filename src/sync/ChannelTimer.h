// The synchronization timer owned by the proxy: a periodic timer whose tick
// starts a cycle, on the timer's own task, for whoever is the current user at
// the tick. Construction starts nothing; Start reads the interval of its key
// from channel.xml each time and starts the timer once. Stop (module release)
// waits for a tick in progress and for the timer's cycle.
#pragma once

#include <string>

#include "sync/ChannelTask.h"
#include "sync/SyncLinks.h"
#include "sync/Timer.h"

class CChannelTimer : public CTimer {
public:
    explicit CChannelTimer(SyncLinks links) : m_links(links), m_task(links) {}
    ~CChannelTimer() override;

    void SetIntervalKey(const std::wstring& key) { m_intervalKey = key; }
    const std::wstring& GetIntervalKey() const { return m_intervalKey; }
    void Start();
    // Stops the ticks, then waits for the timer's cycle.
    void StopAll();

protected:
    void OnTimer() override;

private:
    SyncLinks m_links;
    std::wstring m_intervalKey;
    CChannelTask m_task;
};

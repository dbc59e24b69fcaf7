// The synchronization timer owned by the proxy. Construction starts nothing.
#pragma once

#include <string>

#include "sync/ChannelTask.h"

class CChannelTimer {
public:
    CChannelTimer() = default;
    CChannelTimer(const CChannelTimer&) = delete;
    CChannelTimer& operator=(const CChannelTimer&) = delete;
    virtual ~CChannelTimer() = default;

    void SetIntervalKey(const std::wstring& key) { m_intervalKey = key; }
    const std::wstring& GetIntervalKey() const { return m_intervalKey; }

private:
    std::wstring m_intervalKey;
    CChannelTask m_task;
};

/*
 * Starts a synchronization cycle for the current user at each tick, and on shutdown ends the ticks
 * before it waits for the running cycle.
 */
#include "sync/ChannelTimer.h"

#include "config/ConfigData.h"
#include "platform/base/Log.h"

// Must stop here, while m_task still exists for a tick in progress.
CChannelTimer::~CChannelTimer() { StopAll(); }

void CChannelTimer::Start() {
    int32_t interval = CConfigData::GetInstance()->GetTimerInterval(m_intervalKey);
    if (interval <= 0) {
        SKLOG(L"CChannelTimer::Start", L"%s", L"定时器间隔为0，不启动定时器");
        return;
    }
    // A second Start leaves the running timer with its old interval.
    if (IsStarted()) return;
    StartTimer(interval);
}

// In the other order, a tick could start a new cycle after the wait.
void CChannelTimer::StopAll() {
    Stop();
    m_task.Wait();
}

void CChannelTimer::OnTimer() {
    if (m_links.Stopping() || !m_links.sessions) return;
    UserSession current = m_links.sessions->CurrentSession();
    const UserInfo& user = current.user;
    // A user without a taxpayer number is pulled as one, as the host's own pulls do.
    const std::wstring taxpayerNo = user.userType == 2 ? std::wstring() : user.taxpayerNo;
    m_task.GetRemoteData(user.account, taxpayerNo, user.token, user.appKey, user.pullMode, user.areaCode,
                         current.productCode);
}

// The worker that runs one synchronization cycle for one user. The proxy
// keeps one per (account, taxpayer number); a task is reused for every cycle
// of its user and destroyed with the proxy.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Thread.h"
#include "shared/UserInfo.h"

class CChannelTask : public ThreadLib::CThread {
public:
    CChannelTask() = default;
    ~CChannelTask() override;

    const UserInfo& GetUser() const { return m_user; }

protected:
    void Run() override;
    void OnExit() override {}

private:
    UserInfo m_user;
};

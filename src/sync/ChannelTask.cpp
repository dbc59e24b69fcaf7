#include "sync/ChannelTask.h"

#include "platform/Log.h"

CChannelTask::~CChannelTask() { Wait(); }

void CChannelTask::Run() {
    // The cycle itself arrives with the synchronization engine.
    SKLOG(L"CChannelTask::Process", L"%s", L"synchronization cycle not available in this build");
}

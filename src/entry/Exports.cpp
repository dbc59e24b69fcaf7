// The two exported functions of the module.
#include "entry/ChannelProxy.h"
#include "platform/Log.h"
#include "sync/WorkerMark.h"

extern "C" __attribute__((visibility("default"))) IChannelProxy* GetChannelProxy() {
    return CChannelProxy::GetInstance();
}

extern "C" __attribute__((visibility("default"))) void Release() {
    // From inside a notification the worker would wait for itself, and its own code is still running.
    if (WorkerMark::IsWorkerThread()) {
        SKLOG(L"Release", L"%s", L"Release called from a module thread is refused");
        return;
    }
    CChannelProxy::DeleteInstance();
}

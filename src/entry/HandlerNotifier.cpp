/*
 * Forwards both kinds of notification to the handler registry and hands its result back unchanged,
 * and tells the single sync handler directly that a synchronization has finished.
 */
#include "entry/HandlerNotifier.h"

#include "entry/NotifyHandlerManager.h"
#include "platform/base/Log.h"

bool CHandlerNotifier::Notify(const wchar_t* account, const wchar_t* taxpayerNo, int32_t origin,
                              BaseLib::CList<CActivity>* activities) {
    return CNotifyHandlerManager::GetInstance()->Notify(account, taxpayerNo, origin, activities);
}

bool CHandlerNotifier::Notify(int32_t contentId, const wchar_t* bizCode, int32_t state, int32_t changeKind) {
    return CNotifyHandlerManager::GetInstance()->Notify(contentId, bizCode, state, changeKind);
}

void CHandlerNotifier::SyncFinished(const wchar_t* taxpayerNo) {
    IChannelNotifyHandler* handler = CNotifyHandlerManager::GetInstance()->GetSyncNotifyHandler();
    if (!handler) return;
    // An exception from the host's handler is logged and dropped here, so it cannot unwind into
    // the caller that reported the finish.
    try {
        handler->OnSyncFinished(taxpayerNo ? taxpayerNo : L"");
    } catch (...) {
        SKLOG(L"CChannelTask::Process", L"%s", L"渠道通知异常");
    }
}

#include "entry/NotifyHandlerManager.h"

#include "platform/Log.h"

namespace {
const wchar_t* const kFn = L"CNotifyHandlerManager::Notify";
}

void CNotifyHandlerManager::RegisterNotifyHandler(IChannelNotifyHandler* handler) {
    CLockGuard guard(&m_handlersLock);
    m_handlers.Add(handler);
}

void CNotifyHandlerManager::RegisterStateNotifyHandler(IChannelNotifyHandler* handler) {
    CLockGuard guard(&m_stateHandlersLock);
    m_stateHandlers.Add(handler);
}

void CNotifyHandlerManager::RemoveNotifyHandler(IChannelNotifyHandler* handler) {
    CLockGuard guard(&m_handlersLock);
    for (int i = 0; i < m_handlers.GetSize(); ++i) {
        if (m_handlers.GetAt(i) == handler) {
            m_handlers.Remove(i);
            return;
        }
    }
}

bool CNotifyHandlerManager::Notify(const wchar_t* account, const wchar_t* taxpayerNo, int32_t origin,
                                   BaseLib::CList<CActivity>* activities) {
    CLockGuard guard(&m_handlersLock);
    bool result = true;
    const wchar_t* acc = account ? account : L"";
    const wchar_t* tax = taxpayerNo ? taxpayerNo : L"";
    for (int i = 0; i < m_handlers.GetSize(); ++i) {
        auto* handler = static_cast<IChannelNotifyHandler*>(m_handlers.GetAt(i));
        if (!handler) continue;
        try {
            result = handler->OnNotify(acc, tax, origin, activities);
            if (!result) SKLOG(kFn, L"%s", L"渠道通知失败");
        } catch (...) {
            SKLOG(kFn, L"%s", L"渠道通知异常");
            return false;
        }
    }
    return result;
}

bool CNotifyHandlerManager::Notify(int32_t contentId, const wchar_t* bizCode, int32_t state,
                                   int32_t changeKind) {
    SKLOG(kFn, L"%s", L"通知状态变化");
    CLockGuard guard(&m_stateHandlersLock);
    bool result = true;
    const wchar_t* code = bizCode ? bizCode : L"";
    for (int i = 0; i < m_stateHandlers.GetSize(); ++i) {
        auto* handler = static_cast<IChannelNotifyHandler*>(m_stateHandlers.GetAt(i));
        if (!handler) continue;
        try {
            result = handler->OnStateNotify(contentId, code, state, changeKind);
            if (!result) SKLOG(kFn, L"%s", L"渠道通知失败");
        } catch (...) {
            SKLOG(kFn, L"%s", L"渠道通知异常");
            result = false;
            break;
        }
    }
    SKLOG(kFn, L"%s", L"状态变化通知完毕");
    return result;
}

/*
 * Stores handler pointers in two arrays and, for a notification, walks a copy of one array,
 * checking each entry against the live array just before its call. The list mutex covers only the
 * copying, the checks and the edits, not a handler's call, while the per-list lock spans the whole
 * walk. Code that needs both takes the per-list lock first.
 */
#include "entry/NotifyHandlerManager.h"

#include "platform/base/Log.h"

namespace {
const wchar_t* const kFn = L"CNotifyHandlerManager::Notify";
}

void CNotifyHandlerManager::RegisterNotifyHandler(IChannelNotifyHandler* handler) {
    std::lock_guard<std::mutex> list(m_listMutex);
    m_handlers.Add(handler);
}

void CNotifyHandlerManager::RegisterStateNotifyHandler(IChannelNotifyHandler* handler) {
    std::lock_guard<std::mutex> list(m_listMutex);
    m_stateHandlers.Add(handler);
}

std::vector<IChannelNotifyHandler*> CNotifyHandlerManager::Snapshot(const BaseLib::CStdPtrArray& list) {
    std::lock_guard<std::mutex> guard(m_listMutex);
    // The walk uses this copy, so a handler that adds or removes entries during its call does not
    // shift the positions being iterated.
    std::vector<IChannelNotifyHandler*> handlers;
    for (int i = 0; i < list.GetSize(); ++i)
        handlers.push_back(static_cast<IChannelNotifyHandler*>(list.GetAt(i)));
    return handlers;
}

bool CNotifyHandlerManager::StillRegistered(const BaseLib::CStdPtrArray& list,
                                            IChannelNotifyHandler* handler) {
    std::lock_guard<std::mutex> guard(m_listMutex);
    for (int i = 0; i < list.GetSize(); ++i)
        if (list.GetAt(i) == handler) return true;
    return false;
}

void CNotifyHandlerManager::RemoveNotifyHandler(IChannelNotifyHandler* handler) {
    CLockGuard guard(&m_handlersLock);
    std::lock_guard<std::mutex> list(m_listMutex);
    for (int i = 0; i < m_handlers.GetSize(); ++i) {
        if (m_handlers.GetAt(i) == handler) {
            m_handlers.Remove(i);
            // One entry goes per call, so a handler registered twice stays registered once until
            // it is removed again.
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
    for (IChannelNotifyHandler* handler : Snapshot(m_handlers)) {
        if (!handler || !StillRegistered(m_handlers, handler)) continue;
        try {
            // Each call overwrites the result: false from the first handler and true from the
            // second returns true, and the refusal shows only in the log.
            result = handler->OnNotify(acc, tax, origin, activities);
            if (!result) SKLOG(kFn, L"%s", L"渠道通知失败");
        } catch (...) {
            SKLOG(kFn, L"%s", L"渠道通知异常");
            // An exception ends the walk, so handlers later in the snapshot are not told.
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
    for (IChannelNotifyHandler* handler : Snapshot(m_stateHandlers)) {
        if (!handler || !StillRegistered(m_stateHandlers, handler)) continue;
        try {
            result = handler->OnStateNotify(contentId, code, state, changeKind);
            if (!result) SKLOG(kFn, L"%s", L"渠道通知失败");
        } catch (...) {
            SKLOG(kFn, L"%s", L"渠道通知异常");
            result = false;
            // Leaves the loop rather than the function, so the closing log line is still written.
            break;
        }
    }
    SKLOG(kFn, L"%s", L"状态变化通知完毕");
    return result;
}

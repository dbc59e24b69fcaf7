// Keeps the host's registered handlers and calls them. The host owns every
// handler; the manager never deletes one. Each list has its own lock, held
// while its handlers run, so notifications of one kind are serialized and a
// removal waits for a running notification of its list (after it returns the
// handler is not being called on another thread). A notification calls the
// handlers registered when it began that are still registered when their
// turn comes, so a handler may register or remove handlers, or call any
// slot, from inside its call; a registration never waits for a notification.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "shared/Lock.h"
#include "shared/Singleton.h"
#include "skiffline/IChannelNotifyHandler.h"

class CNotifyHandlerManager : public Singleton<CNotifyHandlerManager> {
public:
    void RegisterNotifyHandler(IChannelNotifyHandler* handler);
    void RegisterStateNotifyHandler(IChannelNotifyHandler* handler);
    // Removes the first content-handler entry equal to the pointer, if any.
    void RemoveNotifyHandler(IChannelNotifyHandler* handler);
    void SetSyncNotifyHandler(IChannelNotifyHandler* handler) { m_syncHandler.store(handler); }
    IChannelNotifyHandler* GetSyncNotifyHandler() const { return m_syncHandler.load(); }

    // The last called handler's result; true when none was called, false after an exception.
    bool Notify(const wchar_t* account, const wchar_t* taxpayerNo, int32_t origin,
                BaseLib::CList<CActivity>* activities);
    bool Notify(int32_t contentId, const wchar_t* bizCode, int32_t state, int32_t changeKind);

private:
    friend class Singleton<CNotifyHandlerManager>;
    CNotifyHandlerManager() = default;

    // The handlers to call now: those of the snapshot still registered.
    std::vector<IChannelNotifyHandler*> Snapshot(const BaseLib::CStdPtrArray& list);
    bool StillRegistered(const BaseLib::CStdPtrArray& list, IChannelNotifyHandler* handler);

    std::mutex m_listMutex;  // the two arrays' contents, held briefly
    BaseLib::CStdPtrArray m_handlers;
    BaseLib::CStdPtrArray m_stateHandlers;
    std::atomic<IChannelNotifyHandler*> m_syncHandler{nullptr};
    CLock m_handlersLock;
    CLock m_stateHandlersLock;
};

// The synchronization engine's way to the host's handlers: each call goes to
// the handler registry that exists at the time of the call.
#pragma once

#include "sync/SyncNotifier.h"

class CHandlerNotifier : public ISyncNotifier {
public:
    bool Notify(const wchar_t* account, const wchar_t* taxpayerNo, int32_t origin,
                BaseLib::CList<CActivity>* activities) override;
    bool Notify(int32_t contentId, const wchar_t* bizCode, int32_t state, int32_t changeKind) override;
    void SyncFinished(const wchar_t* taxpayerNo) override;
};

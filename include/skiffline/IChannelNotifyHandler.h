// The handler interface the host implements and registers with the proxy.
// Slot order is the contract; a host class may add virtual operations after these.
// Text arguments and the activity list are valid only during the call.
#pragma once

#include <cstdint>

#include "skiffline/Records.h"

class IChannelNotifyHandler {
public:
    virtual bool OnNotify(const wchar_t* account, const wchar_t* taxpayerNo, int32_t origin,
                          BaseLib::CList<CActivity>* activities) = 0;
    virtual bool OnStateNotify(int32_t contentId, const wchar_t* bizCode, int32_t state,
                               int32_t changeKind) = 0;
    virtual void OnSyncFinished(const wchar_t* taxpayerNo) = 0;
};

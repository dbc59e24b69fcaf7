// What the synchronization engine tells the host, through the facade's
// handler registry. Called on worker threads; the facade never throws out.
#pragma once

#include <cstdint>

#include "skiffline/Records.h"

class ISyncNotifier {
public:
    virtual ~ISyncNotifier() = default;
    virtual bool Notify(const wchar_t* account, const wchar_t* taxpayerNo, int32_t origin,
                        BaseLib::CList<CActivity>* activities) = 0;
    virtual bool Notify(int32_t contentId, const wchar_t* bizCode, int32_t state, int32_t changeKind) = 0;
    virtual void SyncFinished(const wchar_t* taxpayerNo) = 0;
};

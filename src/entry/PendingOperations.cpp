// Facade operations whose subsystems have not landed yet: each logs one line
// naming itself and reports failure, so a host sees a clear refusal.
#include "entry/ChannelProxy.h"
#include "platform/Log.h"

namespace {
const wchar_t* const kPending = L"operation not available in this build";
}

#define PENDING(name) SKLOG(L"CChannelProxy::" name, L"%s", kPending)

bool CChannelProxy::SendReceipt(int32_t, const wchar_t*, const wchar_t*, int32_t, int32_t) {
    PENDING(L"SendReceipt");
    return false;
}
void CChannelProxy::GetRemoteData(const wchar_t*, const wchar_t*, const wchar_t*, int32_t, const wchar_t*) {
    PENDING(L"GetRemoteData");
}
void CChannelProxy::GetRemoteData(const wchar_t* account, const wchar_t* taxpayerNo, const wchar_t* token) {
    // Through the interface, so an override of the full form is reached.
    static_cast<IChannelProxy*>(this)->GetRemoteData(account, taxpayerNo, token, 0, L"");
}

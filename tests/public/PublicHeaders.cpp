// Compiled with only include/ on the path: the host's view of the module.
#include "skiffline/IChannelNotifyHandler.h"
#include "skiffline/IChannelProxy.h"
#include "skiffline/NetProxyInfo.h"
#include "skiffline/Records.h"
#include "skiffline/TString.h"

namespace {
// The override keywords turn any change to the interface's signatures into a compile error here.
struct HostHandler : IChannelNotifyHandler {
    bool OnNotify(const wchar_t*, const wchar_t*, int32_t, BaseLib::CList<CActivity>*) override {
        return true;
    }
    bool OnStateNotify(int32_t, const wchar_t*, int32_t, int32_t) override { return true; }
    void OnSyncFinished(const wchar_t*) override {}
};
}  // namespace

// Each object feeds the returned sum, so the types are constructed and their members used, not
// just declared. The handler's true adds 1; the total itself has no meaning.
int PublicHeadersUse() {
    HostHandler handler;
    BaseLib::CList<CActivity> list;
    list.Add(new CActivity());
    CStringT text(L"x");
    NetProxyInfo proxy;
    UploadHistoryInfo history;
    return list.GetSize() + text.GetLength() + proxy.mode + history.fileId +
           (handler.OnNotify(nullptr, nullptr, 0, &list) ? 1 : 0);
}

// The two exported functions of the module.
#include "entry/ChannelProxy.h"

extern "C" __attribute__((visibility("default"))) IChannelProxy* GetChannelProxy() {
    return CChannelProxy::GetInstance();
}

extern "C" __attribute__((visibility("default"))) void Release() { CChannelProxy::Release(); }

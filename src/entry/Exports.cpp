// The two exported functions of the module.
#include "entry/ChannelProxy.h"
#include "platform/Log.h"

// Everything else stays hidden (-fvisibility=hidden; a DLL exports only what it marks).
#ifdef _WIN32
#define SKIFFLINE_EXPORT __declspec(dllexport)
#else
#define SKIFFLINE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" SKIFFLINE_EXPORT IChannelProxy* GetChannelProxy() { return CChannelProxy::GetInstance(); }

extern "C" SKIFFLINE_EXPORT void Release() { CChannelProxy::Release(); }

namespace {

// Unloading the module, or the process ending, with the proxy still alive
// releases it first, so no module thread runs on into unmapped code. The
// logger is made first so that it outlives this object and the workers can
// still log while they stop.
struct ReleaseAtUnload {
    ReleaseAtUnload() { CLog::Instance(); }
    ~ReleaseAtUnload() { CChannelProxy::Release(); }
} releaseAtUnload;

}  // namespace

// The two exported functions of the module.
#include <mutex>

#include "config/ConfigData.h"
#include "entry/ChannelProxy.h"
#include "platform/os/FileSystem.h"
#include "platform/base/Log.h"

// Everything else stays hidden (-fvisibility=hidden; a DLL exports only what it marks).
#ifdef _WIN32
#define SKIFFLINE_EXPORT __declspec(dllexport)
#else
#define SKIFFLINE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// Once per process, for a person looking for the module's files.
void LogWhereFilesAre() {
    CConfigData* config = CConfigData::GetInstance();
    std::wstring dataRoot = config->GetDataPath();
    if (dataRoot.empty()) dataRoot = FileSys::GetSystemRoot() + L"quarvel/";
    SKLOG(L"GetChannelProxy", L"module folder=%s, data root=%s, log file=%s", config->GetModulePath().c_str(),
          dataRoot.c_str(), CLog::Instance()->FilePath().c_str());
}

}  // namespace

extern "C" SKIFFLINE_EXPORT IChannelProxy* GetChannelProxy() {
    static std::once_flag told;
    try {
        std::call_once(told, LogWhereFilesAre);
    } catch (...) {
        // Only a message; the proxy matters.
    }
    return CChannelProxy::GetInstance();
}

// The log is written out here, and again when the module is unloaded.
extern "C" SKIFFLINE_EXPORT void Release() {
    CChannelProxy::Release();
    CLog::Instance()->Stop();
}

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

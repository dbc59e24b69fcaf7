// The two exported functions of the module.
#include <mutex>

#include "config/ConfigData.h"
#include "entry/ChannelProxy.h"
#include "platform/os/FileSystem.h"
#include "platform/base/Log.h"
#include "platform/os/System.h"

// Everything else stays hidden (-fvisibility=hidden; a DLL exports only what it marks).
#ifdef _WIN32
#define SKIFFLINE_EXPORT __declspec(dllexport)
#else
#define SKIFFLINE_EXPORT __attribute__((visibility("default")))
#endif

// The module's version as text in its own file, found by a tool that reads
// the file (Windows builds carry a version resource as well). The build
// defines it; a syntax check of this file alone does not.
#ifndef SKIFFLINE_VERSION
#define SKIFFLINE_VERSION "unversioned"
#endif
extern "C" __attribute__((used)) const char kSkifflineVersionMark[] = "@(#)Skiffline module " SKIFFLINE_VERSION;

namespace {

// Once per process, for a person looking for the module's files.
void LogWhereFilesAre() {
    CConfigData* config = CConfigData::GetInstance();
    std::wstring dataRoot = config->GetDataPath();
    if (dataRoot.empty()) dataRoot = FileSys::GetSystemRoot() + FileSys::PlatformPath(L"quarvel/");
    SKLOG(L"GetChannelProxy", L"module folder=%s, data root=%s, log file=%s", config->GetModulePath().c_str(),
          dataRoot.c_str(), CLog::Instance()->FilePath().c_str());
}

// Guards the module's hold on itself (Sys::HoldModule) between the two exports.
std::mutex g_holdMutex;
bool g_held = false;

}  // namespace

extern "C" SKIFFLINE_EXPORT IChannelProxy* GetChannelProxy() {
    static std::once_flag told;
    try {
        std::call_once(told, LogWhereFilesAre);
    } catch (...) {
        // Only a message; the proxy matters.
    }
    IChannelProxy* proxy = CChannelProxy::GetInstance();
    std::lock_guard<std::mutex> guard(g_holdMutex);
    if (!g_held) {
        Sys::HoldModule();
        g_held = true;
    }
    return proxy;
}

// The log is written out here, and again when the module is unloaded. A
// Release that was refused (called from a module thread) keeps the hold.
extern "C" SKIFFLINE_EXPORT void Release() {
    CChannelProxy::Release();
    CLog::Instance()->Stop();
    std::lock_guard<std::mutex> guard(g_holdMutex);
    if (g_held && !CChannelProxy::PeekInstance()) {
        g_held = false;
        Sys::LetModuleGo();
    }
}

namespace {

// Unloading the module, or the process ending, with the proxy still alive
// releases it first, so no module thread runs on into unmapped code. The
// logger is made first so that it outlives this object and the workers can
// still log while they stop. Where unloading cannot join threads (Windows,
// under the loader lock) nothing is stopped: the hold keeps the module loaded
// while a proxy lives, so this runs with a live proxy only when the process
// ends, after the system has ended every other thread.
struct ReleaseAtUnload {
    ReleaseAtUnload() { CLog::Instance(); }
    ~ReleaseAtUnload() {
        if (Sys::CanJoinAtUnload())
            CChannelProxy::Release();
        else
            CLog::Instance()->NoMoreThreads();
    }
} releaseAtUnload;

}  // namespace

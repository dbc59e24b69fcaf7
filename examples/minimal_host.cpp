// A minimal host: load the module, name the user, pull once, print what the
// handlers are told. Usage: SKIFFLINE_TOKEN=... minimal_host MODULE_DIR TAXPAYER_NO
// (the taxpayer number serves as the account too).
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "skiffline/IChannelProxy.h"

// Loading the module: LoadLibraryW on Windows, dlopen elsewhere.
#ifdef _WIN32
using Library = HMODULE;
Library Load(const std::string& dir) {
    std::wstring path(dir.begin(), dir.end());  // ASCII only, for brevity
    return ::LoadLibraryW((path + L"\\Skiffline.dll").c_str());
}
void* Symbol(Library lib, const char* name) { return reinterpret_cast<void*>(::GetProcAddress(lib, name)); }
bool Unload(Library lib) { return ::FreeLibrary(lib) != 0; }
// The C runtime writes no Chinese through %ls here: print the UTF-8 bytes.
void PrintName(int32_t origin, const wchar_t* name) {
    int size = ::WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
    std::string text(size > 1 ? size - 1 : 0, '\0');
    if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, name, -1, &text[0], size, nullptr, nullptr);
    std::printf("origin %d: %s\n", origin, text.c_str());
}
#else
using Library = void*;
Library Load(const std::string& dir) { return dlopen((dir + "/libskiffline.so").c_str(), RTLD_NOW | RTLD_LOCAL); }
void* Symbol(Library lib, const char* name) { return dlsym(lib, name); }
bool Unload(Library lib) { return dlclose(lib) == 0; }
void PrintName(int32_t origin, const wchar_t* name) { std::printf("origin %d: %ls\n", origin, name); }
#endif

struct Handler : IChannelNotifyHandler {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    // Worker thread; the list and texts are valid only during the call.
    bool OnNotify(const wchar_t*, const wchar_t*, int32_t origin, BaseLib::CList<CActivity>* list) override {
        for (int i = 0; list && i < list->GetSize(); ++i)
            PrintName(origin, list->GetAt(i)->activityName.GetData());
        return true;
    }
    bool OnStateNotify(int32_t, const wchar_t*, int32_t, int32_t) override { return true; }
    void OnSyncFinished(const wchar_t*) override {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        done.notify_all();
    }
};

int main(int argc, char** argv) {
    const char* token = std::getenv("SKIFFLINE_TOKEN");
    if (argc != 3 || !token)
        return std::fprintf(stderr, "usage: SKIFFLINE_TOKEN=... minimal_host DIR TAXPAYER\n"), 2;
    std::setlocale(LC_ALL, "C.UTF-8");
    Library lib = Load(argv[1]);
    auto getProxy = lib ? reinterpret_cast<IChannelProxy* (*)()>(Symbol(lib, "GetChannelProxy")) : nullptr;
    auto release = lib ? reinterpret_cast<void (*)()>(Symbol(lib, "Release")) : nullptr;
    if (!getProxy || !release) return std::fprintf(stderr, "cannot load the module from %s\n", argv[1]), 1;

    std::wstring account(argv[2], argv[2] + std::string(argv[2]).size());  // ASCII only, for brevity
    std::wstring key(token, token + std::string(token).size());
    IChannelProxy* proxy = getProxy();
    Handler handler;
    proxy->RegisterNotifyHandler(&handler);
    proxy->SetSyncNotifyHandler(&handler);
    bool ok = proxy->SetUserInfo(account.c_str(), account.c_str(), L"", L"", L"", key.c_str(), L"");
    if (ok) {
        proxy->GetRemoteData(account.c_str(), account.c_str(), key.c_str());  // returns at once
        std::unique_lock<std::mutex> lock(handler.mutex);
        ok = handler.done.wait_for(lock, std::chrono::seconds(60), [&] { return handler.finished; });
    }
    std::printf(ok ? "synchronization finished\n" : "no synchronization\n");
    release();  // forgets the handler, which the host still owns
    if (!Unload(lib)) return std::fprintf(stderr, "cannot unload the module\n"), 1;
    return ok ? 0 : 1;
}

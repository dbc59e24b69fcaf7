// The built library as a host sees it: loaded with dlopen, two exports only.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "skiffline/IChannelProxy.h"

namespace {

const std::string kLibrary = std::string(SKIFFLINE_BUILT_MODULE_DIR) + "/libskiffline.so";

struct Handler : IChannelNotifyHandler {
    bool OnNotify(const wchar_t* account, const wchar_t*, int32_t origin,
                  BaseLib::CList<CActivity>* list) override {
        lastAccount = account;
        lastOrigin = origin;
        lastCount = list ? list->GetSize() : -1;
        return true;
    }
    bool OnStateNotify(int32_t, const wchar_t*, int32_t, int32_t) override { return true; }
    void OnSyncFinished(const wchar_t*) override {}
    std::wstring lastAccount;
    int lastOrigin = -1, lastCount = -2;
};

}  // namespace

TEST(Module, ExportsExactlyTheTwoFunctions) {
    FILE* pipe = popen(("nm -D --defined-only " + kLibrary).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        names.insert(s.substr(s.rfind(' ') + 1));
    }
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(names, (std::set<std::string>{"GetChannelProxy", "Release"}));
}

TEST(Module, HostLoadsUsesAndReleasesTheProxy) {
    void* lib = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto get = reinterpret_cast<IChannelProxy* (*)()>(dlsym(lib, "GetChannelProxy"));
    auto release = reinterpret_cast<void (*)()>(dlsym(lib, "Release"));
    ASSERT_TRUE(get && release);

    IChannelProxy* proxy = get();
    ASSERT_EQ(get(), proxy);
    EXPECT_TRUE(proxy->SetUserInfo(L"acc", L"tax", L"g", L"p", L"pos", L"tok", L"k"));
    EXPECT_STREQ(proxy->GetToken(), L"tok");
    Handler handler;
    EXPECT_TRUE(proxy->RegisterNotifyHandler(&handler));
    BaseLib::CList<CActivity> list;
    list.Add(new CActivity());
    EXPECT_TRUE(proxy->Notify(L"acc", L"tax", 1, &list));
    EXPECT_EQ(handler.lastAccount, L"acc");
    EXPECT_EQ(handler.lastOrigin, 1);
    EXPECT_EQ(handler.lastCount, 1);

    release();
    release();  // a second release does nothing
    IChannelProxy* fresh = get();
    EXPECT_STREQ(fresh->GetToken(), L"");
    handler.lastCount = -2;
    EXPECT_TRUE(fresh->Notify(L"acc", L"tax", 1, &list));
    EXPECT_EQ(handler.lastCount, -2);  // handlers were forgotten
    release();
    dlclose(lib);
}

// The built library as a host sees it: loaded at run time, two exports only.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "TestOs.h"
#include "skiffline/IChannelProxy.h"

namespace {

const std::string kLibrary = std::string(SKIFFLINE_BUILT_MODULE_DIR) + "/" + testing_support::ModuleFileName();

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
    std::vector<std::string> exported;
    ASSERT_TRUE(testing_support::ExportedNames(kLibrary, exported));
    std::set<std::string> names(exported.begin(), exported.end());
    EXPECT_EQ(exported.size(), names.size());
    EXPECT_EQ(names, (std::set<std::string>{"GetChannelProxy", "Release"}));
}

TEST(Module, HostLoadsUsesAndReleasesTheProxy) {
    testing_support::LoadedLibrary lib;
    ASSERT_TRUE(lib.Open(kLibrary)) << lib.Error();
    auto get = reinterpret_cast<IChannelProxy* (*)()>(lib.Symbol("GetChannelProxy"));
    auto release = reinterpret_cast<void (*)()>(lib.Symbol("Release"));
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
    EXPECT_TRUE(lib.Close());
}

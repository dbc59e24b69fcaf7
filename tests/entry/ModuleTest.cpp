// The built library as a host sees it: loaded at run time, two exports only.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "TestOs.h"
#include "skiffline/IChannelProxy.h"

namespace {

const std::string kLibrary = std::string(SKIFFLINE_BUILT_MODULE_DIR) + "/" + testing_support::ModuleFileName();

// lastCount tells three outcomes apart: -2 means not called, -1 called with a null list, and
// anything else is the size of the list.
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
    // The set drops repeated names, so equal sizes prove that no name was reported twice.
    EXPECT_EQ(exported.size(), names.size());
    // Compares the whole set, so one extra exported symbol fails the test just as a missing one
    // does.
    EXPECT_EQ(names, (std::set<std::string>{"GetChannelProxy", "Release"}));
}

TEST(Module, HostLoadsUsesAndReleasesTheProxy) {
    testing_support::LoadedLibrary lib;
    ASSERT_TRUE(lib.Open(kLibrary)) << lib.Error();
    // The host has no import library, and the compiler cannot check this cast. The pointer type
    // must match the exported function's signature exactly.
    auto get = reinterpret_cast<IChannelProxy* (*)()>(lib.Symbol("GetChannelProxy"));
    auto release = reinterpret_cast<void (*)()>(lib.Symbol("Release"));
    ASSERT_TRUE(get && release);

    IChannelProxy* proxy = get();
    // A second call returns the same object, so the host shares one proxy however often it asks.
    ASSERT_EQ(get(), proxy);
    EXPECT_TRUE(proxy->SetUserInfo(L"acc", L"tax", L"g", L"p", L"pos", L"tok", L"k"));
    EXPECT_STREQ(proxy->GetToken(), L"tok");
    Handler handler;
    EXPECT_TRUE(proxy->RegisterNotifyHandler(&handler));
    BaseLib::CList<CActivity> list;
    // The list is created by the host and read by the module, which works only while both agree on
    // its layout.
    list.Add(new CActivity());
    EXPECT_TRUE(proxy->Notify(L"acc", L"tax", 1, &list));
    EXPECT_EQ(handler.lastAccount, L"acc");
    EXPECT_EQ(handler.lastOrigin, 1);
    EXPECT_EQ(handler.lastCount, 1);

    release();
    release();  // a second release does nothing
    // The pointer obtained before the release is dead, so the host must ask again. The empty token
    // shows that this is a new proxy without the earlier login.
    IChannelProxy* fresh = get();
    EXPECT_STREQ(fresh->GetToken(), L"");
    // Back to the "not called" mark, because the earlier notification left 1 here.
    handler.lastCount = -2;
    EXPECT_TRUE(fresh->Notify(L"acc", L"tax", 1, &list));
    EXPECT_EQ(handler.lastCount, -2);  // handlers were forgotten
    release();
    EXPECT_TRUE(lib.Close());
}

// A host that unloads without Release: unloading joins nothing (on Windows it
// runs under the loader lock, where a join never returns), so the module
// either releases the proxy itself (POSIX) or stays loaded with it (Windows).
TEST(Module, UnloadingWithALiveProxyReturns) {
    testing_support::LoadedLibrary lib;
    ASSERT_TRUE(lib.Open(kLibrary)) << lib.Error();
    auto get = reinterpret_cast<IChannelProxy* (*)()>(lib.Symbol("GetChannelProxy"));
    ASSERT_TRUE(get);
    // The token serves as a marker: after reopening, it tells whether this proxy survived the
    // unload.
    ASSERT_TRUE(get()->SetUserInfo(L"acc", L"tax", L"g", L"p", L"pos", L"tok", L"k"));
    EXPECT_TRUE(lib.Close());

    ASSERT_TRUE(lib.Open(kLibrary)) << lib.Error();
    // Addresses taken from the first load are not valid for the second, so both functions are
    // looked up again.
    get = reinterpret_cast<IChannelProxy* (*)()>(lib.Symbol("GetChannelProxy"));
    auto release = reinterpret_cast<void (*)()>(lib.Symbol("Release"));
    ASSERT_TRUE(get && release);
#ifdef _WIN32
    EXPECT_STREQ(get()->GetToken(), L"tok") << "the module stayed loaded with its proxy";
#else
    EXPECT_STREQ(get()->GetToken(), L"") << "unloading released the proxy";
#endif
    release();
    EXPECT_TRUE(lib.Close());
}

// Strings the module filled, destroyed by the host after FreeLibrary.
TEST(Module, StringsTheModuleFilledOutliveTheUnload) {
#ifndef _WIN32
    GTEST_SKIP() << "dlclose unmaps the library here: hosts destroy module-filled strings first (docs/windows.md)";
#else
    // Declared outside the block so that they are still alive after the library has been closed.
    // Their buffers must therefore come from memory that does not vanish with the module.
    CStringT taxpayer;
    CStringT account, taxpayerAgain, group, person, token, area;
    CStringT time;
    {
        testing_support::LoadedLibrary lib;
        ASSERT_TRUE(lib.Open(kLibrary)) << lib.Error();
        auto get = reinterpret_cast<IChannelProxy* (*)()>(lib.Symbol("GetChannelProxy"));
        auto release = reinterpret_cast<void (*)()>(lib.Symbol("Release"));
        ASSERT_TRUE(get && release);
        IChannelProxy* proxy = get();
        ASSERT_TRUE(proxy->SetUserInfo(L"acc", L"tax-9", L"g", L"p", L"pos", L"tok", L"k"));
        proxy->GetTaxpayerNo(taxpayer);
        proxy->GetUserInfo(account, taxpayerAgain, group, person, token, area);
        time = proxy->GetServerTime();
        // Releases the proxy before the unload, so from here on the strings can rely on neither
        // the proxy nor the module.
        release();
        EXPECT_TRUE(lib.Close());
    }
    EXPECT_STREQ(taxpayer.GetString(), L"tax-9");
    EXPECT_STREQ(account.GetString(), L"acc");
    // Emptying one of two strings that share a buffer must leave the other intact. The last owner
    // then frees the buffer, in the host's code.
    CStringT copy = taxpayer;  // shared, then both released here
    taxpayer.Empty();
    account = L"host's own";
    EXPECT_STREQ(copy.GetString(), L"tax-9");
#endif
}

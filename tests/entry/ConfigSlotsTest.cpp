/*
 * Checks the CChannelProxy calls that are answered from CConfigData: database paths, the server
 * time and the host's proxy record. Some tests put values into the configuration singleton and
 * read them through the proxy, others go the opposite way. Deleting the proxy also discards the
 * configuration, so each test starts without the state of the one before.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigData.h"
#include "entry/ChannelProxy.h"
#include "platform/os/FileSystem.h"

using namespace testing_support;

namespace {

class ConfigSlots : public ::testing::Test {
protected:
    void SetUp() override { proxy = CChannelProxy::GetInstance(); }
    void TearDown() override { CChannelProxy::DeleteInstance(); }
    // As a member it is built before SetUp and destroyed after TearDown, so it outlives the
    // singleton that works with its files.
    ModuleFixture module;
    CChannelProxy* proxy = nullptr;
};

}  // namespace

TEST_F(ConfigSlots, GetDBNameCopiesTheTemplateAndAppendsThePath) {
    module.module().Write("data/content.db", "template bytes");
    // The text already in the string shows that GetDBName appends to it. Callers that want the
    // bare path must pass an empty string.
    BaseLib::CTString path(L"prefix:");
    ASSERT_TRUE(proxy->GetDBName(L"acc", &path));
    std::wstring got = path.Str().substr(7);
    EXPECT_EQ(path.Str().substr(0, 7), L"prefix:");
    // "/acc/content.db" has 15 characters.
    EXPECT_EQ(got.substr(got.size() - 15), testing_support::Native(L"/acc/content.db"));
    EXPECT_EQ(ReadAll(FileSys::ToNative(got)), "template bytes");
}

TEST_F(ConfigSlots, GetDBNameRefusals) {
    LogCapture log;
    BaseLib::CTString path;
    EXPECT_FALSE(proxy->GetDBName(L"", &path));
    EXPECT_FALSE(proxy->GetDBName(nullptr, &path));
    EXPECT_EQ(log.Count(L"传入的用户信息为空"), 2);
    EXPECT_FALSE(proxy->GetDBName(L"acc", nullptr));
    // Takes the template away so that the next call has nothing to copy. The result is ignored
    // because an absent file serves just as well.
    std::remove((module.module().path() + "data/content.db").c_str());
    EXPECT_FALSE(proxy->GetDBName(L"nobody", &path));  // no database and no template
    EXPECT_TRUE(path.IsEmpty());
}

TEST_F(ConfigSlots, ServerTimeAndHostProxyRecord) {
    EXPECT_STREQ(proxy->GetServerTime(), L"");
    CConfigData::GetInstance()->SetServerTime(L"2024-03-01 08:05:09");
    EXPECT_STREQ(proxy->GetServerTime(), L"2024-03-01 08:05:09");
    // A null record must be tolerated, and the real one set afterwards must still be kept.
    proxy->SetNetProxy(nullptr);
    NetProxyInfo info;
    info.mode = 2;
    info.server = L"proxy.local";
    info.port = 3128;
    proxy->SetNetProxy(&info);
    NetProxyInfo kept = CConfigData::GetInstance()->GetHostNetProxy();
    EXPECT_EQ(kept.mode, 2);
    EXPECT_EQ(kept.server, BaseLib::CTString(L"proxy.local"));
    EXPECT_EQ(kept.port, 3128);
    CChannelProxy::DeleteInstance();  // the configuration goes with the proxy
    // The old pointer is dead after DeleteInstance, so it has to be fetched again before use.
    proxy = CChannelProxy::GetInstance();
    EXPECT_STREQ(proxy->GetServerTime(), L"");
}

TEST_F(ConfigSlots, GetDBNameRefusesAnAccountThatIsNotValidUtf16) {
    module.module().Write("data/content.db", "template bytes");
    // A low surrogate with no high one before it. Dropping it silently would turn the account into
    // "az" and mix up the data of two users.
    const std::wstring lone = std::wstring(L"a") + static_cast<wchar_t>(0xDC00) + L"z";
    LogCapture log;
    BaseLib::CTString path;
    EXPECT_FALSE(proxy->GetDBName(lone.c_str(), &path));
    EXPECT_TRUE(log.Contains(L"account is not valid UTF-16"));
    EXPECT_TRUE(path.Str().empty());
    EXPECT_TRUE(CConfigData::GetInstance()->GetDBName(lone).empty());
    // Nothing was made for it, and in particular not the folder of "az".
    EXPECT_FALSE(FileSys::IsPathFind(CConfigData::GetInstance()->GetUserDataPath(L"az") + L"content.db"));
}

/*
 * Checks when CConfigData looks at its files again. The first fixture sets a check interval of one
 * minute, so a test reads values once, changes or deletes the files, and then moves the monotonic
 * clock past the interval to see the change arrive. The second fixture leaves the interval unset
 * and counts log lines for a proxy file that comes and goes.
 */
#include <filesystem>

#include "ConfigTestFixture.h"

using testing_support::LogCapture;
using testing_support::ScopedEnv;

namespace {

// A deployed file: old enough to count as settled.
void Settle(const std::string& path, long nanoseconds) {
    ASSERT_TRUE(testing_support::SetModifiedTime(path, 1700000000, nanoseconds));
}

}  // namespace

// The variable is a member, so it is set while the test object is being built, before SetUp
// creates the CConfigData under test.
class CheckIntervalTest : public ConfigTest {
protected:
    // One minute: nothing is looked at again unless the test moves the clock on.
    ScopedEnv interval{"SKIFFLINE_CONFIG_CHECK_MS", "60000"};

    void WriteAll(const std::string& value, int timeout, int proxyMode, long nanoseconds) {
        Settle(ModuleFile("channel/ChannelSQL.xml",
                          "<catalog><row id=\"A\" value=\"" + value + "\"/></catalog>"),
               nanoseconds);
        Settle(ModuleFile("channel/channel.xml",
                          "<root><timeout>" + std::to_string(timeout) + "</timeout></root>"),
               nanoseconds);
        Settle(RootFile("quarvel/common/proxy.ini",
                        "[PortalNetwork]\nProxyEnable=1\nProxyServer=p\nProxyPort=1\nProxyMode=" +
                            std::to_string(proxyMode) + "\n"),
               nanoseconds);
    }
    std::wstring ProxyType() {
        NetProxyInfo info;
        config->GetNetProxy(info);
        return info.type.Str();
    }
};

TEST_F(CheckIntervalTest, AnEditTakesEffectOnceTheIntervalHasPassed) {
    WriteAll("one", 5000, 2, testing_support::FileTimeTick());
    EXPECT_EQ(config->GetSQL(L"A"), L"one");
    EXPECT_EQ(config->GetTimeOut(), 5000);
    EXPECT_EQ(ProxyType(), L"socks5");

    // The new files have the same sizes and the same whole second as the old ones ("one" and
    // "two", 5000 and 7000). A change check that ignored the sub-second part of the modification
    // time would miss this edit.
    WriteAll("two", 7000, 0, 2 * testing_support::FileTimeTick());
    EXPECT_EQ(config->GetSQL(L"A"), L"one") << "no file is looked at within the interval";
    EXPECT_EQ(config->GetTimeOut(), 5000);
    EXPECT_EQ(ProxyType(), L"socks5");

    // 61 s is just past the 60000 ms interval, so the next read of each value has to check its
    // file.
    Clock::AdvanceMonotonic(std::chrono::seconds(61));
    EXPECT_EQ(config->GetSQL(L"A"), L"two");
    EXPECT_EQ(config->GetTimeOut(), 7000);
    EXPECT_EQ(ProxyType(), L"http");
}

TEST_F(CheckIntervalTest, ADeletedFileCountsAtTheNextCheck) {
    WriteAll("one", 5000, 2, testing_support::FileTimeTick());
    EXPECT_EQ(config->GetSQL(L"A"), L"one");
    std::filesystem::remove(ModulePath("channel/ChannelSQL.xml"));
    std::filesystem::remove(ModulePath("channel/channel.xml"));
    Clock::AdvanceMonotonic(std::chrono::seconds(61));
    // Values read before the deletion must not survive it: the lookups turn empty and the timeout
    // goes back to its default of 10000.
    EXPECT_EQ(config->GetSQL(L"A"), L"");
    EXPECT_EQ(config->GetTimeOut(), 10000);
    EXPECT_EQ(config->GetChannelServer(0), L"");
}

class ProxyFileLogTest : public ConfigTest {};

TEST_F(ProxyFileLogTest, AMissingProxyFileIsLoggedOncePerDisappearance) {
    const std::wstring line = L"代理文件不存在，filename=" +
                              testing_support::Native(fixture.RootDir() + L"quarvel/common/proxy.ini");
    LogCapture log;
    NetProxyInfo info;
    for (int i = 0; i < 5; ++i) config->GetNetProxy(info);
    EXPECT_EQ(log.Count(line), 1) << "checked at every use here, but logged only when found missing";
    EXPECT_EQ(info.mode, 0);

    RootFile("quarvel/common/proxy.ini", "[PortalNetwork]\nProxyEnable=1\nProxyServer=p\nProxyPort=8\n");
    config->GetNetProxy(info);
    EXPECT_EQ(info.mode, 2);
    // A second disappearance earns a second line. Five calls gave one, the file was then read, and
    // the two calls below add one more, which makes 2.
    std::filesystem::remove(RootPath("quarvel/common/proxy.ini"));
    NetProxyInfo fresh;
    config->GetNetProxy(fresh);
    config->GetNetProxy(fresh);
    EXPECT_EQ(fresh.mode, 0);
    EXPECT_EQ(log.Count(line), 2);
}

// Deployment files that another program holds without sharing (a virus
// scanner, an editor): the version read before stays in use, the file is
// named with the reason, and it is read again once it is free. Only Windows
// lets a program hold a file so.
#include "ConfigTestFixture.h"

using testing_support::HeldFile;
using testing_support::LogCapture;

namespace {

struct DeploymentFile {
    const char* relative;  // below the module folder, or the system root for proxy.ini
    bool underRoot;
    std::string (*content)(const std::string& value);
    std::wstring (*read)(CConfigData& config);
};

std::string ProxyIni(const std::string& server) {
    return "[PortalNetwork]\nProxyEnable=1\nProxyMode=0\nProxyServer=" + server + "\nProxyPort=8080\n";
}
std::wstring ProxyServer(CConfigData& config) {
    NetProxyInfo info;
    config.GetNetProxy(info);
    return info.server.Str();
}
std::string ChannelXml(const std::string& appId) {
    return "<root><taxBureau><channelServer addr=\"http://127.0.0.1:1\"/></taxBureau><NoticeAppID>" + appId +
           "</NoticeAppID></root>";
}
std::wstring NoticeAppId(CConfigData& config) { return config.GetNoticeAppId(); }
std::string SqlCatalog(const std::string& text) { return "<root><row id=\"PROBE\" value=\"" + text + "\"/></root>"; }
std::wstring CatalogText(CConfigData& config) { return config.GetSQL(L"PROBE"); }
std::string LarkspurIni(const std::string& code) {
    return "[Filter]\nSoftCode=" + code + "\n[Form]\nFormName=" + code + "\n";
}
std::wstring LarkspurValues(CConfigData& config) {
    return config.GetSoftCode() + L"|" + config.GetFormOptions().formName;
}

}  // namespace

TEST_F(ConfigTest, AHeldDeploymentFileKeepsTheVersionReadBefore) {
    const DeploymentFile files[] = {
        {"quarvel/common/proxy.ini", true, ProxyIni, ProxyServer},
        {"channel/channel.xml", false, ChannelXml, NoticeAppId},
        {"channel/ChannelSQL.xml", false, SqlCatalog, CatalogText},
        {"channel/Larkspur.ini", false, LarkspurIni, LarkspurValues},
    };
    for (const DeploymentFile& file : files) {
        auto write = [&](const std::string& value) {
            return file.underRoot ? RootFile(file.relative, file.content(value))
                                  : ModuleFile(file.relative, file.content(value));
        };
        const std::string path = write("first");
        const std::wstring first = file.read(*config);
        ASSERT_NE(first.find(L"first"), std::wstring::npos) << file.relative;
        write("second");
        HeldFile held;
        if (!held.Hold(path)) GTEST_SKIP() << "no program can hold a file without sharing here";
        LogCapture log;
        EXPECT_EQ(file.read(*config), first) << file.relative;
        EXPECT_EQ(file.read(*config), first) << file.relative;
        EXPECT_EQ(log.Count(testing_support::Native(W(path)) +
                            L" cannot be read (held by another program), the version read before stays in use"),
                  1)
            << file.relative;
        held.Release();
        EXPECT_NE(file.read(*config).find(L"second"), std::wstring::npos) << file.relative;
    }
}

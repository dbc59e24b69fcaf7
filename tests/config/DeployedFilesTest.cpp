// The module folder as the build assembles it: the files a deployment starts from.
#include <gtest/gtest.h>
#include <filesystem>

#include "ConfigTestFixture.h"
#include "platform/base/IniFile.h"
#include "platform/base/Xml.h"

using testing_support::Exists;

namespace {

// Points at the build's own output folder, not at the temporary copy that the ConfigTest fixture
// uses.
std::wstring Built(const char* relative) {
    return Text::FromUtf8(std::string(SKIFFLINE_BUILT_MODULE_DIR) + "/" + relative);
}

// Asks for the key with a default that no option file would hold, so getting that default back
// means the key is absent. A key that is present but empty still counts, which matters for
// SoftCode: it must be listed although its deployed value is empty.
bool HasKey(const wchar_t* file, const wchar_t* section, const wchar_t* key) {
    CIniFile ini;
    ini.SetFilePath(Built(Text::ToUtf8(file).c_str()));
    return ini.GetValue(section, key, L"\x01missing") != L"\x01missing";
}

}  // namespace

TEST(DeployedFilesTest, ChannelXmlCarriesEveryElementRead) {
    Generic::CXml xml;
    ASSERT_TRUE(xml.Open(Built("channel/channel.xml")));
    for (const wchar_t* origin : {L"taxBureau", L"localTaxBureau", L"kestrel"})
        for (const wchar_t* server : {L"channelServer", L"fileServer"}) {
            std::wstring xpath = std::wstring(L"/root/") + origin + L"/" + server;
            std::wstring addr = xml.SelectSingleNode(xpath).GetAttribute(L"addr", L"");
            // rfind with position 0 can match only at the start, so this is a prefix test: the
            // result is 0 for "http..." and npos otherwise.
            EXPECT_EQ(addr.rfind(L"http", 0), 0u) << Text::ToUtf8(xpath);
            EXPECT_NE(addr.back(), L'/') << "API paths start with /";
        }
    // The default of -1 makes a missing element fail the same check as a zero or negative value.
    EXPECT_GT(xml.SelectSingleNode(L"//timeout").GetValue(static_cast<int32_t>(-1)), 0);
    EXPECT_GT(xml.SelectSingleNode(L"//taxBureauGetActivityTime").GetValue(static_cast<int32_t>(-1)), 0);
    for (const wchar_t* text : {L"//ChannelId", L"//AccessType", L"//NoticeAppID"})
        EXPECT_FALSE(xml.SelectSingleNode(text).GetValue(L"").empty()) << Text::ToUtf8(text);
}

TEST(DeployedFilesTest, WebApiCatalogHasAllTwelveIds) {
    Generic::CXml xml;
    ASSERT_TRUE(xml.Open(Built("channel/WebAPI.xml")));
    const wchar_t* ids[] = {L"GET_ACTIVITYLIST_V1", L"GET_ACTIVITYLIST_V2", L"GET_FEEDBACK_INFO",
                            L"GET_HISTORY",         L"GET_HISTORY_V2",      L"RECEIPT",
                            L"RECEIPT_V2",          L"DOWNLOAD_FILE",       L"GET_MAIN_PAGE",
                            L"UPLOAD_FILE_PACKAGE", L"SEND_SHORT_MSG",      L"GET_COLLECTION_PERIOD"};
    for (const wchar_t* id : ids) {
        Generic::CXmlNodes rows = xml.SelectNodes(std::wstring(L"//row[@id='") + id + L"']");
        // Exactly one row per id: a missing id gives 0 and a duplicate gives 2. Stopping here also
        // keeps GetItem(0) below from being called on an empty list.
        ASSERT_EQ(rows.GetCount(), 1) << Text::ToUtf8(id);
        // Paths start with "/" and server addresses end without one, so address plus path joins
        // with a single slash.
        EXPECT_EQ(rows.GetItem(0).GetAttribute(L"value", L"").rfind(L"/", 0), 0u) << Text::ToUtf8(id);
    }
    // Together with the loop above, a total of 12 rules out rows with other ids. A new API needs
    // its id in the list and a higher count here.
    EXPECT_EQ(xml.SelectNodes(L"//row").GetCount(), 12);
}

TEST(DeployedFilesTest, OptionFilesAreInPlace) {
    EXPECT_TRUE(HasKey(L"channel/Larkspur.ini", L"Other", L"CheckArea"));
    EXPECT_TRUE(HasKey(L"channel/Larkspur.ini", L"Form", L"NeedUpdateRecentForm"));
    EXPECT_TRUE(HasKey(L"channel/Larkspur.ini", L"Form", L"FormName"));
    EXPECT_TRUE(HasKey(L"channel/Larkspur.ini", L"Filter", L"SoftCode"));
    EXPECT_TRUE(HasKey(L"config/Ledgerhall.ini", L"KestrelServer", L"BaseUrl"));
    EXPECT_TRUE(HasKey(L"config/Ledgerhall.ini", L"KestrelServer", L"GetCompanyDetail"));
    EXPECT_TRUE(HasKey(L"Deamon.ini", L"DBRepair", L"UpdateSQL"));
    EXPECT_TRUE(Exists(std::string(SKIFFLINE_BUILT_MODULE_DIR) + "/channel/AbnormalFormData.ini"));
    EXPECT_FALSE(Exists(std::string(SKIFFLINE_BUILT_MODULE_DIR) + "/channel/proxy.key"))
        << "the key is a deployment setting";

    Generic::CXml types;
    ASSERT_TRUE(types.Open(Built("config/BusinessType.xml")));
    // Rows with ProcessType 10 are the ones GetNotifyBizTypes collects. Without any, its list
    // would be empty.
    EXPECT_GT(types.SelectNodes(L"//row[@ProcessType='10']").GetCount(), 0);
}

// The module reading its own deployed files (a copy of the built folder).
TEST_F(ConfigTest, DeployedDefaultsReadThroughTheModule) {
    EXPECT_FALSE(config->GetChannelServer(0).empty());
    EXPECT_FALSE(config->GetChannelServer(1).empty());
    EXPECT_FALSE(config->GetChannelServer(4).empty());
    EXPECT_FALSE(config->GetFileServer(1).empty());
    // Equal to the value GetTimeOut falls back to when channel.xml is missing.
    EXPECT_EQ(config->GetTimeOut(), 10000);
    EXPECT_GT(config->GetTimerInterval(L"taxBureauGetActivityTime"), 0);
    EXPECT_FALSE(config->GetWebApi(L"GET_ACTIVITYLIST_V1").empty());
    EXPECT_FALSE(config->GetNeedUpdateRecentForm());
    EXPECT_EQ(config->GetSoftCode(), L"");
    EXPECT_FALSE(config->GetNotifyBizTypes().empty());
}

// The shipped option file documents the built-in limits: removing it changes nothing.
TEST_F(ConfigTest, DeployedResourceLimitsAreTheDefaults) {
    struct Values {
        Zip::Limits unzip;
        int64_t reply;
        int32_t allowance, rate;
    };
    // Reads every limit in one go, so the values with the file and without it come from the same
    // getters. A new limit has to be added to the struct, to this list and to the comparisons
    // below.
    auto read = [&] {
        return Values{config->GetUnzipLimits(), config->GetMaxTextReplyBytes(),
                      config->GetTextTransferAllowanceMs(), config->GetMinDownloadRate()};
    };
    Values deployed = read();
    // No check interval is set in this fixture, and the second read has to reflect the removal at
    // once.
    std::filesystem::remove(std::filesystem::u8path(ModulePath("channel/Larkspur.ini")));
    Values builtIn = read();
    EXPECT_EQ(deployed.unzip.maxEntries, builtIn.unzip.maxEntries);
    EXPECT_EQ(deployed.unzip.maxTotalBytes, builtIn.unzip.maxTotalBytes);
    EXPECT_EQ(deployed.unzip.maxRatio, builtIn.unzip.maxRatio);
    EXPECT_EQ(deployed.reply, builtIn.reply);
    EXPECT_EQ(deployed.allowance, builtIn.allowance);
    EXPECT_EQ(deployed.rate, builtIn.rate);
    // 64 shifted left by 20 is 67108864, which is 64 MB in bytes. The literal values here stop the
    // file and the built-in defaults from drifting together unnoticed.
    EXPECT_EQ(builtIn.reply, int64_t{64} << 20);
    EXPECT_EQ(builtIn.allowance, 120000);
    EXPECT_EQ(builtIn.rate, 1024);
    // A value that is no positive number keeps the default.
    ModuleFile("channel/Larkspur.ini", "[Unzip]\nMaxEntries=-5\nMaxTotalMB=lots\n[Web]\nMaxTextReplyMB=0\n");
    // The three bad values cover a negative number, text and zero. Each setting must fall back by
    // itself, and none may turn into a limit of zero or below.
    EXPECT_EQ(config->GetUnzipLimits().maxEntries, builtIn.unzip.maxEntries);
    EXPECT_EQ(config->GetUnzipLimits().maxTotalBytes, builtIn.unzip.maxTotalBytes);
    EXPECT_EQ(config->GetMaxTextReplyBytes(), builtIn.reply);
}

/*
 * Pins down how the settings of channel/channel.xml come back from the configuration object:
 * server addresses by origin, channel identity, time-out, notice app id and timer interval, and
 * what is logged when a deployment file is absent or broken. A test writes the file, asks, then
 * rewrites or removes it and asks again of the same object, so the order of writes and lookups is
 * what shows which values are kept and which follow the file. Where log lines are checked, the
 * capture must exist before the lookups that cause them.
 */
#include <filesystem>

#include "ConfigTestFixture.h"

using testing_support::LogCapture;

namespace {

// An empty body still gives a well-formed document with an empty root, so a missing element is
// tested apart from a malformed file. Tests that need broken XML write the file directly instead.
std::string ChannelXml(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n" + body + "</root>\n";
}

// All six addresses differ, so a lookup that takes the wrong section or the wrong kind of server
// cannot pass.
const char kServers[] =
    "<taxBureau><channelServer addr=\"http://tb-channel\"/><fileServer "
    "addr=\"http://tb-file\"/></taxBureau>\n"
    "<kestrel><channelServer addr=\"http://k-channel\"/><fileServer addr=\"http://k-file\"/></kestrel>\n"
    "<localTaxBureau><channelServer addr=\"http://ltb-channel\"/><fileServer addr=\"http://ltb-file\"/>"
    "</localTaxBureau>\n";

}  // namespace

class ChannelSettingsTest : public ConfigTest {
protected:
    // Replaces the whole file: a setting left out of the body is gone for the next lookup.
    void WriteChannel(const std::string& body) { ModuleFile("channel/channel.xml", ChannelXml(body)); }
    // As the module names it in its lines.
    std::wstring ChannelPath() const { return W(testing_support::Native(ModulePath("channel/channel.xml"))); }
};

// The two lookups treat an unknown origin differently: 2, 3, 5 and -1 have no channel server,
// while their file server falls back to the localTaxBureau one.
TEST_F(ChannelSettingsTest, OriginsSelectServers) {
    WriteChannel(kServers);
    struct Case {
        int32_t origin;
        const wchar_t* channel;
        const wchar_t* file;
    } cases[] = {
        {0, L"http://tb-channel", L"http://tb-file"},
        {1, L"http://k-channel", L"http://k-file"},
        {4, L"http://ltb-channel", L"http://ltb-file"},
        {2, L"", L"http://ltb-file"},
        {3, L"", L"http://ltb-file"},
        {5, L"", L"http://ltb-file"},
        {-1, L"", L"http://ltb-file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(config->GetChannelServer(c.origin), c.channel) << c.origin;
        EXPECT_EQ(config->GetFileServer(c.origin), c.file) << c.origin;
    }
}

TEST_F(ChannelSettingsTest, AddressesAreCachedOnlyOnceNonEmptyAndNeedTheFile) {
    WriteChannel("<taxBureau><channelServer addr=\"\"/></taxBureau>");
    EXPECT_EQ(config->GetChannelServer(0), L"");
    WriteChannel("<taxBureau><channelServer addr=\"http://first\"/></taxBureau>");
    EXPECT_EQ(config->GetChannelServer(0), L"http://first") << "an empty address is read again";
    WriteChannel("<taxBureau><channelServer addr=\"http://second\"/></taxBureau>");
    EXPECT_EQ(config->GetChannelServer(0), L"http://first") << "a found address is kept";

    // An address was already kept at this point, yet the answer is empty: the kept value counts
    // only while the file exists and parses.
    ModuleFile("channel/channel.xml", "<root><taxBureau>");  // malformed: does not open
    EXPECT_EQ(config->GetChannelServer(0), L"");
    std::filesystem::remove(ModulePath("channel/channel.xml"));
    EXPECT_EQ(config->GetChannelServer(0), L"");
    EXPECT_EQ(config->GetFileServer(0), L"");
}

TEST_F(ChannelSettingsTest, IdentityIsReadOnceAndKept) {
    WriteChannel("<ChannelId>  </ChannelId>");
    // This empty answer must not be kept, or the AT-1 of the next file would never be seen.
    EXPECT_EQ(config->GetAccessType(), L"") << "missing element";
    WriteChannel("<ChannelId>CH-1</ChannelId><AccessType>AT-1</AccessType>");
    EXPECT_EQ(config->GetChannelId(), L"CH-1");
    EXPECT_EQ(config->GetAccessType(), L"AT-1");
    WriteChannel("<ChannelId>CH-2</ChannelId><AccessType>AT-2</AccessType>");
    EXPECT_EQ(config->GetChannelId(), L"CH-1");
    EXPECT_EQ(config->GetAccessType(), L"AT-1");
}

TEST_F(ChannelSettingsTest, IdentityIsEmptyWithoutAReadableFile) {
    // In the last content the text x stands before the mismatched end tag; no part of a document
    // that fails to parse may come through.
    for (const char* content : {"", "not xml at all", "<root><ChannelId>x</root>"}) {
        ModuleFile("channel/channel.xml", content);
        EXPECT_EQ(config->GetChannelId(), L"") << content;
        EXPECT_EQ(config->GetAccessType(), L"") << content;
    }
}

// The value follows the file at each call, since one object answers every case in turn. With two
// timeout elements the first in document order wins even when nested deeper, hence 7 and not 8.
// 99999999999 does not fit in 32 bits (the maximum is 2147483647) and gives the default, not a
// truncated number.
TEST_F(ChannelSettingsTest, TimeOutFallsBackTo10000) {
    struct Case {
        const char* body;
        int32_t expected;
    } cases[] = {
        {"<timeout>5000</timeout>", 5000},
        {"<timeout>abc</timeout>", 10000},
        {"<timeout></timeout>", 10000},
        {"<other>5</other>", 10000},
        {"<a><timeout>7</timeout></a><timeout>8</timeout>", 7},
        {"<timeout>99999999999</timeout>", 10000},
    };
    LogCapture log;
    for (const Case& c : cases) {
        WriteChannel(c.body);
        EXPECT_EQ(config->GetTimeOut(), c.expected) << c.body;
    }
    // The timeout element itself is complete here; the unclosed root alone makes the default
    // apply.
    ModuleFile("channel/channel.xml", "<root><timeout>5000</timeout>");
    EXPECT_EQ(config->GetTimeOut(), 10000) << "malformed";
    EXPECT_TRUE(log.MessagesOf(L"CConfigData::GetIntValue").empty()) << "only a missing file is logged";

    EXPECT_EQ(config->GetIntValue(W(ModulePath("channel/none.xml"))), 10000);
    // The capture has run since before the loop, so this exact match also proves that the missing
    // file was logged once. The text says that the file does not exist or the xpath is empty.
    EXPECT_EQ(log.MessagesOf(L"CConfigData::GetIntValue"),
              std::vector<std::wstring>{L"文件不存在或xpath路径为空"});
}

TEST_F(ChannelSettingsTest, NoticeAppIdFollowsTheFile) {
    WriteChannel("<NoticeAppID>app-1</NoticeAppID>");
    EXPECT_EQ(config->GetNoticeAppId(), L"app-1");
    WriteChannel("<NoticeAppID>app-2</NoticeAppID>");
    EXPECT_EQ(config->GetNoticeAppId(), L"app-2") << "not cached";
    // With the element gone the answer is empty; app-2 must not linger.
    WriteChannel("");
    EXPECT_EQ(config->GetNoticeAppId(), L"");

    LogCapture log;
    std::filesystem::remove(ModulePath("channel/channel.xml"));
    EXPECT_EQ(config->GetNoticeAppId(), L"");
    EXPECT_EQ(log.MessagesOf(L"CConfigData::GetStringValue"),
              std::vector<std::wstring>{L"文件不存在或xpath路径为空"});
}

// The fallback here is 0, unlike the 10000 of the time-out, so a caller can tell that no interval
// is configured.
TEST_F(ChannelSettingsTest, TimerIntervalIsZeroUnlessANumberIsThere) {
    struct Case {
        const char* content;
        int32_t expected;
    } cases[] = {
        {"<root><taxBureauGetActivityTime>60000</taxBureauGetActivityTime></root>", 60000},
        {"<root><taxBureauGetActivityTime>soon</taxBureauGetActivityTime></root>", 0},
        {"<root/>", 0},
        {"<root><taxBureauGetActivityTime>60000</root>", 0},
    };
    for (const Case& c : cases) {
        ModuleFile("channel/channel.xml", c.content);
        EXPECT_EQ(config->GetTimerInterval(L"taxBureauGetActivityTime"), c.expected) << c.content;
    }
    EXPECT_EQ(config->GetTimerInterval(L"bad name["), 0);
    std::filesystem::remove(ModulePath("channel/channel.xml"));
    EXPECT_EQ(config->GetTimerInterval(L"taxBureauGetActivityTime"), 0);
}

TEST_F(ChannelSettingsTest, ABrokenOrMissingDeploymentFileIsNamedOncePerVersion) {
    LogCapture log;
    // Counts the records that begin with the given text. Matching only the start leaves the
    // parser's own detail after the colon free to vary. Counts add up over the whole test, because
    // the capture is never cleared.
    auto told = [&](const std::wstring& start) {
        int n = 0;
        for (const LogRecord& record : log.Records())
            if (record.message.rfind(start, 0) == 0) ++n;
        return n;
    };
    const std::wstring channel = ChannelPath() + L" cannot be used: ";
    ModuleFile("channel/channel.xml", "<root><taxBureau><channelServer addr=\"http://x\"></root>");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(config->GetChannelServer(0), L"");
    EXPECT_EQ(told(channel + L"it is no well-formed XML: "), 1);
    // Still malformed but with different content, so it is a new version. The two different
    // getters that follow add one line between them, taking the total from 1 to 2.
    ModuleFile("channel/channel.xml", "<root><taxBureau><channelServer addr=\"http://x\"/></taxBureau>");
    config->GetChannelServer(0);
    config->GetTimeOut();
    EXPECT_EQ(told(channel + L"it is no well-formed XML: "), 2) << "a new version is told again";
    // Well-formed, but element names are case-sensitive: taxbureau is not taxBureau, so no address
    // is found. Asking for two origins still gives a single line.
    WriteChannel("<taxbureau><channelServer addr=\"http://x\"/></taxbureau>");
    config->GetChannelServer(0);
    config->GetChannelServer(1);
    EXPECT_EQ(told(channel + L"no /root/taxBureau, /root/kestrel or /root/localTaxBureau channelServer has an addr"),
              1);
    std::filesystem::remove(ModulePath("channel/channel.xml"));
    config->GetChannelServer(0);
    config->GetChannelId();
    EXPECT_EQ(told(channel + L"the file is missing, so no server address is known"), 1);
    WriteChannel(kServers);
    // Compares the size of the whole log, so a line of any wording would fail the check, not just
    // the ones counted above.
    const size_t before = log.Records().size();
    EXPECT_EQ(config->GetChannelServer(0), L"http://tb-channel");
    EXPECT_EQ(log.Records().size(), before) << "a sound file says nothing";

    // The statement catalog: its absence is named, not taken for a missing database.
    std::filesystem::remove(ModulePath("channel/ChannelSQL.xml"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(config->GetSQL(L"ADD_ACTIVITY"), L"");
    EXPECT_EQ(told(W(testing_support::Native(ModulePath("channel/ChannelSQL.xml"))) +
                   L" cannot be used: the file is missing, so no entry of it can be found"),
              1);
    // The row is complete and only the closing rows tag is missing, yet the entry is not served.
    // The path in the message keeps this count apart from that of channel.xml.
    ModuleFile("channel/WebAPI.xml", "<rows><row id=\"A\" value=\"/a\"/>");
    EXPECT_EQ(config->GetWebApi(L"A"), L"");
    EXPECT_EQ(told(W(testing_support::Native(ModulePath("channel/WebAPI.xml"))) +
                   L" cannot be used: it is no well-formed XML: "),
              1);
}

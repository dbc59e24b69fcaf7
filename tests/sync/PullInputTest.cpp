// What a host may hand a pull: values far longer than any real one are
// refused at once, on the host's thread, with a line that does not repeat
// them; values within the bounds are masked in the log however they repeat.
#include "SyncFixture.h"
#include "platform/base/Text.h"

using namespace synctest;
using testing_support::LogCapture;

namespace {

// True when some logged message holds a run of the text's first characters.
bool Leaked(const LogCapture& log, const std::wstring& text) {
    const std::wstring probe = text.substr(0, 256);
    for (const std::wstring& message : log.Messages())
        if (message.find(probe) != std::wstring::npos) return true;
    return false;
}

}  // namespace

class PullInputTest : public SyncTest {};

TEST_F(PullInputTest, OverlongValuesAreRefusedBeforeTheTimersCycleWithoutBeingLogged) {
    WriteChannelXml(3000, 5000);  // the timer's first cycle comes 5 s after the pull that starts it
    Cycle();
    LogCapture log;
    // Near-misses of the token fill the settings text: the shape a search of the
    // token spends the square of the lengths on.
    const std::wstring token = std::wstring(400000, L'a') + L"b";
    const std::wstring misses(1600000, L'a');
    const std::wstring key(70000, L'k');
    const std::wstring fine = L"areaCode=3300;productCode=x05839461728306y;appKey=ak|1;";
    struct Case {
        std::wstring account, token, settings, refusal;
    } cases[] = {
        {kAccount, token, fine + L"dataPath=" + misses.substr(0, 900000) + L";",
         L"refused: the token has 400001 characters, more than 65536"},
        {kAccount, kToken, fine + L"dataPath=" + misses + L";",
         L"refused: the settings text has 1600065 characters, more than 1048576"},
        {kAccount, kToken, L"areaCode=3300;appKey=" + key + L";",
         L"refused: the app key has 70000 characters, more than 65536"},
        {std::wstring(70000, L'u'), kToken, fine, L"refused: the account has 70000 characters, more than 65536"},
    };
    for (const Case& c : cases) {
        proxy->GetRemoteData(c.account.c_str(), kTaxpayer, c.token.c_str(), 0, c.settings.c_str());
        EXPECT_TRUE(log.Contains(c.refusal)) << Text::ToUtf8(c.refusal);
    }
    EXPECT_FALSE(proxy->SetUserInfo(kAccount, kTaxpayer, L"g", L"p", L"pos", token.c_str(), L"k"));
    EXPECT_TRUE(log.Contains(L"refused: the token has 400001 characters, more than 65536"));
    // Every call returned while the only cycle that ran is the first one.
    EXPECT_EQ(handler.Of("finished").size(), 1u);
    EXPECT_FALSE(Leaked(log, misses));
    EXPECT_FALSE(Leaked(log, key));
    EXPECT_FALSE(Leaked(log, std::wstring(70000, L'u')));
    EXPECT_EQ(Text::ToUtf8(proxy->GetToken()), Text::ToUtf8(kToken));
}

TEST_F(PullInputTest, ATokenAtTheBoundIsTakenAndMaskedWhereverItRepeats) {
    std::wstring token;
    for (int i = 0; token.size() < 65536; ++i) token += std::to_wstring(i) + L"-";
    token.resize(65536);
    const std::wstring settings =
        L"areaCode=3300;productCode=x05839461728306y;appKey=ak|1;note=" + token + L"," + token + L";";
    LogCapture log;
    Pull(kAccount, kTaxpayer, token.c_str(), settings.c_str());
    ASSERT_TRUE(handler.WaitFinished(1));
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(Leaked(log, token));
    EXPECT_FALSE(Leaked(log, token.substr(30000)));
    EXPECT_TRUE(std::wstring(proxy->GetToken()) == token);
    bool logged = false;  // the pull's line is there, its values capped
    for (const std::wstring& message : log.MessagesOf(L"CChannelProxy::GetRemoteData"))
        logged = logged || message.rfind(L"acount=acct-9,taxpayerNo=91330000SYNC,token=****", 0) == 0;
    EXPECT_TRUE(logged);
}

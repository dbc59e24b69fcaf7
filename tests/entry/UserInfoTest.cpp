/*
 * Checks how the user's identity enters through SetUserInfo or SetPullInfo, is held in the shared
 * CShareInfo, and comes back out through the proxy's getters. The fixture makes a proxy before
 * each of its tests and deletes it afterwards, which also clears the stored user, so a test starts
 * with user type 3 and an empty token. The remaining tests cover the product family code and the
 * clock text, and undo their own changes to shared state.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "entry/ChannelProxy.h"
#include "platform/os/Clock.h"
#include "shared/ShareInfo.h"

using testing_support::LogCapture;

namespace {

// The pointer belongs to the singleton, not to the fixture. A test that calls DeleteInstance has
// to fetch the proxy again before using it.
class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override { proxy = CChannelProxy::GetInstance(); }
    void TearDown() override { CChannelProxy::DeleteInstance(); }
    CChannelProxy* proxy = nullptr;
};

}  // namespace

TEST_F(ProxyTest, SetUserInfoNeedsAccountTaxpayerAndToken) {
    struct {
        const wchar_t *account, *taxpayer, *token;
        bool ok;
    } cases[] = {
        {L"acc", L"tax", L"tok", true}, {L"acc", L"", L"tok", false},     {L"acc", nullptr, L"tok", false},
        {L"", L"tax", L"tok", false},   {nullptr, L"tax", L"tok", false}, {L"acc", L"tax", L"", false},
    };
    for (const auto& c : cases) {
        // Starts each row without a user. Otherwise the accepted first row would leave user type 0
        // behind and the refused rows could not show type 3.
        CChannelProxy::DeleteInstance();
        proxy = CChannelProxy::GetInstance();
        LogCapture log;
        EXPECT_EQ(proxy->SetUserInfo(c.account, c.taxpayer, L"g", L"p", L"pos", c.token, L"k"), c.ok);
        EXPECT_EQ(log.Contains(L"纳税人识别号或帐号或令牌不能为空"), !c.ok);
        EXPECT_EQ(CShareInfo::GetInstance()->GetUserType(), c.ok ? 0 : 3);  // unchanged on refusal
    }
}

TEST_F(ProxyTest, SetUserInfoLogsTheFiveIdentityValuesNotTheToken) {
    LogCapture log;
    ASSERT_TRUE(proxy->SetUserInfo(L"acc", L"tax", L"g", L"p", L"pos", L"secret-token", L"secret-key"));
    auto msgs = log.MessagesOf(L"CChannelProxy::SetUserInfo");
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], L"account=acc,taxpayerno=tax,groupid=g,personid=p,position=pos");
    // The token and the key both contain "secret", so one search through the records of every
    // source covers both.
    for (const auto& r : log.Records()) EXPECT_EQ(r.message.find(L"secret"), std::wstring::npos);
}

TEST_F(ProxyTest, GettersReturnTheCurrentUser) {
    ASSERT_TRUE(proxy->SetUserInfo(L"acc", L"tax", L"g", L"p", L"pos", L"tok", L"k"));
    EXPECT_STREQ(proxy->GetToken(), L"tok");
    CStringT tax;
    proxy->GetTaxpayerNo(tax);
    EXPECT_STREQ(tax, L"tax");
    // The strings start with old text to show that the getter overwrites them, even when the value
    // is empty as for the area.
    CStringT a(L"old"), t(L"old"), g, p, k, area(L"old");
    proxy->GetUserInfo(a, t, g, p, k, area);
    EXPECT_STREQ(a, L"acc");
    EXPECT_STREQ(t, L"tax");
    EXPECT_STREQ(g, L"g");
    EXPECT_STREQ(p, L"p");
    EXPECT_STREQ(k, L"tok");
    EXPECT_STREQ(area, L"");
}

TEST_F(ProxyTest, PullWithoutTaxpayerNumberHidesTheAccountFromTheHost) {
    // The empty second argument is the number. The account takes its place inside CShareInfo,
    // while both proxy getters still hand out an empty text.
    CShareInfo::GetInstance()->SetPullInfo(L"acc", L"", L"tok", L"key", L"4400", 3);
    EXPECT_EQ(CShareInfo::GetInstance()->GetTaxpayerNo(), L"acc");  // store and requests use the account
    EXPECT_EQ(CShareInfo::GetInstance()->GetUserType(), 2);
    EXPECT_EQ(CShareInfo::GetInstance()->GetPullMode(), 0);  // 3 is kept as 0
    CStringT tax(L"x"), a, t(L"x"), g, p, k, area;
    proxy->GetTaxpayerNo(tax);
    EXPECT_STREQ(tax, L"");
    proxy->GetUserInfo(a, t, g, p, k, area);
    EXPECT_STREQ(t, L"");
    EXPECT_STREQ(area, L"4400");
}

TEST_F(ProxyTest, ReleaseForgetsTheUser) {
    ASSERT_TRUE(proxy->SetUserInfo(L"acc", L"tax", L"g", L"p", L"pos", L"tok", L"k"));
    // No setter runs after this, so the empty token and type 3 below show that deleting the proxy
    // dropped the shared user as well.
    CChannelProxy::DeleteInstance();
    proxy = CChannelProxy::GetInstance();
    EXPECT_STREQ(proxy->GetToken(), L"");
    EXPECT_EQ(CShareInfo::GetInstance()->GetUserType(), 3);
}

// The code is found between other characters, as in the first row. In the second row the later of
// two codes is returned, so position in the text does not decide. The fourth row has 13 digits,
// one short of a full code, and gives an empty text.
TEST(ShareInfo, ProductFamilyCodeIsFoundInsideTheProductCode) {
    struct {
        const wchar_t *product, *family;
    } cases[] = {
        {L"x05839461728306y", L"05839461728306"},
        {L"05839461728306-05218307264915", L"05218307264915"},  // the first code wins
        {L"05947152836947", L"05947152836947"},
        {L"0521830726491", L""},
        {L"", L""},
    };
    for (const auto& c : cases) {
        CShareInfo::GetInstance()->SetProductCode(c.product);
        EXPECT_EQ(CShareInfo::GetInstance()->GetProductFamilyCode(), c.family) << c.product;
    }
    // This test has no fixture, so it drops the product code itself.
    CShareInfo::DeleteInstance();
}

TEST(ShareInfo, NowTextUsesTheModuleClock) {
    testing_support::ScopedEnv tz("TZ", "UTC");
    // Makes the C library take up the changed TZ, which it may otherwise have cached from an
    // earlier call.
    tzset();
    Clock::SetFixed(1709280309);  // 2024-03-01 08:05:09 UTC
    EXPECT_EQ(GetNowText(), L"2024-03-01 08:05:09");
    // A fixed time left in place would be seen by later tests in the same process.
    Clock::Clear();
}

// "a\xD800z" and "az" would otherwise both name the folder "az" and share one database.
TEST_F(ProxyTest, SetUserInfoRefusesTextsThatAreNotValidUtf16) {
    const std::wstring lone = std::wstring(L"a") + static_cast<wchar_t>(0xD800) + L"z";
    // Beyond U+10FFFF with a 4-byte wchar_t; a lone low surrogate with a 2-byte one.
    const std::wstring huge = std::wstring(L"9") + static_cast<wchar_t>(sizeof(wchar_t) == 4 ? 0x110000 : 0xDC00);
    // Each bad text is tried in both positions next to a valid partner, so the refusal can only
    // come from the bad one.
    struct {
        std::wstring account, taxpayer;
    } cases[] = {{lone, L"tax"}, {L"acc", lone}, {huge, L"tax"}, {L"acc", huge}};
    for (const auto& c : cases) {
        // A new capture for each row, so a message logged for an earlier row cannot satisfy the
        // check.
        LogCapture log;
        EXPECT_FALSE(
            proxy->SetUserInfo(c.account.c_str(), c.taxpayer.c_str(), L"g", L"p", L"pos", L"tok", L"k"));
        EXPECT_TRUE(log.Contains(L"account or taxpayer number is not valid UTF-16"));
        EXPECT_EQ(CShareInfo::GetInstance()->GetUserType(), 3);  // still no user
    }
}

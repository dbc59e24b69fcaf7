/*
 * Checks how proxy.ini in the common folder becomes a NetProxyInfo, including the AES-encrypted
 * password and the key taken from an environment variable or from proxy.key in the module's
 * channel folder. ProxyTest sets the variable to kKey, Encoded encrypts under that key unless told
 * otherwise, WriteProxy stores the settings and Read loads them into a new record. Tests about the
 * choice of key replace or unset the variable in a narrower scope, and tests about leftovers pass
 * GetNetProxy a record they filled first. One test runs the command line encoder and reads its
 * output back through the module.
 */
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "ConfigTestFixture.h"
#include "platform/crypto/Aes.h"

using testing_support::LogCapture;
using testing_support::ReadAll;
using testing_support::ScopedEnv;

namespace {

// Both keys have 16 characters, the key length of AES-128. With equal lengths, a failure under the
// second key comes from its being the wrong key, not from its size.
const char kKey[] = "0123456789abcdef";
const char kOtherKey[] = "fedcba9876543210";

std::string Encoded(const std::string& password, const std::string& key = kKey) {
    std::string out;
    // An ASSERT cannot stand here, because it returns without a value and this function returns a
    // string.
    EXPECT_TRUE(AesEncode(password, out, key));
    return out;
}

}  // namespace

class ProxyTest : public ConfigTest {
protected:
    // The section line comes first, so all the keys a test passes belong to PortalNetwork.
    void WriteProxy(const std::string& keys) {
        RootFile("quarvel/common/proxy.ini", "[PortalNetwork]\n" + keys);
    }
    // Starts from a new record each time, so an empty field in the result cannot hide a value from
    // an earlier case.
    NetProxyInfo Read() {
        NetProxyInfo info;
        config->GetNetProxy(info);
        return info;
    }
    // As a member it is set before SetUp creates the config object, so the variable is there
    // before any proxy setting is read.
    ScopedEnv key{"SKIFFLINE_PROXY_KEY", kKey};
};

TEST_F(ProxyTest, MissingFileLeavesTheRecordAndLogs) {
    LogCapture log;
    NetProxyInfo info = Read();
    EXPECT_EQ(info.mode, 0);
    EXPECT_EQ(
        log.MessagesOf(L"CConfigData::GetNetProxy"),
        std::vector<std::wstring>{L"代理文件不存在，filename=" +
                                  testing_support::Native(fixture.RootDir() + L"quarvel/common/proxy.ini")});
}

TEST_F(ProxyTest, ModesAndTypes) {
    const std::string rest = "ProxyServer=proxy.local\nProxyPort=3128\nProxyAuthor=0\n";
    struct Case {
        std::string keys;
        // The result is 2 when a proxy is used and 0 when none is. With ProxyEnable=1, modes 0 to
        // 3 give http, socks4, socks5 and http again, while 7 and -1 lie outside that range and
        // switch the proxy off.
        int32_t mode;
        const wchar_t* type;
    } cases[] = {
        {"ProxyEnable=0\nProxyMode=0\n", 0, L""},
        {"ProxyMode=0\n", 0, L""},  // no ProxyEnable at all
        {"ProxyEnable=1\nProxyMode=0\n", 2, L"http"},
        {"ProxyEnable=1\nProxyMode=1\n", 2, L"socks4"},
        {"ProxyEnable=1\nProxyMode=2\n", 2, L"socks5"},
        {"ProxyEnable=1\nProxyMode=3\n", 2, L"http"},
        {"ProxyEnable=1\n", 2, L"http"},  // ProxyMode defaults to 0
        {"ProxyEnable=1\nProxyMode=7\n", 0, L""},
        {"ProxyEnable=1\nProxyMode=-1\n", 0, L""},
        {"ProxyEnable=1\nProxyMode=socks\n", 2, L"http"},  // not a number: the default 0
        {"ProxyEnable=maybe\nProxyMode=1\n", 0, L""},
    };
    for (const Case& c : cases) {
        WriteProxy(c.keys + rest);
        NetProxyInfo info = Read();
        EXPECT_EQ(info.mode, c.mode) << c.keys;
        EXPECT_EQ(info.type.Str(), c.type) << c.keys;
        // Server and port are only promised for a proxy in use; what they hold with mode 0 is left
        // open here.
        if (c.mode == 2) {
            EXPECT_EQ(info.server.Str(), L"proxy.local");
            EXPECT_EQ(info.port, 3128);
        }
    }
}

TEST_F(ProxyTest, OutOfRangeModeMeansNoProxyEvenInAReusedRecord) {
    WriteProxy("ProxyEnable=1\nProxyMode=7\nProxyServer=p\nProxyPort=1\n");
    NetProxyInfo info;
    // The type is preset to a valid one, so code that judged the mode by whether the record holds
    // a type would wrongly report a proxy.
    info.type = L"socks5";
    config->GetNetProxy(info);
    EXPECT_EQ(info.mode, 0);
}

TEST_F(ProxyTest, LoginOnlyWithProxyAuthor) {
    std::string encoded = Encoded("s3cret pass");
    struct Case {
        // The user name does not depend on the password: with ProxyPassword=x, which does not
        // decode, the user is still filled in and only the password stays empty.
        std::string keys;
        const wchar_t* user;
        const wchar_t* password;
    } cases[] = {
        {"ProxyAuthor=0\nProxyUser=u\nProxyPassword=" + encoded + "\n", L"", L""},
        {"ProxyAuthor=1\nProxyUser=u\nProxyPassword=x\n", L"u", L""},
        {"ProxyAuthor=1\nProxyUser=u\nProxyPassword=\n", L"u", L""},
        {"ProxyAuthor=1\nProxyUser=u\nProxyPassword=" + encoded + "\n", L"u", L"s3cret pass"},
    };
    for (const Case& c : cases) {
        WriteProxy("ProxyEnable=1\nProxyMode=0\nProxyServer=p\nProxyPort=8080\n" + c.keys);
        NetProxyInfo info = Read();
        EXPECT_EQ(info.mode, 2);
        EXPECT_EQ(info.user.Str(), c.user) << c.keys;
        EXPECT_EQ(info.password.Str(), c.password) << c.keys;
    }
    // Without a login the two fields must be cleared, not merely left alone. Read cannot show
    // this, as its record starts out new, so the record is filled by hand.
    WriteProxy("ProxyEnable=1\nProxyServer=p\nProxyAuthor=0\nProxyUser=u\n");
    NetProxyInfo reused;
    reused.user = L"stale";
    reused.password = L"stale";
    config->GetNetProxy(reused);
    EXPECT_EQ(reused.user.Str(), L"");
    EXPECT_EQ(reused.password.Str(), L"");
}

TEST_F(ProxyTest, PasswordWithoutAUsableKeyIsNotDecodedAndTheSecretIsNotLogged) {
    const std::string secret = "p\xC3\xA4ss-w0rd";  // "päss-w0rd" in UTF-8
    // About one text in 256 has padding that checks under another key too, and
    // the file's format carries no check of its own: take one that does not.
    std::string encoded, clear;
    // Trying again only helps because encoding the same text under the same key can give different
    // bytes from one call to the next.
    do encoded = Encoded(secret);
    while (AesDecode(encoded, clear, kOtherKey));
    WriteProxy(
        "ProxyEnable=1\nProxyMode=1\nProxyServer=p\nProxyPort=1\nProxyAuthor=1\nProxyUser=u\n"
        "ProxyPassword=" +
        encoded + "\n");
    struct Case {
        // The rows cover both sources of the key, no key at all, a key of the right length that
        // does not fit, and keys that are too short (5 and 15 characters). The newline after the
        // key in the second row is not part of the key.
        const char* envKey;   // null: unset
        const char* fileKey;  // null: no proxy.key
        const wchar_t* password;
    } cases[] = {
        {kKey, nullptr, L"p\u00e4ss-w0rd"},
        {nullptr, "0123456789abcdef\n", L"p\u00e4ss-w0rd"},  // the file beside the module
        {nullptr, nullptr, L""},
        {kOtherKey, nullptr, L""},
        {"short", nullptr, L""},
        {nullptr, "0123456789abcde", L""},
    };
    for (const Case& c : cases) {
        // A key file left by the row before would serve as a second source and let the rows
        // without a usable key decode the password.
        std::filesystem::remove(ModulePath("channel/proxy.key"));
        if (c.fileKey) ModuleFile("channel/proxy.key", c.fileKey);
        // This hides the variable that the fixture set; the form with one argument leaves it
        // unset, so that the key file or its absence decides.
        ScopedEnv env =
            c.envKey ? ScopedEnv("SKIFFLINE_PROXY_KEY", c.envKey) : ScopedEnv("SKIFFLINE_PROXY_KEY");
        LogCapture log;
        NetProxyInfo info = Read();
        EXPECT_EQ(info.password.Str(), c.password)
            << (c.envKey ? c.envKey : "-") << (c.fileKey ? c.fileKey : "-");
        // True for the rows that expect an empty password: the user must be able to learn from the
        // log why the login has none.
        if (!*c.password) {
            EXPECT_FALSE(log.MessagesOf(L"CConfigData::GetNetProxy").empty())
                << "a failure is logged: " << (c.envKey ? c.envKey : "-") << (c.fileKey ? c.fileKey : "-");
        }
        // Runs for the successful rows too. Searching for only the first four letters also catches
        // a password that was logged in part.
        for (const std::wstring& message : log.Messages()) {
            EXPECT_EQ(message.find(L"p\u00e4ss"), std::wstring::npos);
            EXPECT_EQ(message.find(L"0123456789abcdef"), std::wstring::npos);
            EXPECT_EQ(message.find(L"fedcba9876543210"), std::wstring::npos);
        }
    }
}

// The tool a deployer uses to write proxy.ini, with the module reading the result.
// UTF-8 first; a password an earlier writer encoded from the ANSI code page
// (not valid UTF-8) is read through that code page.
TEST_F(ProxyTest, APasswordInTheAnsiCodePageStillDecodes) {
    // POSIX has no code page of its own: the locale's character set stands for it.
    std::unique_ptr<ScopedEnv> locale;
    if (!testing_support::OnWindows()) locale = std::make_unique<ScopedEnv>("LC_ALL", "zh_CN.GBK");
    std::wstring password;
    std::string ansi;
    // Takes the first sample the code page can express in bytes that are not valid UTF-8. Bytes
    // that were valid UTF-8 would be read as such and never reach the code page step.
    for (const wchar_t* candidate : {L"代理密码-1", L"pässwörd-1", L"пароль-1"}) {
        if (testing_support::AnsiBytesOf(candidate, ansi) && !Text::IsValidUtf8(ansi.data(), ansi.size())) {
            password = candidate;
            break;
        }
    }
    if (password.empty()) GTEST_SKIP() << "the ANSI code page here is UTF-8 or holds none of the samples";
    struct Case {
        std::string clear;  // the bytes that were encrypted
        std::wstring expected;
        bool logged;
    };
    // The first case shows that UTF-8 keeps priority while a different code page is active; the
    // second can only be read through that code page.
    std::vector<Case> cases = {
        {Text::ToUtf8(L"口令-\u00e9"), L"口令-\u00e9", false},
        {ansi, password, false},
    };
    // A single-byte code page reads any bytes; a double-byte one has no 0xFF lead byte.
    if (password == L"代理密码-1") cases.push_back({"\xff\xfe\xff", L"", true});
    for (const Case& c : cases) {
        SCOPED_TRACE(Text::ToUtf8(c.expected));
        WriteProxy(
            "ProxyEnable=1\nProxyMode=0\nProxyServer=p\nProxyPort=1\nProxyAuthor=1\nProxyUser=u\n"
            "ProxyPassword=" +
            Encoded(c.clear) + "\n");
        LogCapture log;
        EXPECT_EQ(Read().password.Str(), c.expected);
        // Falling back to the code page is a normal path and stays silent; only bytes that neither
        // reading accepts give the line.
        EXPECT_EQ(log.Count(L"decoded proxy password is neither UTF-8 nor text of the ANSI code page"),
                  c.logged ? 1 : 0);
    }
}

TEST_F(ProxyTest, ToolEncodesWhatTheModuleDecodes) {
    std::string tool = std::string(SKIFFLINE_BUILT_MODULE_DIR) + "/../tools/proxypass/skiffline-proxypass" +
                       SKIFFLINE_EXE_SUFFIX;
    ASSERT_TRUE(testing_support::Exists(tool)) << tool;
    // The fixture's variable would otherwise be inherited by the tool. With it gone, both sides
    // must take the key from proxy.key, which holds the other key on purpose.
    ScopedEnv noEnvKey("SKIFFLINE_PROXY_KEY");
    ModuleFile("channel/proxy.key", std::string(kOtherKey) + "\n");
    // The input ends in a newline, but the password expected below does not: the tool takes the
    // line without its end.
    std::string input = RootFile("password.txt", "tool-\xC3\xA9-secret\n");
    std::string output = RootPath("encoded.txt");
    auto run = [&] {
        testing_support::ChildProcess child;
        // A tool that could not be started gives -1, which the first check on the exit code
        // reports as a failure.
        if (!child.Start({tool, "--module-dir", fixture.module().path()},
                         testing_support::ChildProcess::Output::OutputOnly, output, input))
            return -1;
        return child.Wait();
    };
    ASSERT_EQ(run(), 0);
    // The line end that the tool prints is not part of the encoded text, and the text is next
    // joined into an ini line.
    std::string encoded = ReadAll(output);
    while (!encoded.empty() && encoded.back() == '\n') encoded.pop_back();
    EXPECT_EQ(encoded.find("tool-"), std::string::npos);

    WriteProxy(
        "ProxyEnable=1\nProxyMode=0\nProxyServer=p\nProxyPort=1\nProxyAuthor=1\nProxyUser=u\nProxyPassword=" +
        encoded + "\n");
    EXPECT_EQ(Read().password.Str(), L"tool-\u00e9-secret");

    // No key: the tool refuses, and writes nothing to standard output.
    std::filesystem::remove(ModulePath("channel/proxy.key"));
    EXPECT_NE(run(), 0);
    // The output goes to the same file as in the first run, so an empty file also shows that the
    // earlier encoded password is gone.
    EXPECT_EQ(ReadAll(output), "");
}

// The fields hold values that differ from one another, so a field that was dropped or swapped on
// the way through SetNetProxy would show.
TEST_F(ConfigTest, HostProxyRecordIsKeptApart) {
    NetProxyInfo host;
    host.mode = 2;
    host.type = L"socks5";
    host.server = L"h";
    host.port = 9;
    host.user = L"u";
    host.password = L"p";
    config->SetNetProxy(host);
    NetProxyInfo kept = config->GetHostNetProxy();
    EXPECT_EQ(kept.mode, 2);
    EXPECT_EQ(kept.type.Str(), L"socks5");
    EXPECT_EQ(kept.server.Str(), L"h");
    EXPECT_EQ(kept.port, 9);
    EXPECT_EQ(kept.user.Str(), L"u");
    EXPECT_EQ(kept.password.Str(), L"p");
    NetProxyInfo fromFile;
    config->GetNetProxy(fromFile);  // no proxy.ini: the host's record is not used
    EXPECT_EQ(fromFile.mode, 0);
}

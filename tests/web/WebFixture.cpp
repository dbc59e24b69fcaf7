/*
 * Gives a web test its environment by editing real configuration files on disk. The constructor
 * drops the singletons, rewrites channel.xml in the temporary module folder so that it leads to
 * the recording server, and only then stores a current user. The tests later call the same helpers
 * to change the time-out, the servers or option files. Helpers that edit channel.xml load it,
 * change their own nodes and save it again, so earlier edits survive later ones.
 */
#include "WebFixture.h"

#include <pugixml.hpp>

#include "config/ConfigData.h"
#include "platform/crypto/Aes.h"
#include "platform/base/Text.h"
#include "shared/ShareInfo.h"

namespace webtest {

const wchar_t kToken[] = L"tok\"en\\7f3a-secret";
const char kTokenJson[] = "tok\\\"en\\\\7f3a-secret";
const wchar_t kTaxpayer[] = L"91330100MA27XYZ12K";

namespace {

// The constructor puts this key in the environment and WriteProxyIni encrypts with it; the two
// must agree for the password to be decoded again.
const char kProxyKey[] = "0123456789abcdef";

void ResetSingletons() {
    CConfigData::DeleteInstance();
    CShareInfo::DeleteInstance();
}

}  // namespace

// The initializers run in the order the members are declared, so the module folder exists before
// PointServersAt edits a file in it.
WebTest::WebTest() : m_proxyKey("SKIFFLINE_PROXY_KEY", kProxyKey), m_server(new RecordingServer) {
    ResetSingletons();
    PointServersAt(m_server->Base());
    SetTimeoutMs(1500);
    CShareInfo::GetInstance()->SetUserInfo(L"acct-01", kTaxpayer, L"grp", L"person", L"post", kToken,
                                           L"appkey-5d2e|1700000000");
}

// The singletons go first, while the server they were configured for still runs.
WebTest::~WebTest() {
    ResetSingletons();
    m_server.reset();
}

// A number other than 0 and 1 gets the local prefix, so origins 2 and 4 look alike in a path.
std::string WebTest::ChannelPrefix(int origin) {
    return origin == 0 ? "/tax" : origin == 1 ? "/kestrel" : "/local";
}

std::string WebTest::FilePrefix(int origin) {
    return origin == 0 ? "/taxfiles" : origin == 1 ? "/kestrelfiles" : "/localfiles";
}

std::string WebTest::Api(const std::wstring& id) {
    return Text::ToUtf8(CConfigData::GetInstance()->GetWebApi(id));
}

void WebTest::PointServersAt(const std::string& base) {
    std::string path = m_module.module().File("channel/channel.xml");
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(Text::FromUtf8(path).c_str()));
    struct Origin {
        const char* element;
        int number;
    };
    // Origin 2 gets no address here; tests use it as the origin without a server.
    for (const Origin& origin : {Origin{"taxBureau", 0}, Origin{"kestrel", 1}, Origin{"localTaxBureau", 4}}) {
        pugi::xml_node node = document.child("root").child(origin.element);
        node.child("channelServer")
            .attribute("addr")
            .set_value((base + ChannelPrefix(origin.number)).c_str());
        node.child("fileServer").attribute("addr").set_value((base + FilePrefix(origin.number)).c_str());
    }
    document.child("root").child("ChannelId").text().set("chan-7");
    document.child("root").child("AccessType").text().set("acc-3");
    ASSERT_TRUE(document.save_file(Text::FromUtf8(path).c_str()));
}

void WebTest::SetTimeoutMs(int milliseconds) {
    std::string path = m_module.module().File("channel/channel.xml");
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(Text::FromUtf8(path).c_str()));
    document.child("root").child("timeout").text().set(milliseconds);
    ASSERT_TRUE(document.save_file(Text::FromUtf8(path).c_str()));
}

void WebTest::WriteModuleFile(const std::string& relative, const std::string& content) {
    m_module.module().Write(relative, content);
}

void WebTest::WriteProxyIni(int proxyMode, int port, const std::string& user, const std::string& password) {
    std::string encoded;
    // An empty password is written as an empty value, not as the encryption of nothing.
    if (!password.empty()) {
        ASSERT_TRUE(AesEncode(password, encoded, kProxyKey));
    }
    m_module.root().Write("quarvel/common/proxy.ini",
                          "[PortalNetwork]\nProxyEnable=1\nProxyMode=" + std::to_string(proxyMode) +
                              "\nProxyServer=127.0.0.1\nProxyPort=" + std::to_string(port) +
                              "\nProxyAuthor=" + (user.empty() ? "0" : "1") + "\nProxyUser=" + user +
                              "\nProxyPassword=" + encoded + "\n");
}

std::wstring WebTest::TempPath(const std::string& name) const {
    return Text::FromUtf8(m_module.root().File(name));
}

}  // namespace webtest

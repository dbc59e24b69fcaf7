// The setting of every web test: a temporary module folder whose channel.xml
// points the servers of each origin at one recording server, each under a
// path prefix of its own (so a request shows which server it went to), a
// time-out of 1.5 s, and a current user. Configuration and user singletons
// are fresh for every test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RecordingServer.h"
#include "TestSupport.h"

namespace webtest {

extern const wchar_t kToken[];   // holds a quote and a backslash
extern const char kTokenJson[];  // the same, escaped as a JSON string
extern const wchar_t kTaxpayer[];

class WebTest : public ::testing::Test {
protected:
    WebTest();
    ~WebTest() override;

    static std::string ChannelPrefix(int origin);  // "/tax", "/kestrel", "/local"
    static std::string FilePrefix(int origin);     // "/taxfiles", ...
    // The API path the deployed catalog gives for the id.
    static std::string Api(const std::wstring& id);
    std::string ChannelPath(int origin, const std::wstring& id) const {
        return ChannelPrefix(origin) + Api(id);
    }
    std::string FilePath(int origin, const std::wstring& id) const { return FilePrefix(origin) + Api(id); }

    void SetTimeoutMs(int milliseconds);
    // Writes the module's option files.
    void WriteModuleFile(const std::string& relative, const std::string& content);
    // proxy.ini in the common folder; the password is encoded with the key in SKIFFLINE_PROXY_KEY.
    void WriteProxyIni(int proxyMode, int port, const std::string& user, const std::string& password);
    std::wstring TempPath(const std::string& name) const;

    // Every server of channel.xml at base; effective before the first request reads them.
    void PointServersAt(const std::string& base);

    testing_support::ModuleFixture m_module;
    testing_support::ScopedEnv m_proxyKey;
    std::unique_ptr<RecordingServer> m_server;
    RecordingServer& server() { return *m_server; }
};

}  // namespace webtest

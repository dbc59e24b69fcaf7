#include <gtest/gtest.h>

#include "platform/os/SystemProxy.h"

// What libcurl is told for the system's proxy settings (Windows reads them
// with WinHTTP; these are the texts it hands over).
TEST(SystemProxy, SettingsBecomeLibcurlsProxyAndBypassList) {
    struct Case {
        const char* proxy;
        const char* bypass;
        const char* curlProxy;
        const char* curlNoProxy;
    };
    const Case cases[] = {
        {"", "<local>", "", ""},  // no proxy: direct, and no bypass list is needed
        {"proxy.corp:8080", "", "http://proxy.corp:8080", ""},
        {"http=web:80;https=secure:443", "<local>", "http://web:80", "localhost,127.0.0.1"},
        {"https=secure:443;ftp=f:21 plain:3128", "", "http://plain:3128", ""},
        {"socks=s:1080", "", "", ""},  // no entry for HTTP: direct
        {"http://explicit:81", "*.corp;10.*;host.lan", "http://explicit:81", ".corp,host.lan"},
    };
    for (const Case& c : cases) {
        Sys::SystemProxy result = Sys::FromSettings(c.proxy, c.bypass);
        EXPECT_TRUE(result.known) << c.proxy;
        EXPECT_EQ(result.proxy, c.curlProxy) << c.proxy;
        EXPECT_EQ(result.noProxy, c.curlNoProxy) << c.proxy;
    }
}

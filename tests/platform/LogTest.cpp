/*
 * Sends messages through both logging calls and checks what comes out, first in the in-memory
 * capture and then as UTF-8 text in the log file.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

using namespace testing_support;

TEST(CLog, CapturesMessagesAndWritesUtf8Lines) {
    TempDir dir;
    ScopedEnv logDir("SKIFFLINE_LOG_DIR", dir.path() + "logs");
    LogCapture capture;
    SKLOG(L"CConfigData::GetNetProxy", L"代理文件不存在，filename=%s", L"/x/proxy.ini");
    CLog::Instance()->LogError(L".\\WebService", 12, L"CWebService::HttpRequest", L"boom");
    auto records = capture.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].function, L"CConfigData::GetNetProxy");
    EXPECT_EQ(records[0].message, L"代理文件不存在，filename=/x/proxy.ini");
    // Read with no Flush call in between, so the test relies on both lines being on disk when the
    // log calls return.
    std::string file = ReadAll(dir.path() + "logs/skiffline.log");
    EXPECT_NE(file.find("CConfigData::GetNetProxy("), std::string::npos);
    EXPECT_NE(file.find("代理文件不存在，filename=/x/proxy.ini\n"), std::string::npos);
    EXPECT_NE(file.find(".\\WebService: boom"), std::string::npos);
}

TEST(CLog, NullFormatAndArgumentsDoNotCrash) {
    LogCapture capture;
    CLog::Instance()->LogEx(1, nullptr, 1, nullptr);
    CLog::Instance()->LogError(nullptr, 1, nullptr, nullptr);
    EXPECT_EQ(capture.Records().size(), 2u);
}

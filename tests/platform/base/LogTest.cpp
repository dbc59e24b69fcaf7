/*
 * Drives the process-wide logger through its life: formatting, buffering, stopping, forking,
 * rotation and failing disks. Most tests point SKIFFLINE_LOG_DIR at a fresh temporary folder
 * before the first log call, then read skiffline.log back from there. A LogCapture sees messages
 * in memory, while the file lags behind until a flush, a failure line, Stop or the background
 * flusher writes it. Because the logger is one shared instance, the order of logging, flushing and
 * reading within a test decides what the file holds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "TestSupport.h"
#include "platform/base/Text.h"

using namespace testing_support;

namespace {

// Looks at the file up to 500 times with 10 ms between looks, so it gives up after about five
// seconds. It returns at the first sight of the text, and the slack over the flusher's one second
// keeps a slow machine from failing the test.
bool WaitForText(const std::string& path, const std::string& text) {
    for (int i = 0; i < 500; ++i) {
        if (ReadAll(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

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
    // The capture needs no flush, but the file does: ordinary lines may still sit in the buffer
    // when it is read.
    CLog::Instance()->Flush();
    std::string file = ReadAll(dir.path() + "logs/skiffline.log");
    EXPECT_NE(file.find("CConfigData::GetNetProxy("), std::string::npos);
    EXPECT_NE(file.find("代理文件不存在，filename=/x/proxy.ini\n"), std::string::npos);
    EXPECT_NE(file.find(".\\WebService: boom"), std::string::npos);
}

TEST(CLog, NullFormatAndArgumentsDoNotCrash) {
    // Null pointers stand where texts are expected, and both calls must still leave a record, so
    // the count of two shows that neither was dropped.
    LogCapture capture;
    CLog::Instance()->LogEx(1, nullptr, 1, nullptr);
    CLog::Instance()->LogError(nullptr, 1, nullptr, nullptr);
    EXPECT_EQ(capture.Records().size(), 2u);
}

// Lines are not flushed one by one, but none waits long for the disk, and none
// is lost when the logger stops or the process ends normally.
TEST(CLog, BufferedLinesReachTheFile) {
    TempDir dir;
    ScopedEnv logDir("SKIFFLINE_LOG_DIR", dir.path());
    const std::string path = dir.path() + "skiffline.log";
    SKLOG(L"Test::Flusher", L"%s", L"left to the flusher");
    EXPECT_TRUE(WaitForText(path, "left to the flusher\n"))
        << "the background flusher writes within a second";

    SKLOG(L"Test::Stop", L"%s", L"written by Stop");
    // Stop has to write the buffer out before it returns, since the next check reads the file once
    // and does not poll. The line logged after it must start a new flusher, or the wait that
    // follows runs out.
    CLog::Instance()->Stop();
    EXPECT_NE(ReadAll(path).find("written by Stop\n"), std::string::npos);
    SKLOG(L"Test::Restart", L"%s", L"after a stop the flusher starts again");
    EXPECT_TRUE(WaitForText(path, "after a stop the flusher starts again\n"));

    if (!CanFork()) GTEST_SKIP() << "the rest is about lines across a fork, and Windows has no fork";
    // Logged right before the fork so that it can still be in the buffer when the child receives
    // its copy of the process memory. From then on parent and child could each write it.
    SKLOG(L"Test::Fork", L"%s", L"logged just before the fork");
    EXPECT_EQ(RunForked([] {
                  for (int i = 0; i < 100; ++i) SKLOG(L"Test::Exit", L"line %d before exit", i);
                  // std::exit runs the destructors of static objects, which a fork's quick exit
                  // would skip. The return after it is never reached and just gives the lambda its
                  // int result.
                  std::exit(0);  // a normal exit: the logger's end writes out the rest
                  return 0;
              }),
              0);
    EXPECT_NE(ReadAll(path).find("line 99 before exit\n"), std::string::npos);
    // The child has ended by now, so this flush adds whatever the parent still holds. A second
    // copy of the line logged before the fork would show up in the search below.
    CLog::Instance()->Flush();
    std::string all = ReadAll(path);
    size_t first = all.find("logged just before the fork\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(all.find("logged just before the fork\n", first + 1), std::string::npos)
        << "written once, not by both";
}

TEST(CLog, AFailureLineIsWrittenOutAtOnceWithTheLinesBeforeIt) {
    TempDir dir;
    ScopedEnv logDir("SKIFFLINE_LOG_DIR", dir.path());
    const std::string path = dir.path() + "skiffline.log";
    // The same pair of lines is logged for a Chinese and an English failure text, as both must
    // push the buffer to disk.
    for (const wchar_t* failure : {L"下载文件失败", L"the upload failed"}) {
        SKLOG(L"Test::Step", L"%s", L"a step before the failure");
        SKLOG(L"Test::Failure", L"%s", failure);
        // Read at once, with no flush asked and long before the flusher's second.
        std::string all = ReadAll(path);
        EXPECT_NE(all.rfind(Text::ToUtf8(failure) + "\n"), std::string::npos);
        EXPECT_NE(all.find("a step before the failure\n"), std::string::npos);
    }
}

TEST(CLog, TheFileIsCappedAndRotatedToThreeOlderOnes) {
    TempDir dir;
    ScopedEnv logDir("SKIFFLINE_LOG_DIR", dir.path());
    ScopedEnv cap("SKIFFLINE_LOG_MAX_BYTES", "4096");
    // A line holds at least its function name, a bracket and the text, about 43 bytes. 400 of them
    // come to some 17000 bytes, more than the 16384 that four files of 4096 can hold, so the
    // oldest lines have to be dropped.
    for (int i = 0; i < 400; ++i) SKLOG(L"Test::Rotate", L"line %d of the rotation test", i);
    CLog::Instance()->Flush();
    const std::string path = dir.path() + "skiffline.log";
    for (const std::string& name : {path, path + ".1", path + ".2", path + ".3"}) {
        ASSERT_TRUE(Exists(name)) << name;
        EXPECT_LE(std::filesystem::file_size(std::filesystem::u8path(name)), 4096u) << name;
    }
    EXPECT_FALSE(Exists(path + ".4"));
    EXPECT_NE(ReadAll(path).find("line 399 of the rotation test\n"), std::string::npos);
    // The newest older file ends where the current one begins.
    std::string previous = ReadAll(path + ".1");
    std::string current = ReadAll(path);
    size_t at = current.find("line ");
    ASSERT_NE(at, std::string::npos);
    int first = std::atoi(current.c_str() + at + 5);
    EXPECT_NE(previous.find("line " + std::to_string(first - 1) + " of"), std::string::npos);
}

TEST(CLog, AFileThatCannotBeOpenedIsToldOnStandardErrorOnce) {
    TempDir dir;
    // A plain file stands where a folder is needed, so "logs" cannot be made below it and opening
    // the log fails.
    std::string blocker = dir.Write("not-a-folder", "x");
    ScopedEnv logDir("SKIFFLINE_LOG_DIR", blocker + "/logs");
    LogCapture capture;
    // The capture must begin before the first log call, because the complaint is printed once and
    // would otherwise be missed.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) SKLOG(L"Test::NoFile", L"line %d", i);
    std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(capture.Records().size(), 3u) << "logging goes on for the capture";
    size_t first = told.find("skiffline: cannot open the log file " +
                             testing_support::Native(blocker + "/logs/skiffline.log"));
    ASSERT_NE(first, std::string::npos) << told;
    // The search goes on behind the first complaint: three failing lines must not give a second
    // one.
    EXPECT_EQ(told.find("skiffline:", first + 1), std::string::npos) << told;
}

TEST(CLog, EachValueOfALineIsCappedWithTheCountOfTheRest) {
    TempDir dir;
    ScopedEnv logDir("SKIFFLINE_LOG_DIR", dir.path() + "logs");
    LogCapture capture;
    // Exactly 5000 characters over the cap, so the count in the message can be checked. The cap
    // holds for one value, not for the line: the code and tail behind the long value must survive.
    // LogError's plain text is cut the same way.
    const std::wstring reply(kMaxLoggedValueChars + 5000, L'r');
    SKLOG(L"Test::Long", L"reply=%s,code=%d,tail=%s", reply.c_str(), 7, L"end");
    CLog::Instance()->LogError(L".\\WebService", 1, L"Test::Long", reply.c_str());
    auto records = capture.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, L"reply=" + reply.substr(0, kMaxLoggedValueChars) +
                                      L"...(5000 more characters),code=7,tail=end");
    EXPECT_EQ(records[1].message,
              L".\\WebService: " + reply.substr(0, kMaxLoggedValueChars) + L"...(5000 more characters)");
}

TEST(CLog, AWriteThatFailsIsToldOnStandardErrorOnce) {
    TempDir dir;
    ScopedEnv logDir("SKIFFLINE_LOG_DIR", dir.path());
    // Opens the log file and empties the buffer while there is no limit yet, so that what fails in
    // the child is the write and not the open.
    SKLOG(L"Test::Full", L"%s", L"opened before the limit");
    CLog::Instance()->Flush();
    const std::string path = dir.path() + "skiffline.log";
    if (!CanFork()) GTEST_SKIP() << "no fork and no file-size limit on this system";
    std::string told;
    // A file that may not grow past a few lines: each write then fails as on a full disk.
    ASSERT_TRUE(RunForkedWithFileLimit(
        [] {
            // Each line has at least 24 characters, so 200 of them need more than 4800 bytes and
            // must hit the limit of 2048.
            for (int i = 0; i < 200; ++i) SKLOG(L"Test::Full", L"line %d that does not fit", i);
        },
        2048, told));
    size_t first = told.find("skiffline: cannot write the log file " + path + ": File too large");
    ASSERT_NE(first, std::string::npos) << told;
    EXPECT_EQ(told.find("skiffline:", first + 1), std::string::npos) << told;
    EXPECT_LE(std::filesystem::file_size(std::filesystem::u8path(path)), 2048u);
}

// What a server cannot make the web layer do: keep a request alive by sending
// slowly, fill memory with a huge reply, or throw out of an entry point.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "WebFixture.h"
#include "platform/base/Text.h"
#include "web/WebService.h"

using namespace webtest;
using testing_support::LogCapture;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool AnyContains(const std::vector<std::wstring>& lines, const std::wstring& part) {
    for (const auto& line : lines)
        if (line.find(part) != std::wstring::npos) return true;
    return false;
}

class TransferBoundsTest : public WebTest {
protected:
    // Why a forked child under an address-space limit cannot run here; null when it can.
    static const char* NoMemoryLimit() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        return "sanitizers reserve more address space than any limit allows";
#else
        return testing_support::CanFork()
                   ? nullptr
                   : "needs a forked child under an address-space limit; Windows has neither";
#endif
    }

    CWebService m_web;
};

// A body of 100 bytes, one every 200 ms: well above 1 byte per second, so
// only a bound on the whole request (or a real rate floor) ends it before 20 s.
Reply Trickle() {
    Reply reply;
    reply.body = std::string(100, ' ');
    reply.dripEveryMs = 200;
    return reply;
}

std::string Gzip(const std::string& text) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

Reply Gzipped(const std::string& body) {
    Reply reply;
    reply.body = Gzip(body);
    reply.contentEncoding = "gzip";
    return reply;
}

}  // namespace

// Its decoded length is not known in advance: a body of several MB, read in
// pieces and joined, comes out whole and in order.
TEST_F(TransferBoundsTest, ATextRequestAsksForACompressedReplyAndReadsItDecoded) {
    std::string counted;
    for (int i = 0; counted.size() < (5u << 19); ++i) counted += std::to_string(i) + ",";
    const std::string body =
        "{\"head\":{\"code\":\"00000000\",\"msg\":\"ok\"},\"body\":\"" + counted + "\u4e2d\"}";
    server().Answer(ChannelPath(1, L"GET_HISTORY_V2"), Gzipped(body));
    CWebService::CHttpClient client;
    std::wstring text;
    ASSERT_TRUE(m_web.HttpRequest(L"GET_HISTORY_V2", client, 1, text));
    EXPECT_EQ(Text::ToUtf8(text), body);
    EXPECT_NE(server().Last().Header("Accept-Encoding").find("gzip"), std::string::npos);
    CWebService::CHttpClient post;
    EXPECT_EQ(m_web.HttpPost(L"GET_HISTORY_V2", post, 1, text), 0);
    EXPECT_EQ(Text::ToUtf8(text), body);
}

// A few hundred KB on the wire that unpack to 64 MB: the cap counts decoded
// bytes, so it is refused like a reply of that size, quickly and without
// holding more than the cap.
TEST_F(TransferBoundsTest, ACompressionBombIsRefusedLikeALargeReply) {
    WriteModuleFile("channel/Larkspur.ini", "[Web]\nMaxTextReplyMB=1\n");
    std::string bomb;
    {
        std::string big(64u << 20, ' ');
        bomb = Gzip(big);
    }
    ASSERT_LT(bomb.size(), 1u << 20) << "the wire bytes alone stay under the cap";
    Reply reply;
    reply.body = bomb;
    reply.contentEncoding = "gzip";
    server().Answer(ChannelPath(1, L"GET_HISTORY_V2"), reply);
    server().Answer(ChannelPath(1, L"GET_ACTIVITYLIST_V2"), reply);
    LogCapture log;
    Clock::time_point start = Clock::now();
    CWebService::CHttpClient client;
    std::wstring text = L"stale";
    EXPECT_FALSE(m_web.HttpRequest(L"GET_HISTORY_V2", client, 1, text));
    EXPECT_TRUE(text.empty());
    std::string bytes = "stale";
    CWebService::CHttpClient list;
    EXPECT_FALSE(m_web.HttpRequest(L"GET_ACTIVITYLIST_V2", list, 1, bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_LT(SecondsSince(start), 10.0);
    EXPECT_EQ(log.MessagesOf(L"CWebService::GetResponse").size(), 4u);  // status and refusal, twice
    EXPECT_TRUE(log.Contains(L"reply larger than the limit of 1 MB, not read"));
}

TEST_F(TransferBoundsTest, ATextRequestEndsWithinTheTimeOutPlusItsAllowance) {
    SetTimeoutMs(1500);  // silence is measured over 2 s, far longer than the server's pauses
    WriteModuleFile("channel/Larkspur.ini", "[Web]\nTextTransferSeconds=1\n");
    server().Answer(ChannelPath(1, L"GET_HISTORY_V2"), Trickle());
    struct {
        const char* name;
        bool post;
    } cases[] = {{"get", false}, {"post", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CWebService::CHttpClient client;
        std::wstring text = L"stale";
        LogCapture log;
        Clock::time_point start = Clock::now();
        bool ok = c.post ? m_web.HttpPost(L"GET_HISTORY_V2", client, 1, text) == 0
                         : m_web.HttpRequest(L"GET_HISTORY_V2", client, 1, text);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(text.empty());
        EXPECT_LT(SecondsSince(start), 8.0);
        EXPECT_TRUE(AnyContains(log.MessagesOf(L"CWebService::GetResponse"),
                                L"the request did not end within its limit of 2500 ms"))
            << "the reason is logged";
    }
}

TEST_F(TransferBoundsTest, ADownloadBelowTheRateFloorFailsAndLeavesNoFile) {
    SetTimeoutMs(1000);
    server().Answer(FilePath(1, L"DOWNLOAD_FILE"), Trickle());
    std::wstring local = TempPath("slow.bin");
    LogCapture log;
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(m_web.DownloadFile(testing_support::CurrentSession(), L"slow.bin", 1, local));
    EXPECT_LT(SecondsSince(start), 6.0);
    EXPECT_FALSE(testing_support::Exists(Text::ToUtf8(local)));
    EXPECT_TRUE(AnyContains(log.MessagesOf(L"CWebService::HttpDownLoadFile"),
                            L"the transfer stayed below 1024 bytes per second for 1 s"));
}

TEST_F(TransferBoundsTest, ADownloadAboveTheFloorIsNotCutOff) {
    SetTimeoutMs(2000);
    WriteModuleFile("channel/Larkspur.ini", "[Web]\nMinDownloadRate=2\nTextTransferSeconds=1\n");
    Reply reply = Trickle();
    reply.body = std::string(40, 'x');
    reply.dripEveryMs = 100;  // 10 bytes a second for 4 s: longer than a text request may take (3 s)
    server().Answer(FilePath(1, L"DOWNLOAD_FILE"), reply);
    std::wstring local = TempPath("steady.bin");
    EXPECT_TRUE(m_web.DownloadFile(testing_support::CurrentSession(), L"steady.bin", 1, local));
    EXPECT_EQ(testing_support::ReadAll(Text::ToUtf8(local)), reply.body);
}

TEST_F(TransferBoundsTest, ATextReplyOverItsCapFailsWithALine) {
    WriteModuleFile("channel/Larkspur.ini", "[Web]\nMaxTextReplyMB=1\n");
    Reply big;
    big.body = "{\"head\":{\"code\":\"00000000\"},\"body\":\"" + std::string(3 << 20, 'x') + "\"}";
    server().Answer(ChannelPath(1, L"GET_HISTORY_V2"), big);
    Reply fits;
    fits.body = "{\"head\":{\"code\":\"00000000\"},\"body\":\"" + std::string((1 << 20) - 100, 'x') + "\"}";
    server().Answer(ChannelPath(1, L"GET_COLLECTION_PERIOD"), fits);
    LogCapture log;
    CWebService::CHttpClient client;
    std::wstring text;
    EXPECT_FALSE(m_web.HttpRequest(L"GET_HISTORY_V2", client, 1, text));
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(log.Contains(L"reply larger than the limit of 1 MB, not read"));
    CWebService::CHttpClient second;
    EXPECT_TRUE(m_web.HttpRequest(L"GET_COLLECTION_PERIOD", second, 1, text));
    EXPECT_EQ(text.size(), fits.body.size());
}

// Under a memory limit the reply's decoding runs out of memory; that must be a
// failed request, not an exception reaching the caller. Run in a child
// process, since the limit would starve the test program itself.
TEST_F(TransferBoundsTest, RunningOutOfMemoryInAnEntryPointIsAFailureNotAnException) {
    if (const char* why = NoMemoryLimit()) GTEST_SKIP() << why;
    WriteModuleFile("channel/Larkspur.ini", "[Web]\nMaxTextReplyMB=512\n");
    Reply big;
    big.body = std::string(100 << 20, 'x');  // 100 MB read, then 400 MB to decode
    server().Answer(ChannelPath(1, L"GET_HISTORY_V2"), big);
    CWebService::CHttpClient client;
    int status = testing_support::RunForked(
        [&] {
            LogCapture log;
            std::wstring text;
            bool ok = false;
            try {
                ok = m_web.HttpRequest(L"GET_HISTORY_V2", client, 1, text);
            } catch (...) {
                return 4;  // the exception left the web layer
            }
            if (ok) return 1;
            return log.Contains(L"unexpected exception") ? 0 : 2;
        },
        300u << 20);
    EXPECT_EQ(status, 0) << "1: the request succeeded, 2: no line logged, 4: the exception left the web "
                            "layer, -1: killed by a signal, -2: no limit set";
}

// A long reply is read into one block of its own size: a text grown a chunk
// at a time would also ask for a block twice as large while it holds the
// last one. What memory cannot hold at all is told as running out of memory,
// not as a reply that could not be read.
TEST_F(TransferBoundsTest, ALongReplyNeedsOneBlockOfItsSizeAndWhatDoesNotFitIsOutOfMemory) {
    if (const char* why = NoMemoryLimit()) GTEST_SKIP() << why;
    WriteModuleFile("channel/Larkspur.ini", "[Web]\nMaxTextReplyMB=512\n");
    struct Case {
        const char* name;
        size_t bytes;
        bool fits;
    };
    const Case cases[] = {
        {"96 MB in 160 MB of room", 96u << 20, true},
        {"200 MB in 160 MB of room", 200u << 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply big;
        big.body = std::string(c.bytes, 'x');
        server().Answer(ChannelPath(1, L"GET_HISTORY_V2"), big);
        big.body.clear();
        big.body.shrink_to_fit();
        CWebService::CHttpClient client;
        int status = testing_support::RunForked(
            [&] {
                std::string bytes;
                if (m_web.HttpRequest(L"GET_HISTORY_V2", client, 1, bytes))
                    return bytes.size() == c.bytes ? 0 : 3;
                return m_web.LastFailure() == L"out of memory" ? 1 : 2;
            },
            160u << 20);
        EXPECT_EQ(status, c.fits ? 0 : 1) << "0: read whole, 1: out of memory, 2: another failure, 3: a "
                                             "wrong length, -1: killed by a signal, -2: no limit set";
    }
}

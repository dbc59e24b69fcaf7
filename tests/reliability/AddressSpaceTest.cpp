// A host that holds most of a 32-bit address space (a busy desktop program
// with its own caches and views) still gets a long activity list stored: the
// module never needs a block of address space much larger than the reply.
// The host is a process of its own, as it is in use, so the test's server
// crowds nothing.
#include <httplib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "ChildProcess.h"
#include "SyncFixture.h"
#include "platform/base/Text.h"

using namespace synctest;

namespace {

constexpr int kActivities = 50000;

// About 800 bytes an activity, so the list is a reply of some 40 MB, made as
// it is sent: the test's server shares the host's process, and a copy of the
// reply there would crowd it further. Sent in chunks, without a length ahead.
class LongList {
public:
    bool Next(httplib::DataSink& sink) {
        if (m_next > kActivities) {
            sink.write(m_tail.data(), m_tail.size());
            sink.done();
            return true;
        }
        std::string part = m_next == 1 ? m_head : std::string();
        for (int end = std::min(m_next + 500, kActivities + 1); m_next < end; ++m_next) {
            if (m_next > 1) part += ",";
            part += Activity(m_next, R"(,"description":")" + std::string(620, 'd') + "\"");
        }
        m_sent += part.size();
        return sink.write(part.data(), part.size());
    }
    size_t Sent() const { return m_sent + m_tail.size(); }

private:
    const std::string m_whole = List(kActivities, "@");
    const std::string m_head = m_whole.substr(0, m_whole.find('@'));
    const std::string m_tail = m_whole.substr(m_whole.find('@') + 1);
    int m_next = 1;
    size_t m_sent = 0;
};

class AddressSpaceTest : public SyncTest {
protected:
    // The host's cycle summaries and failures, from its log files.
    std::string HostLog() const {
        std::string lines;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(
                 std::filesystem::u8path(fixture.root().path() + "log"), ec)) {
            std::istringstream in(testing_support::ReadAll(entry.path().u8string()));
            for (std::string line; std::getline(in, line);)
                if (line.find("summary") != std::string::npos || line.find("memory") != std::string::npos ||
                    line.find("unexpected") != std::string::npos)
                    lines += line + "\n";
        }
        return lines;
    }
};

}  // namespace

// With 67 MB left in one piece the reply fits once, and no second block of
// its size is to be had: the list is read in the block it came in. How much a
// process can hold before that depends on its own layout, so the host holds
// 1.6 GB and then whatever leaves 67 MB in one piece.
TEST_F(AddressSpaceTest, AHostHoldingMostOfThe32BitAddressSpaceStoresAListOf50000) {
    if (sizeof(void*) != 4) GTEST_SKIP() << "only a 32-bit process is crowded by what a host holds";
    auto reply = std::make_shared<LongList>();
    server.On(kTaxList, [reply](const httplib::Request&, httplib::Response& out) {
        out.set_chunked_content_provider(
            "application/json", [reply](size_t, httplib::DataSink& sink) { return reply->Next(sink); });
    });
    // The host: a process of its own holding 1.6 GB (50 pieces of 32 MB) and more.
    CycleChild host({SKIFFLINE_CRASH_CHILD, Text::ToUtf8(kAccount), Text::ToUtf8(kTaxpayer),
                     Text::ToUtf8(kToken), Text::ToUtf8(kSettings), "--hold-mb=1600",
                     "--largest-free-mb=67"});
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(host.WaitFor('F', 300000)) << "the host's cycle did not end";
    host.Kill();
    EXPECT_GT(reply->Sent(), size_t{40000000});
    EXPECT_EQ(Count("CONTENT_MSG WHERE ORIGIN = 0"), kActivities) << HostLog();
}

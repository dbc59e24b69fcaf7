// The built library as a host uses it: loaded at run time, only the public
// headers, a cycle against the host's own loopback server, and the Release
// export while a cycle hangs on a stalled reply.
#include <httplib.h>

#include "SyncFixture.h"

using namespace synctest;

namespace {

const std::string kLibrary = std::string(SKIFFLINE_BUILT_MODULE_DIR) + "/" + testing_support::ModuleFileName();

}  // namespace

class HostTest : public SyncTest {};

TEST_F(HostTest, AHostOfThePublicHeadersRunsACycleAndReleasesMidCycle) {
    WriteChannelXml(30000, -1);
    server.Reply(kTaxList, List(4, Activity(31) + "," + Activity(32)));
    testing_support::LoadedLibrary library;
    ASSERT_TRUE(library.Open(kLibrary)) << library.Error();
    auto get = reinterpret_cast<IChannelProxy* (*)()>(library.Symbol("GetChannelProxy"));
    ASSERT_NE(get, nullptr);
    IChannelProxy* host = get();
    RecordingHandler seen;
    ASSERT_TRUE(host->RegisterNotifyHandler(&seen));
    host->SetSyncNotifyHandler(&seen);
    host->GetRemoteData(kAccount, kTaxpayer, kToken, 0, kSettings);
    ASSERT_TRUE(seen.WaitFinished(1));
    ASSERT_FALSE(seen.Of("content").empty());
    EXPECT_EQ(seen.Of("content")[0].activityIds, (std::vector<int>{31, 32}));

    // The next cycle hangs on a reply that never ends; Release must stop it.
    server.On(kTaxList, [this](const httplib::Request&, httplib::Response& out) {
        out.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
            sink.write("{\"head\":", 8);
            server.WaitUnstalled();
            return false;
        });
    });
    size_t before = server.Requests(kTaxList).size();
    for (int tries = 0; tries < 1000 && server.Requests(kTaxList).size() == before; ++tries) {
        host->GetRemoteData(kAccount, kTaxpayer, kToken, 0, kSettings);  // ignored until the first has ended
        server.WaitForRequests(kTaxList, before + 1, 10);
    }
    ASSERT_TRUE(server.WaitForRequests(kTaxList, before + 1, 10000));
    auto release = reinterpret_cast<void (*)()>(library.Symbol("Release"));
    ASSERT_NE(release, nullptr);
    release();
    EXPECT_TRUE(library.Close());
    EXPECT_EQ(seen.Of("finished").size(), 1u);
}

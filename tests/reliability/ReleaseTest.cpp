// Release while a cycle is stuck at a random step, again and again: it
// returns, and afterwards no module thread logs a line or calls a handler,
// even once the stuck server lets go.
#include <httplib.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <random>

#include "SyncFixture.h"

using namespace synctest;
using testing_support::LogCapture;

namespace {

// Requests that stall until opened; shared with the server's threads, which may outlive a test step.
struct Stall {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int entered = 0, inside = 0;
};

}  // namespace

class ReleaseTest : public SyncTest {};

TEST_F(ReleaseTest, ReleaseDuringAStalledStepLeavesNothingRunning) {
    WriteChannelXml(30000, -1);  // no time-out ends a stall before Release does
    ServeForms();
    // Each list is new: two activities (one with a form), then the next offset.
    auto list = [](const httplib::Request& in, httplib::Response& out) {
        int offset = std::atoi(in.get_param_value("offset").c_str());
        out.set_content(List(offset + 1, FormActivity(offset * 10 + 1) + "," + Activity(offset * 10 + 2)),
                        "application/json");
    };
    const std::vector<std::string> steps = {kTaxList, kTaxFeedback, kKestrelList, kKestrelFeedback,
                                            kTaxFiles};
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 20; ++round) {
        std::string step = steps[random() % steps.size()];
        SCOPED_TRACE("round " + std::to_string(round) + ", stalled at " + step);
        server.On(kTaxList, list);
        server.Reply(kTaxFeedback, Feedback(0, ""));
        server.Reply(kKestrelList, List(0, ""));
        server.Reply(kKestrelFeedback, Feedback(0, ""));
        ServeForms();
        auto stall = std::make_shared<Stall>();
        server.On(step, [stall](const httplib::Request&, httplib::Response& out) {
            out.set_chunked_content_provider("application/json", [stall](size_t, httplib::DataSink& sink) {
                sink.write("{\"head\":", 8);  // then nothing, until opened
                std::unique_lock<std::mutex> lock(stall->mutex);
                ++stall->entered;
                ++stall->inside;
                stall->changed.notify_all();
                stall->changed.wait(lock, [&] { return stall->open; });
                --stall->inside;
                stall->changed.notify_all();
                return false;
            });
        });

        RecordingHandler seen;
        proxy->RegisterNotifyHandler(&seen);
        proxy->RegisterStateNotifyHandler(&seen);
        proxy->SetSyncNotifyHandler(&seen);
        LogCapture log;
        Pull();
        {
            std::unique_lock<std::mutex> lock(stall->mutex);
            ASSERT_TRUE(
                stall->changed.wait_for(lock, std::chrono::seconds(60), [&] { return stall->entered > 0; }));
        }
        synctest::Release();
        size_t lines = log.Records().size();
        size_t events = seen.Events().size();
        // Let the stalled reply go and wait until the server is done with it: a
        // module thread still alive would now go on and log or notify.
        {
            std::unique_lock<std::mutex> lock(stall->mutex);
            stall->open = true;
            stall->changed.notify_all();
            ASSERT_TRUE(
                stall->changed.wait_for(lock, std::chrono::seconds(60), [&] { return stall->inside == 0; }));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a check for absence needs some time
        EXPECT_EQ(log.Records().size(), lines);
        EXPECT_EQ(seen.Events().size(), events);
        EXPECT_TRUE(seen.Of("finished").empty());
        proxy = synctest::GetChannelProxy();
    }
    // The module that comes back works: a cycle against a healthy server stores its list.
    server.On(kTaxList, list);
    server.Reply(kTaxFeedback, Feedback(0, ""));
    server.Reply(kKestrelList, List(0, ""));
    server.Reply(kKestrelFeedback, Feedback(0, ""));
    ServeForms();
    proxy->SetSyncNotifyHandler(&handler);
    int before = Count("CONTENT_MSG");
    Cycle();
    EXPECT_EQ(Count("CONTENT_MSG"), before + 2);
}

// A cycle that waits for a write lock another process holds (the host, a
// second module) gives up once the module is released: Release does not wait
// out the minute a lock may be waited for.
TEST_F(ReleaseTest, ReleaseWhileACycleWaitsForAnotherConnectionsLockReturnsAtOnce) {
    server.Reply(kTaxList, List(5, Activity(4242)));
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open_v2(DbPath().c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    LogCapture log;
    Pull();
    // The reply is logged as it arrives; storing it comes next, and waits.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool arrived = false;
    while (!arrived && std::chrono::steady_clock::now() < deadline) {
        for (const std::wstring& message : log.Messages())
            if (message.find(L"\"A4242\"") != std::wstring::npos) arrived = true;
        if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(arrived);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto start = std::chrono::steady_clock::now();
    synctest::Release();
    auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), 20) << "Release waited for the lock";
    ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    int rows = -1;
    sqlite3_exec(
        holder, "SELECT count(*) FROM CONTENT_MSG",
        [](void* out, int, char** values, char**) {
            *static_cast<int*>(out) = std::atoi(values[0]);
            return 0;
        },
        &rows, nullptr);
    EXPECT_EQ(rows, 0);
    sqlite3_close(holder);
}

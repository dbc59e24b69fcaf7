// Two host processes on one user's data: both pull the same first page at the
// same time and store it one after the other. Each activity is stored once.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "ChildProcess.h"
#include "SyncFixture.h"
#include "platform/base/Text.h"

using namespace synctest;

namespace {

constexpr int kActivities = 400;

// Holds the first page until both processes have asked for it.
struct Meeting {
    // Guards count, which the server's request threads raise and the test reads at the end.
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
};

}  // namespace

class TwoHostsTest : public SyncTest {
protected:
    // The order is the child's argv[1] to argv[4]; it exits with 2 on another number of arguments.
    CycleChild Spawn() {
        return CycleChild({SKIFFLINE_CRASH_CHILD, Text::ToUtf8(kAccount), Text::ToUtf8(kTaxpayer),
                             Text::ToUtf8(kToken), Text::ToUtf8(kSettings)});
    }
};

TEST_F(TwoHostsTest, BothStoringTheSamePageAtOnceStoreEachActivityOnce) {
    std::string page;
    for (int id = 1; id <= kActivities; ++id) page += (id > 1 ? "," : "") + Activity(id);
    auto meeting = std::make_shared<Meeting>();
    server.On(kTaxList, [meeting, page](const httplib::Request& in, httplib::Response& out) {
        // The children go on cycling after the first page; an empty list with the same next offset
        // keeps those cycles from adding rows.
        if (in.get_param_value("offset") != "0") {
            out.set_content(List(1, ""), "application/json");
            return;
        }
        {
            std::unique_lock<std::mutex> lock(meeting->mutex);
            ++meeting->count;
            meeting->arrived.notify_all();
            // The wait is bounded: if one process never asks, the other is let go after 60 seconds
            // and the count check below fails instead of the test hanging.
            meeting->arrived.wait_for(lock, std::chrono::seconds(60), [&] { return meeting->count >= 2; });
        }
        out.set_content(List(1, page), "application/json");
    });

    CycleChild first = Spawn();
    CycleChild second = Spawn();
    ASSERT_TRUE(first.Started() && second.Started());
    // The first 'F' means a whole cycle has ended, so the page has been dealt with before the
    // kill.
    ASSERT_TRUE(first.WaitFor('F', 120000));
    ASSERT_TRUE(second.WaitFor('F', 120000));
    first.Kill();
    second.Kill();
    {
        std::lock_guard<std::mutex> guard(meeting->mutex);
        EXPECT_GE(meeting->count, 2) << "the two processes did not both pull the first page";
    }
    EXPECT_EQ(Count("CONTENT_MSG"), kActivities);
    EXPECT_EQ(Scalar("select count(distinct ACTIVITY_ID) from CONTENT_MSG"), std::to_string(kActivities));
    // Two rows for the same offset would read "1,1".
    EXPECT_EQ(Scalar("select group_concat(OFFSET) from CHNL_ACTIVITY_DOWNLOAD where ORIGIN = 0"), "1");
}

// The engine's threads: the timer, Release while work runs, cycles of one
// user and of two users at once, receipts, and handlers that call back.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <new>

#include "SyncFixture.h"
#include "shared/SessionSource.h"
#include "sync/ChannelTask.h"
#include "sync/SyncNotifier.h"

using namespace synctest;
using testing_support::LogCapture;

namespace {

// Cycles are made to overlap by delaying or stalling replies of the loopback server, and the
// outcome is read from the handler's recorded events, the requests the server saw, the rows and
// the log. WriteChannelXml comes before the pull it should affect and sets the time-out and the
// timer interval. Server callbacks run on the server's own threads, so counters they share with
// one another are atomic. Since work goes on after a call returns, the tests wait for a finished
// cycle or a received request before they check, and after Release they fetch the proxy again.
double SecondsOf(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every file below the folder whose name contains the text.
std::vector<std::string> FilesWith(const std::string& folder, const std::string& text) {
    std::vector<std::string> found;
    std::error_code ec;
    // With an error code a missing or unreadable folder yields the end iterator instead of an
    // exception, so the result is then simply empty.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The text may stand anywhere in the name: ".zip" also finds "q.zip.part".
        if (it->is_regular_file() && it->path().filename().u8string().find(text) != std::string::npos)
            found.push_back(it->path().generic_u8string());
    }
    return found;
}

// A session source that fails as memory running out would.
class ThrowingSessions : public ISessionSource {
public:
    UserSession CurrentSession() override { throw std::bad_alloc(); }
    void RecordRequestToken(const std::wstring&) override {}
};

class FinishCounter : public ISyncNotifier {
public:
    bool Notify(const wchar_t*, const wchar_t*, int32_t, BaseLib::CList<CActivity>*) override { return true; }
    bool Notify(int32_t, const wchar_t*, int32_t, int32_t) override { return true; }
    void SyncFinished(const wchar_t*) override { ++finished; }
    int finished = 0;
};

}  // namespace

class LifecycleTest : public SyncTest {};

// A host waits for the end of every cycle it asked for: a step that throws
// ends the cycle with a line, its summary and the finished call.
TEST_F(LifecycleTest, ACycleWhoseStepThrowsStillEndsAndSaysSo) {
    ThrowingSessions sessions;
    FinishCounter notifier;
    SyncLinks links;
    links.sessions = &sessions;
    links.notifier = &notifier;
    CChannelTask task(links);
    LogCapture log;
    task.Process();
    EXPECT_EQ(notifier.finished, 1);
    EXPECT_TRUE(log.Contains(L"out of memory: the cycle ends here"));
    bool summary = false;
    for (const std::wstring& message : log.MessagesOf(L"CChannelTask::Process"))
        summary = summary || message.rfind(L"cycle summary", 0) == 0;
    EXPECT_TRUE(summary);
}

TEST_F(LifecycleTest, TimerPullsForWhoeverIsTheCurrentUserAtTheTick) {
    WriteChannelXml(3000, 100);
    Cycle();
    // Ticks come on their own, one interval apart, for the current user.
    ASSERT_TRUE(handler.WaitFinished(3));
    // One pull was made by hand, so the third finished cycle can only come from the timer.
    EXPECT_EQ(handler.Of("finished")[2].taxpayerNo, kTaxpayer);
    // This changes the current user without pulling; the requests for the new user must therefore
    // come from ticks.
    ASSERT_TRUE(proxy->SetUserInfo(L"other", L"91330000OTHER", L"g", L"p", L"pos", L"tok-other", L"k|1"));
    size_t before = handler.Of("finished").size();
    // A cycle for the old user may still be under way at the switch and end first. The second one
    // to end after it must belong to the new user.
    ASSERT_TRUE(handler.WaitFinished(before + 2));
    EXPECT_EQ(handler.Of("finished").back().taxpayerNo, L"91330000OTHER");
    bool otherAsked = false;
    // Number and token have to appear in the same request, otherwise a tick could have mixed the
    // new user with the old token.
    for (const auto& seen : server.Requests(kTaxList))
        otherAsked = otherAsked || (seen.Param("nsrsbh") == "91330000OTHER" &&
                                    seen.userAuth.find("tok-other") != std::string::npos);
    EXPECT_TRUE(otherAsked);
}

TEST_F(LifecycleTest, NoTimerWithoutAnIntervalAndOneLinePerPull) {
    LogCapture log;
    Cycle();
    Cycle(1);
    // The count runs over the whole capture: two pulls give two lines, and the third pull, with an
    // interval written as 0, raises it to three.
    EXPECT_EQ(log.Count(L"定时器间隔为0，不启动定时器"), 2);
    WriteChannelXml(3000, 0);
    Cycle(2);
    EXPECT_EQ(log.Count(L"定时器间隔为0，不启动定时器"), 3);
}

TEST_F(LifecycleTest, ATickWhileTheTimersCycleRunsIsLostWithItsLine) {
    WriteChannelXml(3000, 50);
    // Shared with the handler: the timer may still pull after the test body has returned.
    auto slow = std::make_shared<std::atomic<int>>(0);
    server.On(kTaxList, [slow](const httplib::Request&, httplib::Response& out) {
        if ((*slow)++ == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the timer's first cycle
        out.set_content(List(0, ""), "application/json");
    });
    LogCapture log;
    Cycle();
    ASSERT_TRUE(handler.WaitFinished(2));
    bool lost = false;
    for (const std::wstring& message : log.MessagesOf(L"CChannelTask::GetRemoteData"))
        lost = lost || message.rfind(L"线程未停止，不再拉取数据，taxpayerno=91330000SYNC", 0) == 0;
    EXPECT_TRUE(lost);
}

TEST_F(LifecycleTest, ReleaseDuringAStalledReplyReturnsPromptlyAndLeavesNothingHalf) {
    WriteChannelXml(30000, -1);  // without the abort, Release would wait out this time-out
    struct Case {
        const char* name;
        bool stallForm;
    };
    // The first case stalls before any activity has arrived; the second gets a full list and
    // stalls while fetching the form of 101, with the ingestion already begun.
    for (const Case& c : {Case{"list reply", false}, Case{"form download", true}}) {
        SCOPED_TRACE(c.name);
        std::string stalled = c.stallForm ? "/taxfiles/file/v1/download" : kTaxList;
        if (c.stallForm)
            server.Reply(
                kTaxList,
                List(
                    5,
                    Activity(
                        101,
                        R"(,"payloadFile":[{"fileName":"Q","filePath":"f/q.zip","fileType":"1","fileId":1}],"requirement":[{"ruleId":7,"ruleType":2,"ruleValue":"{\"formName\":\"Q\"}"}])") +
                        "," + Activity(102)));
        server.On(stalled, [this](const httplib::Request&, httplib::Response& out) {
            out.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
                // Eight bytes are exactly the text {"head": and leave the client waiting inside a
                // reply that has begun, which a connection failure would not test.
                sink.write("{\"head\":", 8);  // then nothing more
                server.WaitUnstalled();
                return false;
            });
        });
        size_t before = server.Requests(stalled).size();
        std::string root = fixture.root().path();
        Pull();
        // Release must not start before the request has arrived, or it might stop the cycle ahead
        // of the stall. The count is relative because the server may already have seen requests to
        // this path.
        ASSERT_TRUE(server.WaitForRequests(stalled, before + 1, 10000));
        double seconds = SecondsOf([] { synctest::Release(); });
        // Five seconds lie far below the 30-second time-out, so passing means that the transfer
        // was aborted and not waited out.
        EXPECT_LT(seconds, 5.0);
        proxy = synctest::GetChannelProxy();
        EXPECT_EQ(Count("CONTENT_MSG"), 0);  // the ingestion rolled back
        EXPECT_TRUE(FilesWith(root, ".zip").empty());
        EXPECT_TRUE(FilesWith(root, ".part").empty());
        EXPECT_TRUE(handler.Of("finished").empty());  // the host hears nothing once Release began
    }
}

TEST_F(LifecycleTest, TwoCyclesOfOneUserNeverPullAtOnce) {
    WriteChannelXml(3000, 50);
    server.On(kTaxList, [](const httplib::Request& in, httplib::Response& out) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Activities are handed out for offset 0 alone. Two overlapping cycles would both ask from
        // 0; a second one that waits for the first asks from 5 and gets an empty list.
        out.set_content(
            in.get_param_value("offset") == "0" ? List(5, Activity(101) + "," + Activity(102)) : List(5, ""),
            "application/json");
    });
    LogCapture log;
    Pull();  // the proxy's task; the timer's task ticks in while it waits on the slow server
    ASSERT_TRUE(handler.WaitFinished(2));
    auto requests = server.Requests(kTaxList);
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].Param("offset"), "0");
    EXPECT_EQ(requests[1].Param("offset"), "5");
    EXPECT_EQ(Count("CONTENT_MSG where ACTIVITY_ID=101"), 1);
    // This is SQLite's own text for a write that met another connection's lock, which two cycles
    // writing at once could cause.
    for (const std::wstring& message : log.Messages())
        EXPECT_EQ(message.find(L"database is locked"), std::wstring::npos);
}

TEST_F(LifecycleTest, TwoUsersAtOnceEachGetOnlyTheirOwnRowsAndToken) {
    server.On(kTaxList, [](const httplib::Request& in, httplib::Response& out) {
        // The delay keeps the first user's cycle running while the second user's starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int id = in.get_param_value("nsrsbh") == "91330000AAAA" ? 1001 : 2002;
        out.set_content(List(3, Activity(id)), "application/json");
    });
    Pull(L"user-a", L"91330000AAAA", L"tok-aaaa");
    Pull(L"user-b", L"91330000BBBB", L"tok-bbbb");
    ASSERT_TRUE(handler.WaitFinished(2));
    EXPECT_EQ(Count("CONTENT_MSG where ACTIVITY_ID=1001", L"user-a"), 1);
    // The count without a condition shows that no row of the other user slipped in beside the
    // expected one.
    EXPECT_EQ(Count("CONTENT_MSG", L"user-a"), 1);
    EXPECT_EQ(Count("CONTENT_MSG where ACTIVITY_ID=2002", L"user-b"), 1);
    EXPECT_EQ(Count("CONTENT_MSG", L"user-b"), 1);
    for (const auto& seen : server.Requests(kTaxList)) {
        bool a = seen.Param("nsrsbh") == "91330000AAAA";
        EXPECT_NE(seen.userAuth.find(a ? "tok-aaaa" : "tok-bbbb"), std::string::npos);
    }
    for (const Event& event : handler.Of("content"))
        for (int id : event.activityIds) EXPECT_EQ(id, event.account == L"user-a" ? 1001 : 2002);
}

TEST_F(LifecycleTest, ReceiptsGoOutOnABoundedSetOfWorkersWithTheUserTheyWereAskedFor) {
    Cycle();  // the current user and product code of a pull
    // Shared with the server's handler, which may still answer after the test body.
    struct Counts {
        std::atomic<int> running{0}, most{0};
    };
    auto counts = std::make_shared<Counts>();
    auto count = [counts](const httplib::Request&, httplib::Response& out) {
        int now = ++counts->running;
        for (int seen = counts->most.load(); now > seen && !counts->most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --counts->running;
        out.set_content(SyncTest::Envelope("{}"), "application/json");
    };
    for (const char* path :
         {"/tax/channel/v1/receipt", "/local/channel/v1/receipt", "/kestrel/channel/v2/receipt"})
        server.On(path, count);
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(proxy->SendReceipt(i, L"", L"f1", 2, i % 2 == 0 ? 0 : 4));
    EXPECT_TRUE(proxy->SendReceipt(99, L"05839461728306", L"", 1, 1));
    ASSERT_TRUE(server.WaitForRequests("/tax/channel/v1/receipt", 20, 10000));
    ASSERT_TRUE(server.WaitForRequests("/local/channel/v1/receipt", 20, 10000));
    ASSERT_TRUE(server.WaitForRequests("/kestrel/channel/v2/receipt", 1, 10000));
    EXPECT_LE(counts->most.load(), 2);
    EXPECT_EQ(server.Requests("/tax/channel/v1/receipt")[0].Param("receiverId"), "91330000SYNC");
    // The family code stands for the current user too.
    EXPECT_EQ(server.Requests("/kestrel/channel/v2/receipt")[0].Param("receiverId"), "91330000SYNC");
}

TEST_F(LifecycleTest, AReceiptToAnUnreachableServerStillReturnsTrueAndIsLogged) {
    ASSERT_TRUE(proxy->SetUserInfo(kAccount, kTaxpayer, L"g", L"p", L"pos", kToken, L"k|1"));
    LogCapture log;
    server.On("/tax/channel/v1/receipt",
              [](const httplib::Request&, httplib::Response& out) { out.status = 503; });
    // The return value says nothing about delivery: the server's 503 shows up later, as a log
    // line, hence the polling with a deadline.
    EXPECT_TRUE(proxy->SendReceipt(5, L"", L"", 1, 0));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (log.Count(L"向服务端回执失败") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(log.Count(L"向服务端回执失败"), 1);
}

TEST_F(LifecycleTest, AHandlerThatCallsBackNeitherDeadlocksNorBreaksTheIteration) {
    synctest::RecordingHandler second;
    bool once = false;
    handler.onContent = [&] {
        // The flag is set before the calls below, so a content notice that came back to this
        // handler could not recurse without end.
        if (once) return;
        once = true;
        // The second handler is registered before the first is removed, and both steps come before
        // Notify, which must therefore reach the second alone.
        proxy->RegisterNotifyHandler(&second);
        proxy->RemoveNotifyHandler(&handler);
        proxy->GetRemoteData(kAccount, kTaxpayer, kToken, 0, kSettings);  // its own task runs: nothing
        BaseLib::CList<CActivity> empty;
        proxy->Notify(L"x", L"y", 3, &empty);
        synctest::Release();  // refused on the module's thread
    };
    server.Reply(kTaxList, List(1, Activity(1)));
    Cycle();
    // After its removal the first handler hears no more content; the new one hears the rest.
    EXPECT_EQ(handler.Of("content").size(), 1u);
    EXPECT_EQ(second.Of("content").size(), 2u);  // the host's own Notify and the kestrel pull
}

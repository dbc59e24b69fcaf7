/*
 * Tests the process-wide channel proxy: which argument pairs lead to the same pull task, what
 * eight racing first calls receive, and what two content operations do when no user is set. Each
 * test ends with DeleteInstance, because tasks left in the shared proxy would change the counts of
 * a later test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "entry/ChannelProxy.h"

TEST(ChannelProxy, PullTasksAreKeyedByAccountAndTaxpayerCaseSensitively) {
    CChannelProxy* proxy = CChannelProxy::GetInstance();
    CChannelTask* t1 = proxy->FindOrCreateTask(L"acc", L"tax1", L"tok", L"k", 0);
    EXPECT_EQ(proxy->FindOrCreateTask(L"acc", L"tax1", L"other", L"", 3), t1);
    EXPECT_NE(proxy->FindOrCreateTask(L"acc", L"tax2", L"tok", L"k", 0), t1);
    CChannelTask* lower = proxy->FindOrCreateTask(L"ab", L"", L"tok", L"k", 0);
    EXPECT_NE(proxy->FindOrCreateTask(L"AB", L"", L"tok", L"k", 0), lower);
    EXPECT_EQ(proxy->FindOrCreateTask(L"ab", L"", L"tok", L"k", 0), lower);  // empty number: the account
    EXPECT_EQ(proxy->FindOrCreateTask(L"ab", L"ab", L"tok", L"k", 0), lower);
    // Seven calls made four tasks: acc/tax1, acc/tax2, ab/ab and AB/AB. The other three found an
    // existing task, whatever token, key or mode they passed.
    EXPECT_EQ(proxy->TaskCount(), 4u);
    CChannelProxy::DeleteInstance();
}

TEST(ChannelProxy, ConcurrentFirstCallsBuildOneProxy) {
    CChannelProxy::DeleteInstance();
    // Holds the threads back until all eight exist, so that their first calls overlap.
    std::atomic<bool> go{false};
    std::vector<CChannelProxy*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            // Each thread writes only its own element of a vector sized beforehand, so no lock is
            // needed.
            seen[i] = CChannelProxy::GetInstance();
        });
    go = true;
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
    CChannelProxy::DeleteInstance();
    EXPECT_EQ(CChannelProxy::PeekInstance(), nullptr);
}

TEST(ChannelProxy, ContentSlotsWithoutAUserFailWithTheirOwnLines) {
    IChannelProxy* proxy = CChannelProxy::GetInstance();
    testing_support::LogCapture log;
    CActivity activity;
    EXPECT_FALSE(proxy->GetActivityDetail(L"1", &activity));
    EXPECT_FALSE(proxy->UpdateReadState(L"1", 1));
    EXPECT_EQ(std::vector<std::wstring>{L"获取活动信息失败"}, log.MessagesOf(L"CChannelProxy::GetActivityDetail"));
    EXPECT_FALSE(log.Contains(L"operation not available in this build"));
    CChannelProxy::DeleteInstance();
}

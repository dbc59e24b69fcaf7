/*
 * Tests how notifications reach the handlers a host registers. Content notifications enter through
 * the proxy and state notifications through CNotifyHandlerManager, each with its own list of
 * handlers, while the sync handler is a single slot. The handlers are local objects that record
 * their calls. They are destroyed at the end of each test body, before TearDown deletes the proxy,
 * so the release must not touch handlers that are still registered.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "TestSupport.h"
#include "entry/ChannelProxy.h"
#include "entry/NotifyHandlerManager.h"

using testing_support::LogCapture;

namespace {

struct Handler : IChannelNotifyHandler {
    explicit Handler(bool result = true, bool throws = false) : result(result), throws(throws) {}
    bool OnNotify(const wchar_t*, const wchar_t*, int32_t, BaseLib::CList<CActivity>*) override {
        // Counted before the throw, so a call that fails is counted too.
        ++notified;
        if (throws) throw std::runtime_error("handler failed");
        return result;
    }
    bool OnStateNotify(int32_t id, const wchar_t* code, int32_t, int32_t kind) override {
        ++stateNotified;
        lastId = id;
        lastCode = code;
        lastKind = kind;
        // Throws an int, which a catch for std::exception would miss. The manager has to catch
        // everything.
        if (throws) throw 7;
        return result;
    }
    void OnSyncFinished(const wchar_t*) override {}
    bool result, throws;
    int notified = 0, stateNotified = 0, lastId = 0, lastKind = -1;
    std::wstring lastCode;
};

class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override { proxy = CChannelProxy::GetInstance(); }
    void TearDown() override { CChannelProxy::DeleteInstance(); }
    // Passes an empty list, not a null one, because a null list is refused before any handler is
    // called.
    bool Notify() { return proxy->Notify(L"acc", L"tax", 0, &list); }
    CChannelProxy* proxy = nullptr;
    BaseLib::CList<CActivity> list;
};

}  // namespace

TEST_F(NotifyTest, NoHandlerMeansTrue) { EXPECT_TRUE(Notify()); }

TEST_F(NotifyTest, ResultIsTheLastHandlersAndFailuresAreLogged) {
    Handler no(false), yes(true);
    ASSERT_TRUE(proxy->RegisterNotifyHandler(&no));
    ASSERT_TRUE(proxy->RegisterNotifyHandler(&yes));
    LogCapture log;
    // Both handlers run, since a false result does not stop the loop. The last one called returns
    // true, which hides the earlier failure from the caller, so the log is where it shows. With
    // "yes" removed, "no" comes last and the result is false.
    EXPECT_TRUE(Notify());
    EXPECT_EQ(log.Count(L"渠道通知失败"), 1);
    EXPECT_EQ(no.notified + yes.notified, 2);
    ASSERT_TRUE(proxy->RemoveNotifyHandler(&yes));
    EXPECT_FALSE(Notify());
}

TEST_F(NotifyTest, ThrowingHandlerEndsTheLoop) {
    Handler bad(true, true), after;
    // The failing handler is registered first in both lists, so a zero count for the second proves
    // that the loop stopped at the exception.
    proxy->RegisterNotifyHandler(&bad);
    proxy->RegisterNotifyHandler(&after);
    proxy->RegisterStateNotifyHandler(&bad);
    proxy->RegisterStateNotifyHandler(&after);
    LogCapture log;
    EXPECT_FALSE(Notify());
    EXPECT_FALSE(CNotifyHandlerManager::GetInstance()->Notify(5, L"wsdc", 1, 1));
    EXPECT_EQ(after.notified, 0);
    EXPECT_EQ(after.stateNotified, 0);
    EXPECT_EQ(log.Count(L"渠道通知异常"), 2);
    // The closing line is still written after an exception, so each start in the log has its end.
    EXPECT_EQ(log.MessagesOf(L"CNotifyHandlerManager::Notify").back(), L"状态变化通知完毕");
}

TEST_F(NotifyTest, StateNotificationReachesOnlyStateHandlers) {
    // Both objects implement the full interface. What decides which calls arrive is the list they
    // were registered in, not their type.
    Handler content, state;
    proxy->RegisterNotifyHandler(&content);
    proxy->RegisterStateNotifyHandler(&state);
    LogCapture log;
    EXPECT_TRUE(CNotifyHandlerManager::GetInstance()->Notify(12, L"wsdc", 0, 2));
    EXPECT_EQ(state.lastId, 12);
    EXPECT_EQ(state.lastCode, L"wsdc");
    EXPECT_EQ(state.lastKind, 2);
    EXPECT_EQ(content.stateNotified, 0);
    EXPECT_EQ(log.MessagesOf(L"CNotifyHandlerManager::Notify"),
              (std::vector<std::wstring>{L"通知状态变化", L"状态变化通知完毕"}));
}

TEST_F(NotifyTest, RemoveTakesOnlyTheFirstEntryAndNeverAStateHandler) {
    Handler twice, stateOnly;
    // Registering the same handler twice makes two entries. One removal leaves the other, hence a
    // single call below.
    proxy->RegisterNotifyHandler(&twice);
    proxy->RegisterNotifyHandler(&twice);
    proxy->RegisterStateNotifyHandler(&stateOnly);
    EXPECT_TRUE(proxy->RemoveNotifyHandler(&twice));
    EXPECT_TRUE(proxy->RemoveNotifyHandler(&stateOnly));  // not a content handler: still true
    Notify();
    EXPECT_EQ(twice.notified, 1);
    // Shows that the removal attempt above, though it returned true, left the state list alone.
    CNotifyHandlerManager::GetInstance()->Notify(1, L"x", 1, 0);
    EXPECT_EQ(stateOnly.stateNotified, 1);
}

TEST_F(NotifyTest, NullHandlersAreRefused) {
    LogCapture log;
    EXPECT_FALSE(proxy->RegisterNotifyHandler(nullptr));
    EXPECT_FALSE(proxy->RegisterStateNotifyHandler(nullptr));
    EXPECT_FALSE(proxy->RemoveNotifyHandler(nullptr));
    EXPECT_EQ(log.Count(L"渠道事件通知事件处理器为空"), 3);
    Handler h;
    proxy->RegisterNotifyHandler(&h);
    EXPECT_FALSE(proxy->Notify(L"acc", L"tax", 0, nullptr));
    EXPECT_EQ(h.notified, 0);
    EXPECT_TRUE(log.Contains(L"注册渠道事件通知事件处理器"));
    // The only state handler offered here was null, so this line is logged even when the
    // registration is refused.
    EXPECT_TRUE(log.Contains(L"注册渠道状态变化事件通知事件处理器"));
}

TEST_F(NotifyTest, SyncHandlerIsSetAndCleared) {
    Handler h;
    proxy->SetSyncNotifyHandler(&h);
    EXPECT_EQ(CNotifyHandlerManager::GetInstance()->GetSyncNotifyHandler(), &h);
    // Null is valid here and clears the slot, whereas the registration calls refuse it.
    proxy->SetSyncNotifyHandler(nullptr);
    EXPECT_EQ(CNotifyHandlerManager::GetInstance()->GetSyncNotifyHandler(), nullptr);
}

TEST_F(NotifyTest, ReleaseForgetsHandlersWithoutDeletingThem) {
    Handler h;
    proxy->RegisterNotifyHandler(&h);
    // The registry holds plain pointers that it does not own. Deleting this stack object would be
    // undefined behaviour.
    CChannelProxy::DeleteInstance();
    proxy = CChannelProxy::GetInstance();
    Notify();
    EXPECT_EQ(h.notified, 0);
}

// A handler that changes the registry from inside its call: the running
// notification calls those registered when it began and still registered.
TEST_F(NotifyTest, AHandlerMayChangeTheRegistryFromInsideItsCall) {
    struct Changer : Handler {
        CChannelProxy* proxy = nullptr;
        Handler* removed = nullptr;
        Handler* added = nullptr;
        bool OnNotify(const wchar_t* a, const wchar_t* t, int32_t o, BaseLib::CList<CActivity>* l) override {
            Handler::OnNotify(a, t, o, l);
            // After this first call the registry holds later and added, while the running
            // notification still works from changer, later and gone. It therefore has to check
            // that an entry is still registered before calling it.
            proxy->RemoveNotifyHandler(this);
            proxy->RemoveNotifyHandler(removed);
            proxy->RegisterNotifyHandler(added);
            return true;
        }
    };
    Changer changer;
    Handler later, gone, added;
    changer.proxy = proxy;
    changer.removed = &gone;
    changer.added = &added;
    ASSERT_TRUE(proxy->RegisterNotifyHandler(&changer));
    ASSERT_TRUE(proxy->RegisterNotifyHandler(&later));
    ASSERT_TRUE(proxy->RegisterNotifyHandler(&gone));
    EXPECT_TRUE(Notify());
    EXPECT_EQ(later.notified, 1);  // not skipped when the list shrank before it
    EXPECT_EQ(gone.notified, 0);   // removed before its turn
    EXPECT_EQ(added.notified, 0);  // registered after the notification began
    // The second round uses the changed registry: later reaches 2, added gets its first call, and
    // changer stays at 1 because it removed itself.
    EXPECT_TRUE(Notify());
    EXPECT_EQ(changer.notified, 1);
    EXPECT_EQ(later.notified, 2);
    EXPECT_EQ(added.notified, 1);
}

/*
 * Exercises thread objects through two small subclasses, one that blocks until released and one
 * that deletes itself, and then the clock that tests can fix. Conditions reached on another thread
 * are polled for a limited time and then asserted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/os/Clock.h"
#include "platform/os/Thread.h"

namespace {

class Worker : public ThreadLib::CThread {
public:
    // Waits here and not in a base class, because Run uses the mutex and condition variable, which
    // are destroyed before the base destructor runs. A run that was never released would block
    // this for good.
    ~Worker() override { Wait(); }
    std::atomic<int> runs{0};
    std::mutex m;
    std::condition_variable cv;
    bool release = false;

    void Let() {
        std::lock_guard<std::mutex> g(m);
        release = true;
        cv.notify_all();
    }

protected:
    void Run() override {
        std::unique_lock<std::mutex> g(m);
        // The flag keeps a Let that comes before the thread waits from being lost; clearing it
        // afterwards makes the next run wait for its own Let.
        cv.wait(g, [this] { return release; });
        release = false;
        ++runs;
    }
};

class SelfDeleting : public ThreadLib::CThread {
public:
    explicit SelfDeleting(std::atomic<bool>* gone) : m_gone(gone) {}
    ~SelfDeleting() override { m_gone->store(true); }

protected:
    void Run() override {}
    void OnExit() override { delete this; }

private:
    std::atomic<bool>* m_gone;
};

// Gives up after 2000 sleeps of at least 1 ms and reports nothing, so callers check the condition
// again.
void WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

TEST(CThread, StartsOnlyWhenStoppedAndRestarts) {
    Worker w;
    EXPECT_TRUE(w.IsStoped());
    ASSERT_TRUE(w.Start());
    EXPECT_FALSE(w.IsStoped());
    EXPECT_FALSE(w.Start());  // still running
    w.Let();
    WaitFor([&] { return w.IsStoped(); });
    EXPECT_TRUE(w.IsStoped());
    ASSERT_TRUE(w.Start());
    w.Let();
    w.Wait();
    EXPECT_EQ(w.runs.load(), 2);
}

TEST(CThread, ObjectMayDeleteItselfInOnExit) {
    std::atomic<bool> gone{false};
    auto* t = new SelfDeleting(&gone);
    ASSERT_TRUE(t->Start());
    WaitFor([&] { return gone.load(); });
    EXPECT_TRUE(gone.load());
}

TEST(Clock, CanBeFixedForTests) {
    Clock::SetFixed(1709251509);  // 2024-03-01 00:05:09 UTC
    EXPECT_EQ(Clock::Now(), 1709251509);
    Clock::Clear();
    EXPECT_GT(Clock::Now(), 1709251509);
}

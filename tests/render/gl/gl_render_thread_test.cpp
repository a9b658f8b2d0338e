// The render thread with fake callbacks and no GL: the context is current on
// one thread at a time, borrows hand it over and back, stops end cleanly and
// the tick runs on time.
#include "render/gl/gl_ring.h"
#include "render/gl/thread_watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace kxgl;
using namespace std::chrono_literals;

namespace gl_render_thread_test {

constexpr uint64_t kMiB = 1 << 20;

// Plays the GL context: who owns it, and every record executed.
struct FakeGl {
    std::mutex mu;
    std::thread::id owner;
    bool owned = false;
    int faults = 0;  // a make-current while owned, or a release by a non-owner
    int render_releases = 0;
    std::vector<uint32_t> seen;  // first payload word of each record
    std::atomic<int> exec_on_render{0}, exec_elsewhere{0};
    std::atomic<int> ticks{0};
    std::atomic<uint64_t> next_tick{0};
    std::atomic<int> stall{0};
    std::atomic<uint64_t> armed_at{0}, tick_at{0};

    static void exec(void* user, const RingRecordHeader* h, const uint8_t* p) {
        auto* f = static_cast<FakeGl*>(user);
        (rt_on_render_thread() ? f->exec_on_render : f->exec_elsewhere).fetch_add(1);
        while (f->stall.load()) std::this_thread::sleep_for(1ms);
        if (h->op == 2) {
            uint64_t d = 0;
            std::memcpy(&d, p, 8);
            const uint64_t now = rt_now_ns();
            rt_tick_at(now + d);
            rt_tick_at(now + 10 * d);
            f->armed_at.store(now);
            return;
        }
        uint32_t w = 0;
        if (h->payload >= 4) std::memcpy(&w, p, 4);
        std::lock_guard<std::mutex> lock(f->mu);
        if (!f->owned || f->owner != std::this_thread::get_id()) ++f->faults;
        f->seen.push_back(w);
    }
    static void ctx(void* user, int make_current) {
        auto* f = static_cast<FakeGl*>(user);
        std::lock_guard<std::mutex> lock(f->mu);
        if (make_current) {
            if (f->owned) ++f->faults;
            f->owned = true;
            f->owner = std::this_thread::get_id();
        } else {
            if (!f->owned || f->owner != std::this_thread::get_id()) ++f->faults;
            f->owned = false;
            if (rt_on_render_thread()) ++f->render_releases;
        }
    }
    static uint64_t tick(void* user, uint64_t now) {
        auto* f = static_cast<FakeGl*>(user);
        f->tick_at.store(now);
        f->ticks.fetch_add(1);
        return f->next_tick.load();
    }
    bool mine() {
        std::lock_guard<std::mutex> lock(mu);
        return owned && owner == std::this_thread::get_id();
    }
};

class RenderThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PSX_RENDER_THREAD_PUBLISH");
        // The caller owns the context before the start, as the emulation
        // thread does.
        FakeGl::ctx(&gl_, 1);
    }
    void TearDown() override { rt_stop(); }
    bool start(bool with_tick = false) {
        const RenderRingConfig cfg{kMiB, 2, FakeGl::exec, FakeGl::ctx, &gl_, with_tick ? FakeGl::tick : nullptr};
        return rt_start(cfg) == 1;
    }
    void put(uint32_t word) {
        uint8_t* p = rt_cmd_begin(1, 0, 4);
        ASSERT_NE(p, nullptr);
        std::memcpy(p, &word, 4);
        rt_cmd_commit();
    }
    FakeGl gl_;
};

TEST_F(RenderThreadTest, RecordsRunOnTheRenderThreadInOrderAndStopHandsTheContextBack) {
    Watchdog dog("render thread run");
    ASSERT_TRUE(start());
    EXPECT_FALSE(gl_.mine()) << "the start gives the context up";
    EXPECT_EQ(rt_on_render_thread(), 0);
    for (uint32_t i = 0; i < 1000; ++i) {
        put(i);
        if (i % 100 == 99) rt_frame_end();
    }
    rt_stop();
    EXPECT_TRUE(gl_.mine()) << "the stop makes the context current on the caller";
    ASSERT_EQ(gl_.seen.size(), 1000u) << "the stop drains first";
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(gl_.seen[i], i);
    EXPECT_EQ(gl_.exec_elsewhere.load(), 0);
    EXPECT_EQ(gl_.faults, 0);
    RenderThreadStats st{};
    rt_get_stats(&st);
    EXPECT_EQ(st.frames_produced, 10u);
    EXPECT_EQ(st.frames_consumed, 10u);
    EXPECT_EQ(st.running, 0u);
}

TEST_F(RenderThreadTest, BorrowDrainsTakesTheContextAndReleaseReturnsIt) {
    Watchdog dog("borrow");
    ASSERT_TRUE(start());
    gl_.stall = 1;
    for (uint32_t i = 0; i < 50; ++i) put(i);
    std::thread unstall([&] {
        std::this_thread::sleep_for(20ms);
        gl_.stall = 0;
    });
    rt_acquire("getter");
    unstall.join();
    EXPECT_EQ(rt_held(), 1);
    EXPECT_TRUE(gl_.mine()) << "the borrower owns the context";
    EXPECT_EQ(gl_.seen.size(), 50u) << "everything recorded ran before the hand-over";
    rt_acquire("getter again");  // held: no second borrow, no wait
    RenderThreadStats st{};
    rt_get_stats(&st);
    EXPECT_EQ(st.acquires, 1u);
    rt_release();
    EXPECT_FALSE(gl_.mine());
    EXPECT_EQ(rt_held(), 0);
    put(99);
    rt_drain();
    EXPECT_EQ(gl_.seen.back(), 99u) << "the render thread took the context back and runs records";
    RenderAcquireEvent ev[2]{};
    ASSERT_EQ(rt_acquire_events(ev, 2), 1);
    EXPECT_STREQ(ev[0].reason, "getter");
    rt_stop();
    EXPECT_TRUE(gl_.mine());
    EXPECT_EQ(gl_.faults, 0);
    EXPECT_EQ(gl_.exec_elsewhere.load(), 0);
}

TEST_F(RenderThreadTest, StopWhileHeldKeepsTheContextWithTheBorrower) {
    Watchdog dog("stop while held");
    ASSERT_TRUE(start());
    put(1);
    rt_acquire("held at stop");
    const int releases = gl_.render_releases;
    rt_stop();
    EXPECT_TRUE(gl_.mine());
    EXPECT_EQ(gl_.render_releases, releases) << "the parked render thread does not release again";
    EXPECT_EQ(rt_held(), 0);
    EXPECT_EQ(rt_running(), 0);
    EXPECT_EQ(gl_.faults, 0);
}

TEST_F(RenderThreadTest, ManyBorrowsUnderLoad) {
    Watchdog dog("borrows under load");
    ASSERT_TRUE(start());
    uint32_t n = 0;
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 40; ++i) put(n++);
        if (round % 3 == 0) {
            rt_acquire("load");
            ASSERT_EQ(gl_.seen.size(), n);
            rt_release();
        }
        rt_frame_end();
    }
    rt_stop();
    EXPECT_EQ(gl_.seen.size(), n);
    EXPECT_EQ(gl_.faults, 0);
}

TEST_F(RenderThreadTest, TickRunsOnceItsDeadlinePassesAndOnlyMovesEarlier) {
    Watchdog dog("tick");
    ASSERT_TRUE(start(true));
    rt_tick_at(rt_now_ns());  // not the render thread: ignored
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(gl_.ticks.load(), 0);
    // Op 2 arms the tick from the render thread 30 ms ahead, then asks for a
    // later one that must not replace it; the thread sleeps when it passes.
    const uint64_t delay = 30000000;
    uint8_t* p = rt_cmd_begin(2, 0, 8);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, &delay, 8);
    rt_cmd_commit();
    rt_drain();
    const uint64_t armed = gl_.armed_at.load();
    ASSERT_NE(armed, 0u);
    while (gl_.ticks.load() == 0) std::this_thread::sleep_for(1ms);
    const uint64_t at = gl_.tick_at.load();
    EXPECT_GE(at, armed + delay);
    EXPECT_LT(at, armed + 10 * delay) << "the later deadline did not replace the earlier one";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(gl_.ticks.load(), 1) << "the tick answered 0: no deadline follows";
}

}  // namespace

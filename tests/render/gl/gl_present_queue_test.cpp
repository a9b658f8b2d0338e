// The present queue with fake callbacks and no GL: slot counts, the
// producer's wait for a free slot, and a stop that shows what is queued.
#include "render/gl/gl_present_queue.h"
#include "render/gl/thread_watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace kxgl;
using namespace std::chrono_literals;

namespace {

struct FakePresenter {
    std::mutex mu;
    std::vector<std::pair<int, uint64_t>> shown;  // slot, submitted value
    std::vector<uint64_t> disposed;
    std::vector<const char*> events;
    std::atomic<int> stall{0}, in_present{0};
    int attach_result = 1;

    static int32_t ctx(void* u, int32_t attach) {
        auto* f = static_cast<FakePresenter*>(u);
        std::lock_guard<std::mutex> lock(f->mu);
        f->events.push_back(attach ? "attach" : "detach");
        return attach ? f->attach_result : 1;
    }
    static uint64_t present(void* u, int32_t slot, uint64_t value) {
        auto* f = static_cast<FakePresenter*>(u);
        f->in_present = 1;
        while (f->stall.load()) std::this_thread::sleep_for(1ms);
        f->in_present = 0;
        std::lock_guard<std::mutex> lock(f->mu);
        f->shown.emplace_back(slot, value);
        f->events.push_back("present");
        return 1000 + value;  // the present's fence
    }
    static void dispose(void* u, uint64_t result) {
        auto* f = static_cast<FakePresenter*>(u);
        std::lock_guard<std::mutex> lock(f->mu);
        f->disposed.push_back(result);
        f->events.push_back("dispose");
    }
    PresentThreadConfig config(int slots) { return {slots, ctx, present, dispose, this}; }
};

class PresentQueueTest : public ::testing::Test {
protected:
    void TearDown() override {
        f_.stall = 0;
        pt_stop();
    }
    FakePresenter f_;
};

TEST_F(PresentQueueTest, StartRefusals) {
    Watchdog dog("present queue start");
    for (int slots : {0, 1, 5}) {
        const PresentThreadConfig c = f_.config(slots);
        EXPECT_EQ(pt_start(&c), 0) << slots;
    }
    EXPECT_EQ(pt_start(nullptr), 0);
    PresentThreadConfig none = f_.config(3);
    none.present = nullptr;
    EXPECT_EQ(pt_start(&none), 0);
    f_.attach_result = 0;
    const PresentThreadConfig c = f_.config(3);
    EXPECT_EQ(pt_start(&c), 0) << "the context did not attach";
    EXPECT_EQ(pt_running(), 0);
    f_.attach_result = 1;
    ASSERT_EQ(pt_start(&c), 1);
    EXPECT_EQ(pt_start(&c), 0) << "already running";
    EXPECT_EQ(pt_current(), 0);
    uint64_t prev = 7, wait = 7;
    pt_stop();
    EXPECT_EQ(pt_current(), -1);
    EXPECT_EQ(pt_submit(1, &prev, &wait), -1);
    EXPECT_EQ(prev, 0u);
    EXPECT_EQ(wait, 0u);
}

TEST_F(PresentQueueTest, WithTwoSlotsAStalledPresentBlocksTheSecondSubmit) {
    Watchdog dog("present queue wait");
    const PresentThreadConfig c = f_.config(2);
    ASSERT_EQ(pt_start(&c), 1);
    f_.stall = 1;
    EXPECT_EQ(pt_submit(1, nullptr, nullptr), 1);
    while (!f_.in_present) std::this_thread::sleep_for(1ms);
    std::atomic<bool> done{false};
    uint64_t prev = 0, waited = 0;
    std::thread second([&] {
        pt_submit(2, &prev, &waited);
        done = true;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(done.load()) << "both slots are in use";
    f_.stall = 0;
    second.join();
    EXPECT_GT(waited, 0u);
    EXPECT_EQ(prev, 1001u) << "the slot comes back with the present's fence";
    pt_drain();
    PresentThreadStats st{};
    pt_get_stats(&st);
    EXPECT_EQ(st.waits, 1u);
    EXPECT_EQ(st.submits, 2u);
    EXPECT_EQ(st.presents, 2u);
    EXPECT_EQ(st.slots, 2);
    EXPECT_GT(st.wait_ns, 0u);
}

TEST_F(PresentQueueTest, StopPresentsTheQueueThenDisposesTheFences) {
    Watchdog dog("present queue stop");
    const PresentThreadConfig c = f_.config(4);
    ASSERT_EQ(pt_start(&c), 1);
    f_.stall = 1;
    EXPECT_EQ(pt_submit(10, nullptr, nullptr), 1);
    while (!f_.in_present) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(pt_submit(11, nullptr, nullptr), 2);
    EXPECT_EQ(pt_submit(12, nullptr, nullptr), 3);  // two queued behind the stalled one
    std::thread release([&] {
        std::this_thread::sleep_for(20ms);
        f_.stall = 0;
    });
    pt_stop();
    release.join();
    EXPECT_EQ(pt_current(), -1);
    ASSERT_EQ(f_.shown.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f_.shown[size_t(i)], std::make_pair(i, uint64_t(10 + i)));
    EXPECT_EQ(f_.disposed, (std::vector<uint64_t>{1010, 1011, 1012}));
    const std::vector<const char*> want = {"attach",  "present", "present", "present",
                                           "dispose", "dispose", "dispose", "detach"};
    ASSERT_EQ(f_.events.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_STREQ(f_.events[i], want[i]);
    PresentThreadStats st{};
    pt_get_stats(&st);
    EXPECT_EQ(st.queued_high, 2);
}

TEST_F(PresentQueueTest, SlotsCycleInOrderUnderLoad) {
    Watchdog dog("present queue load");
    const PresentThreadConfig c = f_.config(3);
    ASSERT_EQ(pt_start(&c), 1);
    int cur = pt_current();
    for (uint64_t v = 1; v <= 500; ++v) {
        const int next = pt_submit(v, nullptr, nullptr);
        ASSERT_NE(next, cur);
        ASSERT_GE(next, 0);
        cur = next;
    }
    pt_stop();
    ASSERT_EQ(f_.shown.size(), 500u);
    for (uint64_t v = 1; v <= 500; ++v) ASSERT_EQ(f_.shown[v - 1].second, v);
}

}  // namespace

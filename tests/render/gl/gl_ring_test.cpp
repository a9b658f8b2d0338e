// The render command ring: record layout, batched publishing, wake-ups and
// the producer's waits, with a consumer thread of the test's own.
#include "render/gl/ring_consumer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>

namespace render_ring {

using namespace kxgl;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t kMiB = 1 << 20;

class RingTest : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("PSX_RENDER_THREAD_PUBLISH"); }
    void TearDown() override { unsetenv("PSX_RENDER_THREAD_PUBLISH"); }

    uint8_t* put(int op, uint32_t bytes, uint8_t fill = 0) {
        uint8_t* p = rt_cmd_begin(op, 0, bytes);
        if (p) std::memset(p, fill, bytes);
        rt_cmd_commit();
        return p;
    }
    RenderThreadStats stats() {
        RenderThreadStats s{};
        rt_get_stats(&s);
        return s;
    }
    RingConsumer ring_;
};

// Runs f on a thread; done() tells whether it returned.
class Producer {
public:
    template <typename F>
    explicit Producer(F f) : thread_([this, f] {
          f();
          done_ = true;
      }) {}
    ~Producer() { thread_.join(); }
    bool done() const { return done_.load(); }
    // Waits up to 5 s until the ring's producer waits.
    static bool blocks() {
        for (int i = 0; i < 5000 && !rt_producer_waiting(); ++i) std::this_thread::sleep_for(1ms);
        return rt_producer_waiting() == 1;
    }
    // Waits up to 5 s for f to return.
    bool finishes() {
        for (int i = 0; i < 5000 && !done_; ++i) std::this_thread::sleep_for(1ms);
        return done_;
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST_F(RingTest, RecordSizesAndTheHalfRingLimit) {
    ASSERT_TRUE(ring_.start(kMiB));
    struct Case {
        uint32_t payload;
        uint64_t total;  // 0: refused
    };
    const Case cases[] = {{0, 16}, {1, 32}, {16, 32}, {17, 48}, {kMiB / 2 - 16, kMiB / 2}, {kMiB / 2 - 15, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.payload);
        const RenderThreadStats before = stats();
        uint8_t* p = rt_cmd_begin(5, 3, k.payload);
        if (!k.total) {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(stats().oversize, before.oversize + 1);
            continue;
        }
        ASSERT_NE(p, nullptr);
        const auto* h = reinterpret_cast<const RingRecordHeader*>(p) - 1;
        EXPECT_EQ(h->total, k.total);
        EXPECT_EQ(h->op, 5);
        EXPECT_EQ(h->mode, 3);
        EXPECT_EQ(h->payload, k.payload);
        rt_cmd_commit();
        EXPECT_EQ(stats().bytes, before.bytes + k.total);
        rt_frame_end();
        while (rt_consume(64)) {
        }
    }
}

TEST_F(RingTest, RefusalsThatCountNothing) {
    EXPECT_EQ(rt_cmd_begin(1, 0, 4), nullptr) << "not running";
    ASSERT_TRUE(ring_.start(kMiB));
    EXPECT_EQ(rt_cmd_begin(0, 0, 4), nullptr) << "op 0";
    ASSERT_NE(rt_cmd_begin(1, 0, 4), nullptr);
    EXPECT_EQ(rt_cmd_begin(2, 0, 4), nullptr) << "one already open";
    rt_cmd_commit();
    EXPECT_EQ(stats().oversize, 0u);
    EXPECT_EQ(stats().records, 1u);
    rt_stop();
    EXPECT_EQ(rt_cmd_begin(1, 0, 4), nullptr) << "stopped";
}

TEST_F(RingTest, StartRefusesBadConfigurations) {
    auto exec = [](void*, const RingRecordHeader*, const uint8_t*) {};
    auto ctx = [](void*, int) {};
    const RenderRingConfig bad[] = {{kMiB / 2, 1, exec, ctx, nullptr, nullptr},
                                    {kMiB * 3, 1, exec, ctx, nullptr, nullptr},
                                    {kMiB, 1, nullptr, ctx, nullptr, nullptr},
                                    {kMiB, 1, exec, nullptr, nullptr, nullptr}};
    for (const RenderRingConfig& c : bad) EXPECT_EQ(rt_start(c), 0);
    ASSERT_TRUE(ring_.start(kMiB));
    EXPECT_EQ(rt_start({kMiB, 1, exec, ctx, nullptr, nullptr}), 0) << "already running";
}

TEST_F(RingTest, ARecordThatWouldCrossTheEndIsPaddedToOffsetZero) {
    ASSERT_TRUE(ring_.start(kMiB));
    uint8_t* first = put(1, kMiB / 2 - 16);
    // Leaves 8208 bytes before the end for an 8224-byte record: the record
    // alone stays below the 16 KiB publish mark, with the padding above it.
    put(2, kMiB / 2 - 8208 - 16);
    EXPECT_EQ(rt_consume(10), 2);
    uint8_t* wrapped = put(3, 8208, 0xAB);
    EXPECT_EQ(wrapped, first);
    EXPECT_EQ(rt_consume(10), 2) << "padding and the record, published by the padding's bytes";
    const std::vector<SeenRecord> seen = ring_.take();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].op, 3);
    EXPECT_EQ(seen[2].seq, 2u) << "padding takes no sequence number";
    EXPECT_EQ(seen[2].payload, std::vector<uint8_t>(8208, 0xAB));
    EXPECT_EQ(stats().bytes, kMiB / 2 + (kMiB / 2 - 8208) + 8224);
    EXPECT_EQ(stats().records, 3u);
}

TEST_F(RingTest, PublishThresholdFromTheEnvironment) {
    struct Case {
        const char* value;
        int threshold;
    };
    const Case cases[] = {{nullptr, 32}, {"1", 1}, {"7", 7}, {"0", 32}, {"4097", 32}, {"x", 32}, {"12x", 32}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.value ? k.value : "unset");
        if (k.value)
            setenv("PSX_RENDER_THREAD_PUBLISH", k.value, 1);
        else
            unsetenv("PSX_RENDER_THREAD_PUBLISH");
        RingConsumer ring;
        ASSERT_TRUE(ring.start(kMiB));
        for (int i = 1; i < k.threshold; ++i) put(1, 4);
        EXPECT_EQ(rt_consume(100), 0) << "committed but not yet published";
        put(1, 4);
        EXPECT_EQ(rt_consume(100), k.threshold);
    }
}

TEST_F(RingTest, FrameEndsAndSixteenKibPublish) {
    ASSERT_TRUE(ring_.start(kMiB));
    put(1, 4);
    EXPECT_EQ(rt_consume(10), 0);
    rt_frame_end();
    EXPECT_EQ(rt_consume(10), 2);
    EXPECT_EQ(stats().frames_consumed, 1u);
    put(1, 8192 - 16);
    EXPECT_EQ(rt_consume(10), 0);
    put(1, 8192 - 16);
    EXPECT_EQ(rt_consume(10), 2);
}

TEST_F(RingTest, DrainPublishesAndWaitsForTheConsumer) {
    ASSERT_TRUE(ring_.start(kMiB));
    put(7, 4);
    Producer p([] { rt_drain(); });
    ASSERT_TRUE(Producer::blocks());
    EXPECT_FALSE(p.done());
    EXPECT_EQ(rt_consume(10), 1) << "the drain published the record";
    EXPECT_TRUE(p.finishes());
}

TEST_F(RingTest, ASleepingConsumerIsWokenAfterEnoughWork) {
    setenv("PSX_RENDER_THREAD_PUBLISH", "1", 1);
    struct Case {
        uint32_t payload;
        int records;  // the one that wakes
    };
    for (const Case& k : {Case{0, 256}, Case{4096 - 16, 32}}) {
        SCOPED_TRACE(k.records);
        RingConsumer ring;
        ASSERT_TRUE(ring.start(kMiB));
        Producer sleeper([&] { rt_consumer_wait(uint64_t(20) * 1000000000); });
        while (!rt_consumer_sleeping()) std::this_thread::sleep_for(1ms);
        for (int i = 1; i < k.records; ++i) put(1, k.payload);
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(sleeper.done()) << "published, but no wake yet";
        put(1, k.payload);
        EXPECT_TRUE(sleeper.finishes());
    }
}

TEST_F(RingTest, TooManyFramesAheadHoldTheProducer) {
    ASSERT_TRUE(ring_.start(kMiB, 1));
    rt_frame_end();
    EXPECT_EQ(rt_frames_ahead(), 0) << "the consumer is one frame behind";
    Producer p([] { rt_frame_end(); });
    ASSERT_TRUE(Producer::blocks());
    EXPECT_FALSE(p.done());
    EXPECT_EQ(rt_consume(1), 1);
    EXPECT_TRUE(p.finishes());
    const RenderThreadStats s = stats();
    EXPECT_EQ(s.backpressure_waits, 1u);
    EXPECT_EQ(s.frames_produced, 2u);
    EXPECT_EQ(rt_backpressure_events(), 1u);
    EXPECT_EQ(s.max_frames, 1u);
}

TEST_F(RingTest, FramesAhead) {
    struct Case {
        int ends, consumed, ahead;
    };
    for (const Case& k : {Case{1, 0, 0}, Case{1, 1, 0}, Case{3, 0, 2}, Case{3, 2, 0}}) {
        RingConsumer ring;
        ASSERT_TRUE(ring.start(kMiB, 8));
        for (int i = 0; i < k.ends; ++i) rt_frame_end();
        rt_consume(k.consumed);
        EXPECT_EQ(rt_frames_ahead(), k.ahead) << k.ends << " " << k.consumed;
    }
}

TEST_F(RingTest, AFullRingHoldsTheProducerUntilSpaceFrees) {
    ASSERT_TRUE(ring_.start(kMiB));
    const uint32_t quarter = kMiB / 4;
    for (int i = 0; i < 3; ++i) put(1, quarter);
    Producer p([&] { put(2, quarter); });
    ASSERT_TRUE(Producer::blocks());
    EXPECT_FALSE(p.done());
    EXPECT_EQ(rt_consume(1), 1);
    EXPECT_TRUE(p.finishes());
    EXPECT_EQ(stats().ring_full_waits, 1u);
    EXPECT_EQ(rt_backpressure_events(), 1u);
}

TEST_F(RingTest, FrameEndWhileHeldWritesNothing) {
    ASSERT_TRUE(ring_.start(kMiB, 1));
    rt_acquire("test");
    ASSERT_EQ(rt_held(), 1);
    for (int i = 0; i < 3; ++i) rt_frame_end();
    EXPECT_EQ(rt_consume(10), 0);
    const RenderThreadStats s = stats();
    EXPECT_EQ(s.frames_produced, 3u);
    EXPECT_EQ(s.frames_consumed, 3u);
    EXPECT_EQ(s.held, 1u);
    rt_release();
    EXPECT_EQ(stats().releases, 1u);
}

TEST_F(RingTest, AcquireLogKeepsTheNewestSixtyFour) {
    ASSERT_TRUE(ring_.start(kMiB));
    RenderAcquireEvent none[1];
    EXPECT_EQ(rt_acquire_events(none, 1), 0);
    std::vector<std::string> names;
    for (int i = 0; i < 70; ++i) names.push_back("b" + std::to_string(i));
    for (const std::string& n : names) {
        rt_acquire(n.c_str());
        rt_release();
    }
    rt_acquire(nullptr);
    RenderAcquireEvent ev[80];
    EXPECT_EQ(rt_acquire_events(ev, 0), 0);
    ASSERT_EQ(rt_acquire_events(ev, 80), 64);
    EXPECT_STREQ(ev[0].reason, "?");
    EXPECT_STREQ(ev[1].reason, "b69");
    EXPECT_STREQ(ev[63].reason, "b7");
    EXPECT_EQ(stats().acquires, 71u);
}

// Random sizes and frame ends against a consumer thread: every record
// arrives once, in order, with its bytes.
TEST_F(RingTest, StressKeepsOrderAndBytes) {
    constexpr int kSteps = 60000;
    struct Check {
        std::vector<uint32_t> sizes;  // by sequence number, written before the commit
        int64_t last = -1;
        uint64_t data = 0, faults = 0;
    } check;
    check.sizes.assign(kSteps, UINT32_MAX);
    auto exec = [](void* user, const RingRecordHeader* h, const uint8_t* p) {
        auto* c = static_cast<Check*>(user);
        bool ok = int64_t(h->seq) > c->last && h->seq < c->sizes.size() && h->op == int(1 + h->seq % 40) &&
                  h->payload == c->sizes[h->seq];
        for (uint32_t i = 0; i < h->payload && ok; ++i) ok = p[i] == uint8_t(h->seq * 31 + i);
        if (!ok) ++c->faults;
        c->last = h->seq;
        ++c->data;
    };
    RenderRingConfig cfg{kMiB, 2, exec, [](void*, int) {}, &check, nullptr};
    ASSERT_EQ(rt_start_manual(cfg), 1);
    std::atomic<bool> stop{false};
    std::thread consumer([&] {
        while (!stop)
            if (!rt_consume(64)) rt_consumer_wait(1000000);
    });
    std::mt19937 rng(72);
    uint64_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (uint32_t seq = 0; seq < kSteps && std::chrono::steady_clock::now() < deadline; ++seq) {
        if (rng() % 50 == 0) {
            rt_frame_end();  // takes a sequence number too
            continue;
        }
        const uint32_t r = rng() % 100;
        const uint32_t bytes = r < 80 ? rng() % 64 : r < 98 ? rng() % 4096 : rng() % (200 * 1024);
        check.sizes[seq] = bytes;
        uint8_t* p = rt_cmd_begin(int(1 + seq % 40), 0, bytes);
        ASSERT_NE(p, nullptr);
        for (uint32_t k = 0; k < bytes; ++k) p[k] = uint8_t(seq * 31 + k);
        rt_cmd_commit();
        ++sent;
    }
    rt_drain();
    stop = true;
    consumer.join();
    EXPECT_EQ(check.faults, 0u);
    EXPECT_EQ(check.data, sent);
    EXPECT_GT(stats().ring_high_water, 0u);
    rt_stop();
}

}  // namespace

}  // namespace render_ring

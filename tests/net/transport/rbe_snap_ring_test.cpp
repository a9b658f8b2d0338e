#include "net/transport/rbe_snap_ring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "base/host_clock.h"

namespace rbe_snap_ring_test {

// A capture callback that writes `size` bytes of `fill`, growing the buffer
// it is handed only when it is too small (or, with lie_about_size, reports
// more than it holds without growing).
struct Capturer {
    size_t size = 64;
    uint8_t fill = 0;
    bool fail = false;
    bool lie_about_size = false;
    int allocations = 0;
    uint8_t* handed = nullptr;
    size_t handed_capacity = 0;
};

int capture_cb(void* user, uint32_t, uint8_t** data, size_t* capacity, size_t* out_size) {
    auto* c = static_cast<Capturer*>(user);
    c->handed = *data;
    c->handed_capacity = *capacity;
    if (c->fail) return 0;
    if (c->lie_about_size) {
        *out_size = *capacity + 1;
        return 1;
    }
    if (!*data || *capacity < c->size) {
        std::free(*data);
        *data = static_cast<uint8_t*>(std::malloc(c->size));
        *capacity = c->size;
        c->allocations++;
    }
    std::memset(*data, c->fill, c->size);
    *out_size = c->size;
    return 1;
}

bool capture(rbe_snap_ring* ring, Capturer& c, uint32_t tick, uint8_t fill) {
    c.fill = fill;
    return rbe_snap_ring_capture(ring, tick, capture_cb, &c);
}

uint8_t* bytes(size_t n, uint8_t fill) {
    auto* p = static_cast<uint8_t*>(std::malloc(n));
    std::memset(p, fill, n);
    return p;
}

std::set<uint32_t> held(const rbe_snap_ring* ring, uint32_t lo, uint32_t hi) {
    std::set<uint32_t> out;
    for (uint32_t t = lo; t <= hi; ++t)
        if (rbe_snap_ring_has(ring, t)) out.insert(t);
    return out;
}

struct RingDeleter {
    void operator()(rbe_snap_ring* r) const { rbe_snap_ring_destroy(r); }
};
using Ring = std::unique_ptr<rbe_snap_ring, RingDeleter>;

TEST(RbeSnapRing, DepthIsDefaultedAndCapped) {
    struct {
        uint32_t asked, depth;
    } cases[] = {{0, 40}, {1, 1}, {512, 512}, {1000, 512}};
    for (const auto& c : cases) {
        Ring ring(rbe_snap_ring_create(c.asked));
        ASSERT_TRUE(ring);
        EXPECT_EQ(rbe_snap_ring_depth(ring.get()), c.depth) << c.asked;
        EXPECT_EQ(rbe_snap_ring_count(ring.get()), 0u);
        EXPECT_EQ(rbe_snap_ring_oldest_tick(ring.get()), 0u);
        EXPECT_EQ(rbe_snap_ring_newest_tick(ring.get()), 0u);
    }
    EXPECT_EQ(rbe_snap_ring_depth(nullptr), 0u);
    EXPECT_FALSE(rbe_snap_ring_has(nullptr, 0));
}

TEST(RbeSnapRing, EvictsTheSmallestTickAndReplacesAHeldOne) {
    Ring ring(rbe_snap_ring_create(3));
    Capturer c;
    // Tick 10 captured last is still the one evicted: age is by tick.
    ASSERT_TRUE(capture(ring.get(), c, 30, 3));
    ASSERT_TRUE(capture(ring.get(), c, 20, 2));
    ASSERT_TRUE(capture(ring.get(), c, 10, 1));
    EXPECT_EQ(rbe_snap_ring_count(ring.get()), 3u);
    ASSERT_TRUE(capture(ring.get(), c, 40, 4));
    EXPECT_EQ(held(ring.get(), 0, 50), (std::set<uint32_t>{20, 30, 40}));
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring.get()), 20u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(ring.get()), 40u);

    c.size = 100;
    ASSERT_TRUE(capture(ring.get(), c, 20, 0x22));
    EXPECT_EQ(rbe_snap_ring_count(ring.get()), 3u);
    size_t size = 0;
    const uint8_t* p = rbe_snap_ring_peek(ring.get(), 20, &size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(p[99], 0x22);
    EXPECT_EQ(rbe_snap_ring_peek(ring.get(), 10, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(RbeSnapRing, ACaptureRecyclesTheEvictedBuffer) {
    Ring ring(rbe_snap_ring_create(2));
    Capturer c;
    c.size = 32;
    ASSERT_TRUE(capture(ring.get(), c, 1, 1));
    ASSERT_TRUE(capture(ring.get(), c, 2, 2));
    ASSERT_TRUE(capture(ring.get(), c, 3, 3));  // evicts tick 1
    const uint8_t* evicted_at = nullptr;
    // Tick 1's buffer went to the spare; the next capture is handed it.
    ASSERT_TRUE(capture(ring.get(), c, 4, 4));
    evicted_at = c.handed;
    EXPECT_NE(evicted_at, nullptr);
    EXPECT_EQ(c.handed_capacity, 32u);
    EXPECT_EQ(c.allocations, 3);

    // A callback that reports more than the buffer holds changes nothing.
    size_t before = 0;
    const uint8_t* held_before = rbe_snap_ring_peek(ring.get(), 4, &before);
    c.lie_about_size = true;
    EXPECT_FALSE(capture(ring.get(), c, 5, 5));
    EXPECT_FALSE(capture(ring.get(), c, 4, 5));
    c.lie_about_size = false;
    EXPECT_EQ(held(ring.get(), 0, 10), (std::set<uint32_t>{3, 4}));
    size_t after = 0;
    EXPECT_EQ(rbe_snap_ring_peek(ring.get(), 4, &after), held_before);
    EXPECT_EQ(after, before);
    EXPECT_EQ(held_before[0], 4);

    c.fail = true;
    EXPECT_FALSE(capture(ring.get(), c, 6, 6));
    EXPECT_EQ(rbe_snap_ring_count(ring.get()), 2u);
}

TEST(RbeSnapRing, SteadyCapturesAllocateNothing) {
    constexpr uint32_t kDepth = 8;
    Ring ring(rbe_snap_ring_create(kDepth));
    Capturer c;
    c.size = 4096;
    std::set<const uint8_t*> buffers;
    for (uint32_t t = 0; t < 200; ++t) {
        ASSERT_TRUE(capture(ring.get(), c, t, uint8_t(t)));
        buffers.insert(rbe_snap_ring_peek(ring.get(), t, nullptr));
    }
    // depth entries plus the spare, each allocated once.
    EXPECT_EQ(c.allocations, int(kDepth) + 1);
    EXPECT_EQ(buffers.size(), size_t(kDepth) + 1);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring.get()), 200u - kDepth);
}

// Emptying keeps the largest buffer as the spare: the next capture is
// handed it rather than allocating; the smaller ones are freed.
TEST(RbeSnapRing, AnEmptiedRingKeepsItsLargestBufferForTheNextCapture) {
    Ring ring(rbe_snap_ring_create(4));
    Capturer c;
    c.size = 32;
    ASSERT_TRUE(capture(ring.get(), c, 1, 1));
    c.size = 256;
    ASSERT_TRUE(capture(ring.get(), c, 2, 2));
    c.size = 64;
    ASSERT_TRUE(capture(ring.get(), c, 3, 3));
    const uint8_t* big = rbe_snap_ring_peek(ring.get(), 2, nullptr);
    rbe_snap_ring_empty(ring.get());
    EXPECT_EQ(rbe_snap_ring_count(ring.get()), 0u);
    EXPECT_EQ(held(ring.get(), 0, 10), std::set<uint32_t>{});
    const int allocations = c.allocations;
    ASSERT_TRUE(capture(ring.get(), c, 4, 4));
    EXPECT_EQ(c.handed, big);
    EXPECT_EQ(c.handed_capacity, 256u);
    EXPECT_EQ(c.allocations, allocations);
    EXPECT_EQ(rbe_snap_ring_peek(ring.get(), 4, nullptr)[63], 4);
    rbe_snap_ring_empty(nullptr);
}

TEST(RbeSnapRing, StoreSaveLoadAndDrop) {
    Ring ring(rbe_snap_ring_create(4));
    uint8_t* mine = bytes(8, 7);
    EXPECT_FALSE(rbe_snap_ring_store(ring.get(), 1, mine, 0));
    mine[0] = 9;  // still the caller's
    std::free(mine);
    EXPECT_FALSE(rbe_snap_ring_store(ring.get(), 1, nullptr, 8));
    EXPECT_FALSE(rbe_snap_ring_store(nullptr, 1, nullptr, 8));

    for (uint32_t t : {10u, 20u, 30u, 40u}) ASSERT_TRUE(rbe_snap_ring_store(ring.get(), t, bytes(16, uint8_t(t)), 16));
    // Full: a store evicts rather than fails.
    ASSERT_TRUE(rbe_snap_ring_store(ring.get(), 50, bytes(16, 50), 16));
    EXPECT_FALSE(rbe_snap_ring_has(ring.get(), 10));
    EXPECT_EQ(rbe_snap_ring_drop_after(ring.get(), 35), 2u);
    EXPECT_EQ(held(ring.get(), 0, 60), (std::set<uint32_t>{20, 30}));
    EXPECT_TRUE(rbe_snap_ring_drop_tick(ring.get(), 20));
    EXPECT_FALSE(rbe_snap_ring_drop_tick(ring.get(), 20));
    EXPECT_EQ(rbe_snap_ring_count(ring.get()), 1u);

    struct Seen {
        uint32_t tick = 0;
        size_t size = 0;
        uint8_t first = 0;
    } seen;
    rbe_snap_hooks hooks{};
    hooks.user = &seen;
    hooks.save = [](void*, uint32_t tick, uint8_t** out, size_t* size) {
        *out = bytes(24, uint8_t(tick));
        *size = 24;
        return 1;
    };
    hooks.load = [](void* u, uint32_t tick, const uint8_t* data, size_t size) {
        auto* s = static_cast<Seen*>(u);
        s->tick = tick;
        s->size = size;
        s->first = data[0];
        return 7;
    };
    ASSERT_TRUE(rbe_snap_ring_save(ring.get(), 60, &hooks));
    EXPECT_EQ(rbe_snap_ring_load(ring.get(), 60, &hooks), 7);
    EXPECT_EQ(seen.tick, 60u);
    EXPECT_EQ(seen.size, 24u);
    EXPECT_EQ(seen.first, 60);
    EXPECT_EQ(rbe_snap_ring_load(ring.get(), 61, &hooks), 0);
    rbe_snap_hooks no_load = hooks;
    no_load.load = nullptr;
    EXPECT_EQ(rbe_snap_ring_load(ring.get(), 60, &no_load), 0);

    // A save callback that hands back an empty buffer fails; the ring frees it.
    rbe_snap_hooks empty = hooks;
    empty.save = [](void*, uint32_t, uint8_t** out, size_t* size) {
        *out = bytes(4, 0);
        *size = 0;
        return 1;
    };
    EXPECT_FALSE(rbe_snap_ring_save(ring.get(), 70, &empty));
    EXPECT_FALSE(rbe_snap_ring_has(ring.get(), 70));

    rbe_snap_ring_clear(ring.get());
    EXPECT_EQ(rbe_snap_ring_count(ring.get()), 0u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(ring.get()), 0u);
}

TEST(RbeSnapRing, MonoMsReadsTheHostClockAndWraps) {
    static uint64_t now_ns = 0;
    base_host_clock_set_source([](void*) { return now_ns; }, nullptr);
    now_ns = 1234567890ull;
    EXPECT_EQ(rbe_mono_ms(), 1234);
    now_ns = (uint64_t(1) << 31) * 1000000ull + 5000000ull;
    EXPECT_LT(rbe_mono_ms(), 0);
    EXPECT_EQ(rbe_mono_ms(), INT32_MIN + 5);
    base_host_clock_set_source(nullptr, nullptr);
}

// Random operations against a plain model: a map from tick to the bytes held,
// holding at most depth ticks and evicting the smallest.
TEST(RbeSnapRing, AgreesWithAModelOverRandomOperations) {
    std::mt19937 rng(169);
    for (uint32_t depth : {1u, 3u, 7u}) {
        Ring ring(rbe_snap_ring_create(depth));
        std::map<uint32_t, std::vector<uint8_t>> model;
        Capturer c;
        int evictions = 0;
        const auto insert = [&](uint32_t tick, std::vector<uint8_t> data) {
            if (!model.count(tick) && model.size() == depth) {
                model.erase(model.begin());
                evictions++;
            }
            model[tick] = std::move(data);
        };
        for (int step = 0; step < 3000; ++step) {
            SCOPED_TRACE(step);
            const uint32_t tick = rng() % 24 + (rng() % 50 == 0 ? 0xFFFFFFF0u : 0);
            const uint8_t fill = uint8_t(rng());
            switch (rng() % 8) {
            case 0:
            case 1: {
                c.size = 1 + rng() % 300;
                c.lie_about_size = rng() % 10 == 0;
                c.fail = rng() % 20 == 0;
                const bool ok = capture(ring.get(), c, tick, fill);
                EXPECT_EQ(ok, !c.lie_about_size && !c.fail);
                if (ok) insert(tick, std::vector<uint8_t>(c.size, fill));
                c.lie_about_size = c.fail = false;
                break;
            }
            case 2: {
                const size_t n = rng() % 200;
                uint8_t* data = n ? bytes(n, fill) : nullptr;
                EXPECT_EQ(rbe_snap_ring_store(ring.get(), tick, data, n), n != 0);
                if (n) insert(tick, std::vector<uint8_t>(n, fill));
                break;
            }
            case 3:
                EXPECT_EQ(rbe_snap_ring_drop_tick(ring.get(), tick), model.erase(tick) == 1);
                break;
            case 4: {
                uint32_t n = 0;
                for (auto it = model.upper_bound(tick); it != model.end();) it = model.erase(it), ++n;
                EXPECT_EQ(rbe_snap_ring_drop_after(ring.get(), tick), n);
                break;
            }
            case 5:
                if (rng() % 30 == 0) {
                    rbe_snap_ring_clear(ring.get());
                    model.clear();
                }
                break;
            default: {
                size_t size = 0;
                const uint8_t* p = rbe_snap_ring_peek(ring.get(), tick, &size);
                const auto it = model.find(tick);
                ASSERT_EQ(p != nullptr, it != model.end());
                if (p) {
                    ASSERT_EQ(size, it->second.size());
                    EXPECT_EQ(std::memcmp(p, it->second.data(), size), 0);
                }
                break;
            }
            }
            ASSERT_EQ(rbe_snap_ring_count(ring.get()), model.size());
            EXPECT_EQ(rbe_snap_ring_oldest_tick(ring.get()), model.empty() ? 0u : model.begin()->first);
            EXPECT_EQ(rbe_snap_ring_newest_tick(ring.get()), model.empty() ? 0u : model.rbegin()->first);
            const uint32_t above = rng() % 26, below = rng() % 26;
            auto under = model.lower_bound(below);
            const uint32_t between = under == model.begin() || (--under)->first <= above ? 0u : under->first;
            EXPECT_EQ(rbe_snap_ring_newest_between(ring.get(), above, below), between) << above << ".." << below;
        }
        EXPECT_GT(evictions, 100);
    }
}

}  // namespace rbe_snap_ring_test

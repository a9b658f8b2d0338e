// SPU render clock, output ring and CD audio ring.
#include "devices/audio_trace.h"
#include "spu_test_util.h"

#include <chrono>
#include <vector>

using namespace spu_test;

namespace {

// Blocks handed to the overlay, in order.
std::vector<int> g_blocks;
void record_blocks(int16_t*, int count) { g_blocks.push_back(count); }

// Marks every rendered frame so queued audio can be told apart.
int16_t g_mark = 0;
void mark_frames(int16_t* frames, int count) {
    for (int i = 0; i < count; ++i) {
        frames[i * 2] = g_mark;
        frames[i * 2 + 1] = int16_t(-g_mark);
        ++g_mark;
    }
}

int g_gate_answer = 0;
int gate() { return g_gate_answer; }

// Tries to render again from inside a render.
int g_nested_calls = 0;
void nested_overlay(int16_t*, int) {
    ++g_nested_calls;
    psx_cycle_count += 768 * 10;
    spu_catch_up();
}

class SpuClockTest : public SpuTest {
protected:
    void SetUp() override {
        psx_cycle_count = 1000000;
        SpuTest::SetUp();
        g_blocks.clear();
        g_nested_calls = 0;
        g_mark = 0;
        g_gate_answer = 0;
        spu_set_pcm_overlay(nullptr);
        spu_set_output_gate(nullptr);
    }
    void TearDown() override {
        spu_set_pcm_overlay(nullptr);
        spu_set_output_gate(nullptr);
    }
    // Advances the guest clock and catches up; returns frames rendered.
    uint64_t advance(uint64_t cycles) {
        const uint64_t before = g_spu.frames_rendered;
        psx_cycle_count += cycles;
        spu_catch_up();
        return g_spu.frames_rendered - before;
    }
};

TEST_F(SpuClockTest, RendersOneFramePer768Cycles) {
    struct Case {
        const char* name;
        uint64_t first, second;
        uint64_t frames_first, frames_second;
    };
    const Case cases[] = {
        {"767 cycles render nothing", 767, 0, 0, 0},
        {"768 cycles render one frame", 768, 0, 1, 0},
        {"3000 cycles render three and carry 696", 3000, 71, 3, 0},
        {"the carried 696 complete a frame with 72 more", 3000, 72, 3, 1},
        {"767 then 1 make one frame", 767, 1, 0, 1},
        {"one second of guest time", 33868800, 0, 44100, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_EQ(advance(c.first), c.frames_first) << c.name;
        EXPECT_EQ(advance(c.second), c.frames_second) << c.name;
        EXPECT_EQ(spu_output_available(), std::min<uint64_t>(c.frames_first + c.frames_second, SPU_OUTPUT_FRAMES))
            << c.name;
    }
}

TEST_F(SpuClockTest, RegisterAccessAndDmaCatchUp) {
    psx_cycle_count += 768 * 2;
    spu_read(kBase + kSpuCtrl);
    EXPECT_EQ(g_spu.frames_rendered, 2u);
    psx_cycle_count += 768;
    spu_write(kBase + 0x180, 0);
    EXPECT_EQ(g_spu.frames_rendered, 3u);
    psx_cycle_count += 768;
    spu_dma_write(0);
    psx_cycle_count += 768;
    spu_dma_read();
    EXPECT_EQ(g_spu.frames_rendered, 5u);
}

TEST_F(SpuClockTest, EarlierCycleCountRestartsTheClock) {
    advance(500);
    psx_cycle_count -= 100000;
    EXPECT_EQ(advance(0), 0u) << "a restored earlier time renders nothing";
    EXPECT_EQ(advance(767), 0u) << "and counts from the new time";
    EXPECT_EQ(advance(1), 1u);
}

TEST_F(SpuClockTest, InitRestartsAtTheCurrentCycle) {
    psx_cycle_count += 5000;
    spu_init();
    EXPECT_EQ(advance(767), 0u);
    EXPECT_EQ(advance(1), 1u);
}

TEST_F(SpuClockTest, RendersInBlocksOfAtMost2048) {
    spu_set_pcm_overlay(record_blocks);
    advance(uint64_t(768) * 5000);
    EXPECT_EQ(g_blocks, (std::vector<int>{2048, 2048, 904}));
}

TEST_F(SpuClockTest, NoRenderStartsInsideARender) {
    spu_set_pcm_overlay(nested_overlay);
    EXPECT_EQ(advance(768), 1u);
    EXPECT_EQ(g_nested_calls, 1) << "the nested call rendered nothing";
    spu_set_pcm_overlay(nullptr);
    EXPECT_EQ(advance(0), 10u) << "the cycles that passed inside are rendered afterwards";
}

TEST_F(SpuClockTest, GateRendersButQueuesNothing) {
    spu_set_output_gate(gate);
    g_gate_answer = 1;
    EXPECT_EQ(advance(768 * 4), 4u);
    EXPECT_EQ(spu_output_available(), 0u);
    g_gate_answer = 0;
    EXPECT_EQ(advance(768 * 2), 2u);
    EXPECT_EQ(spu_output_available(), 2u);
    spu_set_output_gate(nullptr);
    advance(768);
    EXPECT_EQ(spu_output_available(), 3u);
}

TEST_F(SpuClockTest, OverlayChangesQueuedFrames) {
    spu_set_pcm_overlay(mark_frames);
    advance(768 * 3);
    int16_t out[6] = {};
    ASSERT_EQ(spu_output_pop(out, 3), 3u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(out[4], 2);
    EXPECT_EQ(out[5], -2);
}

TEST_F(SpuClockTest, PopDropAndFlush) {
    spu_set_pcm_overlay(mark_frames);
    const uint64_t drops = spu_output_overflow_drops();
    advance(768 * 10);
    int16_t out[40] = {};
    EXPECT_EQ(spu_output_pop(nullptr, 5), 0u);
    EXPECT_EQ(spu_output_pop(out, 0), 0u);
    EXPECT_EQ(spu_output_available(), 10u);
    spu_output_drop(3);
    ASSERT_EQ(spu_output_pop(out, 2), 2u);
    EXPECT_EQ(out[0], 3) << "dropping discards the oldest frames";
    EXPECT_EQ(out[2], 4);
    EXPECT_EQ(spu_output_pop(out, 20), 5u) << "popping more than queued returns what is queued";
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[8], 9);
    advance(768 * 4);
    spu_output_drop(100);
    EXPECT_EQ(spu_output_available(), 0u) << "dropping more than queued empties the ring";
    advance(768 * 4);
    spu_output_flush();
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(spu_output_overflow_drops(), drops);
}

TEST_F(SpuClockTest, FullRingDropsTheOldestFrame) {
    spu_set_pcm_overlay(mark_frames);
    const uint64_t drops = spu_output_overflow_drops();
    advance(uint64_t(768) * SPU_OUTPUT_FRAMES);
    EXPECT_EQ(spu_output_available(), SPU_OUTPUT_FRAMES);
    EXPECT_EQ(spu_output_overflow_drops(), drops);
    advance(768);
    EXPECT_EQ(spu_output_available(), SPU_OUTPUT_FRAMES);
    EXPECT_EQ(spu_output_overflow_drops(), drops + 1);
    int16_t first[2];
    spu_output_pop(first, 1);
    EXPECT_EQ(first[0], 1) << "frame 0 was replaced";
    spu_init();
    EXPECT_EQ(spu_output_overflow_drops(), drops + 1) << "init keeps the overflow counter";
}

// The host's pump: render a little, keep at most 2,048 queued, pop in
// device-sized pieces. Frames come out in order across many wraps.
TEST_F(SpuClockTest, RingWrapsAndDrainsInOrder) {
    spu_set_pcm_overlay(mark_frames);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int16_t expect = 0;
    uint64_t popped = 0;
    std::vector<int16_t> buf(1024 * 2);
    while (popped < uint64_t(SPU_OUTPUT_FRAMES) * 5 && std::chrono::steady_clock::now() < deadline) {
        advance(uint64_t(768) * 1500);
        const uint32_t avail = spu_output_available();
        if (avail > 2048) {
            spu_output_drop(avail - 2048);
            expect = int16_t(expect + int16_t(avail - 2048));
        }
        uint32_t n;
        while ((n = spu_output_pop(buf.data(), 700)) != 0) {
            for (uint32_t i = 0; i < n; ++i) {
                ASSERT_EQ(buf[i * 2], expect) << "frame " << popped + i;
                ASSERT_EQ(buf[i * 2 + 1], int16_t(-expect));
                ++expect;
            }
            popped += n;
        }
    }
    EXPECT_GE(popped, uint64_t(SPU_OUTPUT_FRAMES) * 5) << "drained in time";
}

std::vector<int16_t> cd_frames(uint32_t n, int16_t first) {
    std::vector<int16_t> f(size_t(n) * 2);
    for (uint32_t i = 0; i < n; ++i) {
        f[i * 2] = int16_t(first + int16_t(i));
        f[i * 2 + 1] = int16_t(-(first + int16_t(i)));
    }
    return f;
}

TEST_F(SpuClockTest, CdPushOverflowKeepsTheNewest) {
    const auto big = cd_frames(400000, 0);
    spu_cd_audio_push(big.data(), 400000);
    EXPECT_EQ(spu_cd_ring_count(), SPU_CD_RING_FRAMES);
    EXPECT_EQ(spu_cd_ring_overflows(), 47200u);
    EXPECT_EQ(spu_cd_ring_pushed(), SPU_CD_RING_FRAMES);
    int16_t l, r;
    ASSERT_TRUE(spu_cd_ring_pop(&l, &r));
    EXPECT_EQ(l, int16_t(47200)) << "the first 47,200 frames were skipped";

    spu_cd_audio_reset();
    const auto a = cd_frames(SPU_CD_RING_FRAMES - 10, 0);
    spu_cd_audio_push(a.data(), int(SPU_CD_RING_FRAMES - 10));
    const auto b = cd_frames(25, 1000);
    spu_cd_audio_push(b.data(), 25);
    EXPECT_EQ(spu_cd_ring_count(), SPU_CD_RING_FRAMES);
    EXPECT_EQ(spu_cd_ring_overflows(), 15u) << "the 15 oldest ring frames are dropped";
    ASSERT_TRUE(spu_cd_ring_pop(&l, &r));
    EXPECT_EQ(l, 15);

    spu_cd_audio_push(nullptr, 5);
    spu_cd_audio_push(b.data(), 0);
    spu_cd_audio_push(b.data(), -3);
    EXPECT_EQ(spu_cd_ring_count(), SPU_CD_RING_FRAMES - 1) << "empty pushes are ignored";

    spu_cd_audio_reset();
    EXPECT_EQ(spu_cd_ring_count(), 0u);
    EXPECT_EQ(spu_cd_ring_overflows(), 0u);
    EXPECT_EQ(spu_cd_ring_pushed(), 0u);
    EXPECT_FALSE(spu_cd_ring_pop(&l, &r));
}

TEST_F(SpuClockTest, CdPushRendersOwedFramesFirstAndIsTraced) {
    audio_trace_init();
    wr(kSpuCtrl, kEnable | 1);
    psx_cycle_count += 768 * 3;
    const auto f = cd_frames(10, 500);
    spu_cd_audio_push(f.data(), 10);
    EXPECT_EQ(g_spu.frames_rendered, 3u);
    EXPECT_EQ(spu_cd_ring_count(), 10u) << "frames owed before the push did not take its audio";
    EXPECT_EQ(audio_trace_tap_total(1), 10u);
    AudioTraceEvent ev[4];
    const uint32_t n = audio_trace_events_get(ev, 4);
    ASSERT_GE(n, 1u);
    EXPECT_EQ(ev[n - 1].kind, AUDIO_EV_CD_PUSH);
    EXPECT_EQ(ev[n - 1].value, uint32_t(psx_cycle_count));
    EXPECT_EQ(ev[n - 1].level, 10u);
}

TEST_F(SpuClockTest, CdSnapshotRoundTrip) {
    // Leave the ring's head in the middle so the section is written in order.
    const auto a = cd_frames(SPU_CD_RING_FRAMES - 5, 0);
    spu_cd_audio_push(a.data(), int(a.size() / 2));
    int16_t l, r;
    for (int i = 0; i < 100; ++i) spu_cd_ring_pop(&l, &r);
    const auto b = cd_frames(50, 7000);
    spu_cd_audio_push(b.data(), 50);
    const uint32_t count = spu_cd_ring_count();
    ASSERT_EQ(spu_cd_snapshot_bytes(), 4 + 4 * count);
    std::vector<uint8_t> sec(spu_cd_snapshot_bytes());
    ASSERT_TRUE(spu_cd_snapshot_write(sec.data()));
    EXPECT_TRUE(spu_cd_snapshot_validate(sec.data(), sec.size()));

    spu_cd_audio_reset();
    g_spu_cd_restored = 0;
    ASSERT_TRUE(spu_cd_snapshot_read(sec.data(), sec.size()));
    EXPECT_EQ(g_spu_cd_restored, 1);
    EXPECT_EQ(spu_cd_ring_count(), count);
    ASSERT_TRUE(spu_cd_ring_pop(&l, &r));
    EXPECT_EQ(l, 100);
    for (uint32_t i = 1; i < count - 1; ++i) spu_cd_ring_pop(&l, &r);
    ASSERT_TRUE(spu_cd_ring_pop(&l, &r));
    EXPECT_EQ(l, 7049);
    EXPECT_EQ(r, -7049);
}

TEST_F(SpuClockTest, CdSnapshotRefusals) {
    auto section = [](uint32_t count, size_t length) {
        std::vector<uint8_t> s(length);
        for (size_t i = 0; i < 4 && i < length; ++i) s[i] = uint8_t(count >> (8 * i));
        return s;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
    };
    const Case cases[] = {
        {"empty ring", section(0, 4), true},
        {"two frames", section(2, 12), true},
        {"two frames in 8 bytes", section(2, 8), false},
        {"trailing byte", section(2, 13), false},
        {"shorter than the count", section(0, 3), false},
        {"count above eight seconds", section(SPU_CD_RING_FRAMES + 1, 4 + 4 * size_t(SPU_CD_RING_FRAMES + 1)), false},
        {"count that overflows 32 bits when scaled", section(0x40000001u, 8), false},
    };
    const int16_t keep[] = {11, -11};
    for (const Case& c : cases) {
        spu_cd_audio_reset();
        spu_cd_audio_push(keep, 1);
        g_spu_cd_restored = 0;
        EXPECT_EQ(spu_cd_snapshot_validate(c.bytes.data(), c.bytes.size()), c.ok) << c.name;
        EXPECT_EQ(spu_cd_snapshot_read(c.bytes.data(), c.bytes.size()), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(spu_cd_ring_count(), 1u) << c.name << ": nothing changed";
            EXPECT_EQ(g_spu_cd_restored, 0) << c.name;
        }
    }
    EXPECT_FALSE(spu_cd_snapshot_validate(nullptr, 4));
    EXPECT_FALSE(spu_cd_snapshot_write(nullptr));
}

}  // namespace

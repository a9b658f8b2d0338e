#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/host_clock.h"
#include "core/gpu_timeline.h"
#include "host/present_telemetry.h"

namespace present_rings_test {
namespace {

uint64_t s_now_ns = 0;
uint64_t fake_ns(void*) { return s_now_ns; }

class LatencyRingTest : public ::testing::Test {
protected:
    void SetUp() override {
        latency_ring_reset_for_test();
        s_now_ns = 1'000'000'000;
        base_host_clock_set_source(fake_ns, nullptr);
    }
    void TearDown() override {
        base_host_clock_set_source(nullptr, nullptr);
        latency_ring_reset_for_test();
    }
    // A frame 16 ms long: input, paced at +2 ms, swap from +3 to +4 ms.
    static void frame() {
        latency_ring_frame_begin();
        s_now_ns += 2'000'000;
        latency_ring_mark(kLatencyPaced);
        s_now_ns += 1'000'000;
        latency_ring_mark(kLatencySwapBegin);
        s_now_ns += 1'000'000;
        latency_ring_mark(kLatencySwapEnd);
        s_now_ns += 12'000'000;
    }
    static nlohmann::json summary(int window) {
        std::string buf(4096, '\0');
        const int n = latency_ring_summary_json(buf.data(), int(buf.size()), window);
        EXPECT_LT(n, int(buf.size()));
        return nlohmann::json::parse(buf.c_str());
    }
};

TEST_F(LatencyRingTest, SummaryOfSteadyFrames) {
    latency_ring_set_backend("software-presenter-long-name");
    latency_ring_set_present_mode(2);
    latency_ring_mark(kLatencyPaced);  // before any frame: ignored
    for (int i = 0; i < 10; ++i) frame();
    const auto j = summary(0);
    EXPECT_EQ(j["backend"], "software-presen");
    EXPECT_EQ(j["present_mode"], 2);
    EXPECT_EQ(j["frames"], 10);
    EXPECT_EQ(j["frame_period"]["n"], 9);
    EXPECT_EQ(j["frame_period"]["p50_us"], 16000.0);
    EXPECT_EQ(j["input_to_swap"]["mean_us"], 3000.0);
    EXPECT_EQ(j["swap_block"]["max_us"], 1000.0);
    EXPECT_EQ(j["input_to_paced"]["min_us"], 2000.0);
    EXPECT_EQ(summary(3)["input_to_swap"]["n"], 3);
}

TEST_F(LatencyRingTest, UnusableSamplesAreDropped) {
    frame();
    // A frame whose swap stamp is earlier than its input (restamped later).
    latency_ring_frame_begin();
    latency_ring_mark(kLatencySwapBegin);
    s_now_ns += 5'000'000;
    latency_ring_restamp_input();
    s_now_ns += 11'000'000;
    const auto j = summary(0);
    EXPECT_EQ(j["input_to_swap"]["n"], 1) << "the backwards swap makes no sample";
    EXPECT_EQ(j["frame_period"]["n"], 1);
    EXPECT_EQ(j["frame_period"]["p50_us"], 21000.0);
    EXPECT_EQ(j["swap_block"]["n"], 1) << "no swap end: no sample";

    // A frame whose predecessor was overwritten gives no period.
    latency_ring_reset_for_test();
    for (int i = 0; i < 4097; ++i) frame();
    // Frame 4096 overwrote frame 0's slot; frame 1's predecessor is gone.
    EXPECT_EQ(summary(4096)["frame_period"]["n"], 4095);
}

TEST_F(LatencyRingTest, DumpStartsAtTheFirstHeldEntryAndStaysWellFormed) {
    for (int i = 0; i < 5000; ++i) frame();
    std::string buf(1 << 20, '\0');
    const int n = latency_ring_dump_json(buf.data(), int(buf.size()), 4200);
    ASSERT_EQ(n, int(std::strlen(buf.c_str())));
    const auto j = nlohmann::json::parse(buf.c_str());
    ASSERT_EQ(j.size(), 4096u);
    EXPECT_EQ(j[0]["f"], 5000 - 4096);
    EXPECT_EQ(j[0]["input"], 0.0);
    EXPECT_EQ(j[0]["paced"], 2000.0);
    EXPECT_EQ(j[1]["input"], 16000.0);

    // A small buffer stops early but still closes the array.
    char small[300];
    const int m = latency_ring_dump_json(small, sizeof small, 0);
    EXPECT_EQ(m, int(std::strlen(small)));
    const auto k = nlohmann::json::parse(small);
    EXPECT_GE(k.size(), 1u);
    EXPECT_LT(k.size(), 120u);

    // An unstamped mark reads as -1.
    latency_ring_frame_begin();
    const int q = latency_ring_dump_json(small, sizeof small, 1);
    ASSERT_GT(q, 0);
    const auto last = nlohmann::json::parse(small);
    EXPECT_EQ(last[0]["swap_end"], -1.0);
}

TEST(GpuTimeline, HoldsTheLast32768Events) {
    gpu_timeline_reset_for_test();
    GpuTimelineEntry e{};
    EXPECT_EQ(gpu_timeline_get(0, &e), 0);
    const uint64_t total = 40000;
    for (uint64_t i = 0; i < total; ++i) gpu_timeline_note(uint8_t(1 + i % 9), uint32_t(i), -int32_t(i));
    EXPECT_EQ(gpu_timeline_total(), total);
    ASSERT_EQ(gpu_timeline_get(total - 32768, &e), 1);
    EXPECT_EQ(e.a, uint32_t(total - 32768));
    EXPECT_EQ(e.b, -int32_t(total - 32768));
    EXPECT_EQ(gpu_timeline_get(total - 32769, &e), 0);
    EXPECT_EQ(gpu_timeline_get(total, &e), 0);
    gpu_timeline_set_frozen(1);
    gpu_timeline_note(1, 0, 0);
    EXPECT_EQ(gpu_timeline_total(), total);
    gpu_timeline_set_frozen(0);
    EXPECT_STREQ(gpu_timeline_kind_name(0), "?");
    EXPECT_STREQ(gpu_timeline_kind_name(6), "present");
    EXPECT_STREQ(gpu_timeline_kind_name(9), "fill");
    EXPECT_STREQ(gpu_timeline_kind_name(10), "?");
    gpu_timeline_reset_for_test();
}

class PresentImageRingTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PSX_PRESENT_IMAGE_RING");
        present_image_ring_reset_for_test();
    }
    void TearDown() override { present_image_ring_reset_for_test(); }
    static std::vector<uint8_t> get(uint32_t frame, uint32_t* w) {
        uint8_t* px = nullptr;
        uint32_t h = 0;
        if (!present_image_ring_get_rgb(frame, &px, w, &h)) return {};
        EXPECT_EQ(h, 120u);
        std::vector<uint8_t> out(px, px + size_t(*w) * 120 * 3);
        std::free(px);
        return out;
    }
};

TEST_F(PresentImageRingTest, ThumbnailWidths) {
    struct Case {
        int w, h;
        uint32_t want;
    } cases[] = {{640, 480, 160}, {256, 240, 128}, {10000, 100, 720}, {0, 240, 0},
                 {320, -1, 0},    {1, 100000, 1},  {320, 240, 160}};
    for (const Case& c : cases) EXPECT_EQ(present_image_ring_thumb_w(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST_F(PresentImageRingTest, PushedRgbaComesBackAsRgb565Expanded) {
    const uint32_t w = 4;
    std::vector<uint8_t> rgba(size_t(w) * 4 * 120);
    for (uint32_t y = 0; y < 120; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(y * 2 + 1), p[1] = 0xFF, p[2] = uint8_t(x * 60 + 7), p[3] = 0xFF;
        }
    present_image_ring_push(10, rgba.data(), w, int(w * 4), 0);
    present_image_ring_push(11, rgba.data(), w, int(w * 4), 1);
    uint32_t gw = 0;
    const auto a = get(10, &gw);
    ASSERT_EQ(gw, w);
    EXPECT_EQ(a[0], (1 & 0xF8));
    EXPECT_EQ(a[1], 0xFC);
    EXPECT_EQ(a[2], (7 & 0xF8));
    EXPECT_EQ(a[(119 * w + 3) * 3 + 0], (239 & 0xF8));
    EXPECT_EQ(a[(119 * w + 3) * 3 + 2], (187 & 0xF8));
    const auto b = get(11, &gw);
    EXPECT_EQ(b[0], (239 & 0xF8)) << "flipped rows come out top-down";

    // Rejections.
    present_image_ring_push(12, nullptr, w, int(w * 4), 0);
    present_image_ring_push(12, rgba.data(), 0, int(w * 4), 0);
    present_image_ring_push(12, rgba.data(), 721, int(w * 4), 0);
    uint32_t lo = 0, hi = 0, n = 0;
    present_image_ring_span(&lo, &hi, &n);
    EXPECT_EQ(lo, 10u);
    EXPECT_EQ(hi, 11u);
    EXPECT_EQ(n, 2u);
    uint8_t* px = nullptr;
    EXPECT_EQ(present_image_ring_get_rgb(12, &px, &gw, nullptr), 0);
    EXPECT_EQ(present_image_ring_get_rgb(10, nullptr, &gw, nullptr), 0);
}

TEST_F(PresentImageRingTest, BoxFilterAveragesTheSourceBlock) {
    // 640x480 frame: left half 0x102030 and right half alternating rows of
    // white and black, which average to mid grey.
    std::vector<uint32_t> argb(640 * 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) argb[size_t(y) * 640 + x] = x < 320 ? 0xFF102030u : (y & 1 ? 0xFF000000u : 0xFFFFFFFFu);
    present_image_ring_push_argb(7, argb.data(), 640, 480, 640);
    uint32_t w = 0;
    const auto t = get(7, &w);
    ASSERT_EQ(w, 160u);
    EXPECT_EQ(t[0], 0x10);
    EXPECT_EQ(t[1], 0x20);
    EXPECT_EQ(t[2], 0x30);
    const uint8_t* right = &t[(5 * 160 + 100) * 3];
    EXPECT_EQ(right[0], 127 & 0xF8);
    EXPECT_EQ(right[1], 127 & 0xFC);
    EXPECT_EQ(right[2], 127 & 0xF8);
}

TEST_F(PresentImageRingTest, RingWrapsFreezesAndFindsTheLowerSlot) {
    std::vector<uint8_t> rgba(size_t(2) * 4 * 120, 0);
    present_image_ring_push(5, rgba.data(), 2, 8, 0);  // slot 0, seq 1
    rgba[0] = 0xFF;
    present_image_ring_push(5, rgba.data(), 2, 8, 0);  // slot 1, seq 2
    uint32_t w = 0;
    EXPECT_EQ(get(5, &w)[0], 0) << "the copy in the lower slot";

    for (uint32_t i = 0; i < 700; ++i) present_image_ring_push(100 + i, rgba.data(), 2, 8, 0);
    uint32_t lo = 0, hi = 0, n = 0;
    present_image_ring_span(&lo, &hi, &n);
    EXPECT_EQ(n, 600u);
    EXPECT_EQ(lo, 100u + 100);
    EXPECT_EQ(hi, 799u);
    present_image_ring_sequence_span(&lo, &hi);
    EXPECT_EQ(lo, 103u);
    EXPECT_EQ(hi, 702u);
    uint8_t* px = nullptr;
    uint32_t frame = 0, h = 0;
    ASSERT_EQ(present_image_ring_get_sequence_rgb(702, &px, &w, &h, &frame), 1);
    std::free(px);
    EXPECT_EQ(frame, 799u);

    present_image_ring_set_frozen(1);
    EXPECT_EQ(present_image_ring_frozen(), 1);
    EXPECT_EQ(present_image_ring_accepting(), 0);
    present_image_ring_push(9999, rgba.data(), 2, 8, 0);
    present_image_ring_sequence_span(nullptr, &hi);
    EXPECT_EQ(hi, 702u);
    present_image_ring_set_frozen(0);
}

TEST_F(PresentImageRingTest, EnvironmentCanSwitchTheRingOff) {
    setenv("PSX_PRESENT_IMAGE_RING", "0", 1);
    present_image_ring_reset_for_test();
    EXPECT_EQ(present_image_ring_accepting(), 0);
    unsetenv("PSX_PRESENT_IMAGE_RING");
    present_image_ring_reset_for_test();
    EXPECT_EQ(present_image_ring_accepting(), 1);
}

}  // namespace
}  // namespace present_rings_test

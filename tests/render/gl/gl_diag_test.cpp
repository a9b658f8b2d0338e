// Renderer diagnostics: the VRAM comparison that later GL tests rely on,
// the coherency summary and the frame performance aggregate.
#include "render/gl/gl_draw_fixture.h"

#include "core/frame_counter.h"

#include <cstring>

namespace {

using kxgl::c;

class GlDiag : public GlDraw {
protected:
    void TearDown() override {
        kxgl::s_frame_perf = {};
        kxgl::g.timing = 0;
        gl_renderer_set_ws_ablate(0);
        GlDraw::TearDown();
    }
    static void push(double total, double wall, double scene, int wide, double prims) {
        kxgl::FramePerfRecord r{};
        r.total_ms = total, r.present_wall_ms = wall, r.scene_gpu_ms = scene, r.prims = prims;
        r.wide_frame = wide;
        r.frame = s_frame_count;
        kxgl::s_frame_perf.rec[kxgl::s_frame_perf.total++ % kxgl::kFramePerfRecords] = r;
    }
};

TEST_F(GlDiag, VramDiffCountsBoundsAndSpreadsSamples) {
    if (!up(1)) GTEST_SKIP() << "no GL context";
    struct Case {
        int diffs, want_ret;
    } cases[] = {{0, 1}, {977, 2}, {978, 3}};
    for (const Case& k : cases) {
        std::fill(cpu_.begin(), cpu_.end(), 0);
        gl_renderer_restage_vram_after_savestate();
        kxgl::flush_cpu_upload();
        // Differences behind GL's back, from (3, 7) onwards.
        for (int i = 0; i < k.diffs; ++i) cpu_[7 * 1024 + 3 + i] = 0x1234;
        int count = -1;
        int32_t bounds[4], samples[16];
        uint16_t values[16];
        const uint64_t logged = c.coh_total;
        EXPECT_EQ(gl_renderer_vram_diff(&count, bounds, samples, values), k.want_ret) << k.diffs;
        EXPECT_EQ(count, k.diffs);
        uint8_t rec[16];
        ASSERT_TRUE(kxgl::coh_record(c.coh_total - 1, rec));
        EXPECT_GT(c.coh_total, logged);
        EXPECT_EQ(rec[4], kxgl::kCohCompare);
        if (k.diffs == 0) {
            const int32_t want[4] = {1024, 512, -1, -1};
            EXPECT_EQ(std::memcmp(bounds, want, sizeof want), 0);
            continue;
        }
        EXPECT_EQ(bounds[0], 3);
        EXPECT_EQ(bounds[1], 7);
        EXPECT_EQ(samples[0], 3);
        EXPECT_EQ(samples[1], 7);
        EXPECT_EQ(values[0], 0);
        EXPECT_EQ(values[1], 0x1234);
        if (k.diffs == 978) { EXPECT_EQ(samples[2], 3 + 977); }
    }
}

TEST_F(GlDiag, DiagReportsUploadsAndThePendingPack) {
    if (!up(1)) GTEST_SKIP() << "no GL context";
    kxgl::flush_cpu_upload();
    kxgl::GL_BACKEND.vram_write(10, 20, 1);
    kxgl::GL_BACKEND.vram_write(30, 40, 1);
    int written = -1;
    int32_t up[5], pack[5];
    gl_renderer_diag(&written, up, pack);
    gl_renderer_diag(nullptr, nullptr, nullptr);
    EXPECT_EQ(up[0], 2);
    EXPECT_EQ(up[1], 10);
    EXPECT_EQ(up[2], 20);
    EXPECT_EQ(up[3], 30);
    EXPECT_EQ(up[4], 40);
    EXPECT_EQ(pack[0], c.pack.valid);
}

TEST_F(GlDiag, PrimitiveCountsIncludeCpuRectangles) {
    if (!up(1)) GTEST_SKIP() << "no GL context";
    kxgl::GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    uint64_t p0 = 0, t0 = 0;
    gl_renderer_scene_prim_counts(&p0, &t0);
    kxgl::GL_BACKEND.draw_flat_rect(500, 400, 4, 4, 0x1F);            // on the CPU
    kxgl::GL_BACKEND.draw_flat_triangle(0, 0, 40, 0, 0, 40, 0x1F);    // in GL
    ttri_at(100, 100);
    flush_all();
    uint64_t p1 = 0, t1 = 0;
    gl_renderer_scene_prim_counts(&p1, &t1);
    EXPECT_EQ(p1 - p0, 3u);
    EXPECT_EQ(t1 - t0, 1u);
    double frac = -1;
    EXPECT_EQ(gl_renderer_perf_prim_split(&frac), p1);
    EXPECT_DOUBLE_EQ(frac, double(t1) / double(p1));
}

TEST_F(GlDiag, PerfAggregateFiltersFrames) {
    double out[18];
    std::fill(out, out + 18, 9.0);
    EXPECT_EQ(gl_renderer_perf_aggregate(-1, out), 0);  // timing off
    EXPECT_EQ(out[0], 0.0);
    kxgl::g.timing = 1;
    push(20, 5, 2, 0, 100);
    push(10, 12, 4, 0, 300);
    EXPECT_EQ(gl_renderer_perf_aggregate(1, out), 0);
    for (double v : out) EXPECT_EQ(v, 0.0);
    push(30, 10, 6, 1, 50);
    struct Case {
        int filter, used;
        double mean_total, max_total, mean_emu, max_scene;
    } cases[] = {{-1, 3, 20, 30, (15 + 0 + 20) / 3.0, 6}, {0, 2, 15, 20, 7.5, 4}, {1, 1, 30, 30, 20, 6}};
    for (const Case& k : cases) {
        EXPECT_EQ(gl_renderer_perf_aggregate(k.filter, out), k.used) << k.filter;
        EXPECT_EQ(out[0], k.used);
        EXPECT_DOUBLE_EQ(out[1], k.mean_total);
        EXPECT_DOUBLE_EQ(out[2], k.max_total);
        EXPECT_DOUBLE_EQ(out[3], k.mean_emu);
        EXPECT_DOUBLE_EQ(out[6], k.max_scene);
    }
    double scene = 0, present = 0;
    int age = -5;
    EXPECT_EQ(gl_renderer_perf_latest_gpu(&scene, &present, &age), 1);
    EXPECT_EQ(scene, 6);
    EXPECT_EQ(age, 0);
}

TEST_F(GlDiag, AblationModeOutsideItsRangeIsOff) {
    gl_renderer_set_ws_ablate(3);
    EXPECT_EQ(gl_renderer_get_ws_ablate(), 3);
    gl_renderer_set_ws_ablate(7);
    EXPECT_EQ(gl_renderer_get_ws_ablate(), 0);
}

}  // namespace

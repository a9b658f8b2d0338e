// The renderer's settings and diagnostic readers: normalisation of every
// setter, the derived PGXP flag, the uniform updates that must not reach a
// pending batch, the ring readers, the flush-site tables, the HD texture cache
// lookup and the projective-drawing answer.
#include "render/gl/gl_draw_fixture.h"
#include "render/gl/present/present_internal.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace {

using kxgl::c;
using kxgl::g;

// Settings back to their start values, so no test leaks into the next.
void reset_settings() {
    gl_renderer_set_post_aa(0);
    gl_renderer_set_wide_fast(1);
    gl_renderer_set_pgxp_depth(0);
    gl_renderer_set_pgxp_color_perspective(0);
    gl_renderer_set_pgxp_seam(0);
    gl_renderer_set_pgxp_depth_threshold(4096.0f);
    gl_renderer_set_texture_window_batching(0);
    gl_renderer_set_texture_lod(0, 1);
    gl_renderer_set_accurate_blending(1);
    gl_renderer_set_dithering(0);
    gl_renderer_set_fmv_chroma_smoothing(0);
    gl_renderer_set_fmv_filter(0);
    gl_renderer_set_display_aspect(4, 3);
    gl_renderer_set_scanlines(0, 0.5f);
    gl_renderer_set_post_gamma(1.0f);
    g.postfx_mask_wanted = 0;
    kxgl::pgxp_render_wanted_refresh();
}

class Settings : public ::testing::Test {
protected:
    void TearDown() override { reset_settings(); }
};

TEST_F(Settings, SettersNormaliseWhatTheyAreGiven) {
    struct Case {
        const char* name;
        std::function<void()> set;
        std::function<double()> get;
        double want;
    };
    const auto aspect = [] { return double(kxgl::ps.pic.aspect_w) * 100 + kxgl::ps.pic.aspect_h; };
    const auto strength = [] {
        float s = -1;
        gl_renderer_get_scanlines(&s);
        return double(s);
    };
    const Case cases[] = {
        {"post aa 2", [] { gl_renderer_set_post_aa(2); }, [] { return gl_renderer_post_aa(); }, 2},
        {"post aa 3", [] { gl_renderer_set_post_aa(3); }, [] { return gl_renderer_post_aa(); }, 0},
        {"post aa -1", [] { gl_renderer_set_post_aa(-1); }, [] { return gl_renderer_post_aa(); }, 0},
        {"seam 5", [] { gl_renderer_set_pgxp_seam(5); }, [] { return gl_renderer_get_pgxp_seam(); }, 2},
        {"seam -3", [] { gl_renderer_set_pgxp_seam(-3); }, [] { return gl_renderer_get_pgxp_seam(); }, 0},
        {"pgxp depth 7", [] { gl_renderer_set_pgxp_depth(7); }, [] { return gl_renderer_get_pgxp_depth(); }, 1},
        {"lod level 0", [] { gl_renderer_set_texture_lod(1, 0); }, [] { return gl_renderer_anisotropy(); }, 1},
        {"lod level 64", [] { gl_renderer_set_texture_lod(1, 64); }, [] { return gl_renderer_anisotropy(); }, 16},
        {"lod flag 5", [] { gl_renderer_set_texture_lod(5, 4); }, [] { return gl_renderer_texture_lod(); }, 1},
        {"gamma 1.004", [] { gl_renderer_set_post_gamma(1.004f); }, [] { return gl_renderer_get_post_gamma(); }, 1},
        {"gamma 10", [] { gl_renderer_set_post_gamma(10); }, [] { return gl_renderer_get_post_gamma(); }, 3},
        {"gamma 0.1", [] { gl_renderer_set_post_gamma(0.1f); }, [] { return gl_renderer_get_post_gamma(); }, 0.5},
        {"gamma NaN",
         [] {
             gl_renderer_set_post_gamma(2);
             gl_renderer_set_post_gamma(std::numeric_limits<float>::quiet_NaN());
         },
         [] { return gl_renderer_get_post_gamma(); }, 1},
        {"aspect 16:0", [] { gl_renderer_set_display_aspect(16, 0); }, aspect, 403},
        {"aspect -16:9", [] { gl_renderer_set_display_aspect(-16, 9); }, aspect, 403},
        {"aspect 16:9", [] { gl_renderer_set_display_aspect(16, 9); }, aspect, 1609},
        {"fmv filter 7 keeps 2",
         [] {
             gl_renderer_set_fmv_filter(2);
             gl_renderer_set_fmv_filter(7);
         },
         [] { return kxgl::ps.pic.fmv_filter; }, 2},
        {"fmv filter -1 keeps 3",
         [] {
             gl_renderer_set_fmv_filter(3);
             gl_renderer_set_fmv_filter(-1);
         },
         [] { return kxgl::ps.pic.fmv_filter; }, 3},
        {"dithering 2", [] { gl_renderer_set_dithering(2); }, [] { return gl_renderer_dithering(); }, 2},
        {"dithering 3", [] { gl_renderer_set_dithering(3); }, [] { return gl_renderer_dithering(); }, 0},
        {"accurate 9", [] { gl_renderer_set_accurate_blending(9); }, [] { return gl_renderer_accurate_blending(); }, 1},
        {"scanlines 1.5", [] { gl_renderer_set_scanlines(1, 1.5f); }, strength, 1},
        {"scanlines -1", [] { gl_renderer_set_scanlines(1, -1); }, strength, 0},
        {"threshold kept", [] { gl_renderer_set_pgxp_depth_threshold(-2.5f); }, [] { return g.pgxp_depth_threshold; },
         -2.5},
        {"wide fast 4", [] { gl_renderer_set_wide_fast(4); }, [] { return gl_renderer_get_wide_fast(); }, 1},
        {"texture window 4", [] { gl_renderer_set_texture_window_batching(4); },
         [] { return gl_renderer_get_texture_window_batching(); }, 1},
        {"chroma 3", [] { gl_renderer_set_fmv_chroma_smoothing(3); },
         [] { return gl_renderer_fmv_chroma_smoothing(); }, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        k.set();
        EXPECT_DOUBLE_EQ(k.get(), k.want);
        reset_settings();
    }
    EXPECT_EQ(gl_renderer_set_post_aa(9), 1) << "the setter always answers 1";
}

TEST_F(Settings, EachPgxpSetterRecomputesRenderWanted) {
    struct Case {
        const char* name;
        void (*on)();
        void (*off)();
    };
    const Case cases[] = {
        {"depth", [] { gl_renderer_set_pgxp_depth(1); }, [] { gl_renderer_set_pgxp_depth(0); }},
        {"colour perspective", [] { gl_renderer_set_pgxp_color_perspective(1); },
         [] { gl_renderer_set_pgxp_color_perspective(0); }},
        {"seam", [] { gl_renderer_set_pgxp_seam(1); }, [] { gl_renderer_set_pgxp_seam(-3); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 0);
        k.on();
        EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 1);
        k.off();
        EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 0);
    }
    // A chain reading the mask keeps it wanted with every option off.
    g.postfx_mask_wanted = 1;
    gl_renderer_set_pgxp_seam(0);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 1);
}

TEST_F(Settings, RingReadersRefuseOverwrittenEntriesAndLeaveTheOutputAlone) {
    const uint64_t saved_total = c.coh_total;
    c.coh_total = 70000;
    std::memcpy(c.coh_ring[(70000 - 65536) % kxgl::kCohRecords], "0123456789abcdef", 16);
    uint8_t out[16];
    std::memset(out, 0xAB, sizeof out);
    EXPECT_EQ(gl_renderer_coh_get(70000 - 65537, out), 0);
    EXPECT_EQ(gl_renderer_coh_get(70000, out), 0) << "not logged yet";
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[15], 0xAB);
    EXPECT_EQ(gl_renderer_coh_get(70000 - 65536, out), 1);
    EXPECT_EQ(std::memcmp(out, "0123456789abcdef", 16), 0);
    EXPECT_EQ(gl_renderer_coh_total(), 70000u);
    c.coh_total = saved_total;

    const uint64_t first = gl_renderer_pres_total();
    for (int i = 0; i < 4097; ++i) kxgl::pres_record(kxgl::kPresentVram, i, 0, 320, 240, 0, 0, 640, 480);
    ASSERT_EQ(gl_renderer_pres_total(), first + 4097);
    uint8_t rec[36];
    std::memset(rec, 0xAB, sizeof rec);
    EXPECT_EQ(gl_renderer_pres_get(first, rec), 0) << "4,097 behind";
    EXPECT_EQ(rec[0], 0xAB);
    EXPECT_EQ(rec[35], 0xAB);
    ASSERT_EQ(gl_renderer_pres_get(first + 1, rec), 1);
    kxgl::PresRecord r{};
    std::memcpy(&r, rec, sizeof r);
    EXPECT_EQ(r.vram_x, 1);
    EXPECT_EQ(r.pic_w, 640);
}

TEST_F(Settings, BatchSitesCopyTheUsedEntriesInSlotOrder) {
    const kxgl::BatchStats saved = kxgl::bs;
    for (auto& table : kxgl::bs.sites)
        for (auto& e : table) e = kxgl::BatchSite{};
    kxgl::bs.sites[1][3] = {131, 5};  // 131 mod 128 is 3
    kxgl::bs.sites[1][9] = {9, 2};
    kxgl::bs.sites[1][127] = {255, 1};
    kxgl::bs.sites[0][0] = {128, 7};
    int32_t sites[4] = {};
    uint64_t counts[4] = {};
    EXPECT_EQ(gl_renderer_batch_sites(2, sites, counts, 4), 3) << "any table but 0 is the flat one";
    EXPECT_EQ(sites[0], 131);
    EXPECT_EQ(counts[0], 5u);
    EXPECT_EQ(sites[1], 9);
    EXPECT_EQ(sites[2], 255);
    EXPECT_EQ(gl_renderer_batch_sites(1, sites, counts, 2), 2) << "stops at max";
    EXPECT_EQ(gl_renderer_batch_sites(0, sites, counts, 4), 1);
    EXPECT_EQ(sites[0], 128);
    EXPECT_EQ(counts[0], 7u);
    EXPECT_EQ(gl_renderer_batch_sites(0, sites, counts, 0), 0);
    kxgl::bs = saved;
}

TEST_F(Settings, BatchDiagGivesTexturedFlushesThenBreakReasons) {
    const kxgl::BatchStats saved = kxgl::bs;
    kxgl::bs.tex_flushes = 40;
    for (int i = 0; i < 8; ++i) kxgl::bs.tex_breaks[i] = uint64_t(i + 1);
    uint64_t out[9] = {};
    gl_renderer_batch_diag(out);
    EXPECT_EQ(out[0], 40u);
    EXPECT_EQ(out[1], 1u);
    EXPECT_EQ(out[8], 8u);
    kxgl::bs = saved;
}

// GL-backed cases: the cache, uniform updates, projective drawing.
class SettingsGl : public GlRouted {
protected:
    void TearDown() override {
        if (window_) {
            gl_renderer_render_thread_stop();
            reset_settings();
        }
        GlRouted::TearDown();
    }
    static int uniform(GLuint prog, GLint loc) {
        using Fn = void(APIENTRY*)(GLuint, GLint, GLint*);
        static const auto get = reinterpret_cast<Fn>(SDL_GL_GetProcAddress("glGetUniformiv"));
        GLint v = -1;
        get(prog, loc, &v);
        return v;
    }
};

TEST_F(SettingsGl, HdCacheFindsEntriesThroughTheHintAndClearsEverything) {
    ASSERT_TRUE(up_routed());
    kxgl::HdGlCache& hc = kxgl::s_hd_gl_cache;
    GLuint tex[2];
    glGenTextures(2, tex);
    hc.entries[100] = kxgl::HdGlCacheEntry{22, 11, 1, tex[0], 64, 32, 16};  // second key 22, first 11
    hc.entries[7] = kxgl::HdGlCacheEntry{44, 33, 1, tex[1], 64, 8, 4};
    const uint64_t h = ((22 * 0x9E3779B97F4A7C15ull) ^ 11) * 0xD6E8FEB86659FD93ull;
    const int hint = int(h >> 51);
    int w = 0, hh = 0;
    EXPECT_EQ(gl_renderer_hd_texture_cached(11, 22, &w, &hh), 1);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(hh, 16);
    EXPECT_EQ(hc.hint[hint], 101) << "a search stores index + 1 in the hint";
    // The hint is trusted when it names a matching entry in use.
    hc.entries[100] = kxgl::HdGlCacheEntry{};
    hc.entries[3000] = kxgl::HdGlCacheEntry{22, 11, 1, tex[0], 64, 5, 6};
    hc.hint[hint] = 3001;
    EXPECT_EQ(gl_renderer_hd_texture_cached(11, 22, &w, &hh), 1);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(gl_renderer_hd_texture_cached(22, 11, &w, &hh), 0) << "the keys are not interchangeable";
    EXPECT_EQ(gl_renderer_hd_texture_cached(33, 44, &w, &hh), 1);

    gl_renderer_clear_hd_texture_cache();
    EXPECT_EQ(gl_renderer_hd_texture_cached(11, 22, &w, &hh), 0);
    EXPECT_EQ(gl_renderer_hd_texture_cached(33, 44, &w, &hh), 0);
    EXPECT_EQ(hc.hint[hint], 0);
    EXPECT_EQ(hc.bytes, 0u);
    EXPECT_FALSE(glIsTexture(tex[0])) << "the cached textures were deleted";
    EXPECT_FALSE(glIsTexture(tex[1]));
}

TEST_F(SettingsGl, DitheringAndBlendingDrawPendingBatchesBeforeTheUniformsChange) {
    struct Case {
        const char* name;
        void (*set)();
        bool dither;  // else accurate blending
        int want;
    };
    const Case cases[] = {
        {"dithering", [] { gl_renderer_set_dithering(2); }, true, 2},
        {"accurate blending", [] { gl_renderer_set_accurate_blending(0); }, false, 0},
    };
    ASSERT_TRUE(up_routed());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        reset_settings();
        flat_rect(0, 0, 8, 8, 0x001F);
        ttri_at(20, 20);
        ASSERT_GT(kxgl::s_fb.count + kxgl::s_tb.count, 0);
        const uint64_t flushes = kxgl::bs.tex_flushes;
        k.set();
        EXPECT_EQ(kxgl::s_fb.count, 0);
        EXPECT_EQ(kxgl::s_tb.count, 0);
        EXPECT_EQ(kxgl::bs.tex_flushes, flushes + 1);
        const GLint* locs = k.dither ? g.u.dither : g.u.accurate;
        EXPECT_EQ(uniform(g.prog.flat, locs[0]), k.want);
        EXPECT_EQ(uniform(g.prog.tex, locs[1]), k.want);
    }
    // Without a change nothing is flushed.
    flat_rect(0, 0, 8, 8, 0x001F);
    gl_renderer_set_dithering(gl_renderer_dithering());
    EXPECT_GT(kxgl::s_fb.count, 0);
    flush_all();
    gl_renderer_set_texture_lod(1, 8);
    EXPECT_EQ(uniform(g.prog.tex, g.u.aniso), 8);
}

TEST_F(SettingsGl, ProjectiveDrawingNeedsANativeWideTargetAndPlainVram) {
    ASSERT_TRUE(up_routed());
    kxgl::ds.wide_active = 0;
    EXPECT_EQ(gl_renderer_projective_supported(), 0) << "no native-wide target";
    kxgl::ds.wide_active = 1;
    EXPECT_EQ(gl_renderer_projective_supported(), 1);
    struct Case {
        const char* name;
        void (*set)(int);
    };
    const Case cases[] = {
        {"HD texture mode", [](int on) { gl_renderer_set_hd_texture_mode(on); }},
        {"dual CPU authority", [](int on) { gl_renderer_set_cpu_auth_dual(on); }},
        {"24-bit upload policy", [](int on) { c.depth24 = on; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        k.set(1);
        EXPECT_EQ(gl_renderer_projective_supported(), 0);
        k.set(0);
    }
    // While the render thread records, the recorder's mirror is what counts.
    kxgl::ds.wide_active = 0;
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    EXPECT_EQ(kxgl::rth_target_active(), 0);
    kxgl::ds.wide_active = 1;
    EXPECT_EQ(gl_renderer_projective_supported(), 0) << "the mirror has no target";
    gl_renderer_render_thread_sync("test");
    EXPECT_EQ(gl_renderer_projective_supported(), 1) << "held: the renderer's own state";
    gl_renderer_render_thread_stop();
    kxgl::ds.wide_active = 0;
}

// With the render thread running, every entry point that touches GL or
// state the thread uses borrows under its own name; plain readers never do.
// Each call gets a frame of its own, since a borrow lasts until the next
// eligible frame boundary.
TEST_F(SettingsGl, EveryEntryPointBorrowsUnderItsOwnNameWhileTheRenderThreadRuns) {
    static uint16_t words[16];
    static uint32_t argb[64];
    static uint64_t u64s[9];
    static int32_t i32s[16];
    static uint8_t bytes[36];
    struct Case {
        const char* borrow;  // null: never borrows
        std::function<void()> call;
    };
    const Case cases[] = {
        // Settings and diagnostics.
        {"post_aa", [] { gl_renderer_set_post_aa(0); }},
        {"post_aa", [] { gl_renderer_post_aa(); }},
        {"post_aa_stats", [] { gl_renderer_post_aa_passes(); }},
        {nullptr, [] { gl_renderer_post_aa_gpu_us(); }},
        {"set_wide_fast", [] { gl_renderer_set_wide_fast(1); }},
        {nullptr, [] { gl_renderer_get_wide_fast(); }},
        {nullptr, [] { gl_renderer_pgxp_render_wanted(); }},
        {"set_pgxp_depth", [] { gl_renderer_set_pgxp_depth(0); }},
        {nullptr, [] { gl_renderer_get_pgxp_depth(); }},
        {"set_pgxp_color_perspective", [] { gl_renderer_set_pgxp_color_perspective(0); }},
        {nullptr, [] { gl_renderer_get_pgxp_color_perspective(); }},
        {"set_pgxp_seam", [] { gl_renderer_set_pgxp_seam(0); }},
        {nullptr, [] { gl_renderer_get_pgxp_seam(); }},
        {"set_pgxp_depth_threshold", [] { gl_renderer_set_pgxp_depth_threshold(4096.0f); }},
        {"pgxp_depth_clear_reasons", [] { gl_renderer_pgxp_depth_clear_reasons(u64s); }},
        {"pgxp_render_stats", [] { gl_renderer_pgxp_render_stats(nullptr, u64s, nullptr); }},
        {"set_texture_window_batching", [] { gl_renderer_set_texture_window_batching(0); }},
        {nullptr, [] { gl_renderer_get_texture_window_batching(); }},
        {"texture_lod", [] { gl_renderer_set_texture_lod(0, 1); }},
        {nullptr, [] { gl_renderer_texture_lod(); }},
        {nullptr, [] { gl_renderer_anisotropy(); }},
        {"accurate_blending", [] { gl_renderer_set_accurate_blending(1); }},
        {nullptr, [] { gl_renderer_accurate_blending(); }},
        {"dithering", [] { gl_renderer_set_dithering(0); }},
        {nullptr, [] { gl_renderer_dithering(); }},
        {"fmv_chroma", [] { gl_renderer_set_fmv_chroma_smoothing(0); }},
        {nullptr, [] { gl_renderer_fmv_chroma_smoothing(); }},
        {"fmv_chroma_stats", [] { gl_renderer_fmv_chroma_frames(); }},
        {"present_d24", [] { gl_renderer_note_present_depth24(0); }},
        {"set_fmv_filter", [] { gl_renderer_set_fmv_filter(0); }},
        {"set_display_aspect", [] { gl_renderer_set_display_aspect(4, 3); }},
        {"set_scanlines", [] { gl_renderer_set_scanlines(0, 0.5f); }},
        {nullptr, [] { gl_renderer_get_scanlines(nullptr); }},
        {"set_post_gamma", [] { gl_renderer_set_post_gamma(1.5f); }},
        {"set_post_gamma", [] { gl_renderer_set_post_gamma(1.0f); }},
        {nullptr, [] { gl_renderer_get_post_gamma(); }},
        {"wide_triangle_recovery_count", [] { gl_renderer_wide_triangle_recovery_count(); }},
        {"coh_total", [] { gl_renderer_coh_total(); }},
        {"coh_get", [] { gl_renderer_coh_get(0, bytes); }},
        {"pres_total", [] { gl_renderer_pres_total(); }},
        {"pres_get", [] { gl_renderer_pres_get(0, bytes); }},
        {"batch_diag", [] { gl_renderer_batch_diag(u64s); }},
        {"batch_sites", [] { gl_renderer_batch_sites(0, i32s, u64s, 4); }},
        {nullptr, [] { gl_renderer_runtime_diag(u64s); }},
        {nullptr, [] { gl_renderer_readback_diag(u64s); }},
        {"clear_hd_texture_cache", [] { gl_renderer_clear_hd_texture_cache(); }},
        {nullptr, [] { gl_renderer_hd_texture_cached(1, 2, nullptr, nullptr); }},
        {nullptr, [] { gl_renderer_projective_supported(); }},
        {nullptr, [] { gl_renderer_vendor_is_nvidia(); }},
        {nullptr, [] { gl_renderer_render_thread_active(); }},
        // Context.
        {"set_swap_interval", [] { gl_renderer_set_swap_interval(1); }},
        {"get_swap_interval", [] { gl_renderer_get_swap_interval(); }},
        // Surfaces and coherency.
        {"flush_cpu_uploads", [] { gl_renderer_flush_cpu_uploads(); }},
        {"restage_vram_after_savestate", [] { gl_renderer_restage_vram_after_savestate(); }},
        {"set_cpu_auth_dual", [] { gl_renderer_set_cpu_auth_dual(0); }},
        {nullptr, [] { gl_renderer_cpu_auth_dual(); }},
        {"set_hd_texture_mode", [] { gl_renderer_set_hd_texture_mode(0); }},
        {"capture_display_hires", [] { gl_renderer_capture_display_hires(argb, 32, 0, 0, 8, 2); }},
        {"fbo_peek", [] { gl_renderer_fbo_peek(0, 0, 4, 4, words); }},
        {nullptr, [] { gl_renderer_fbo_peek_deferred(0, 0, 4, 4, words); }},
        {"present_probe_reset", [] { gl_renderer_present_probe_reset(); }},
        {"present_probe_take", [] { gl_renderer_present_probe_take(nullptr, nullptr, nullptr, nullptr); }},
        {"present_rect_dirty", [] { gl_renderer_present_rect_dirty(0, 0, 8, 8); }},
        // Texture banks.
        {nullptr, [] { gl_renderer_texture_banks_supported(); }},
        {"select_texture_bank", [] { gl_renderer_select_texture_bank(0); }},
        {"select_texture_bank_live_clut", [] { gl_renderer_select_texture_bank_live_clut(0); }},
        {"forget_texture_bank_range", [] { gl_renderer_forget_texture_bank_range(1, 1); }},
        // Diagnostics.
        {"vram_diff", [] { gl_renderer_vram_diff(nullptr, nullptr, nullptr, nullptr); }},
        {"diag", [] { gl_renderer_diag(nullptr, i32s, nullptr); }},
        {"perf_prim_split", [] { gl_renderer_perf_prim_split(nullptr); }},
        {"scene_prim_counts", [] { gl_renderer_scene_prim_counts(nullptr, nullptr); }},
        {"perf_aggregate", [] { double d[18]; gl_renderer_perf_aggregate(-1, d); }},
        {"perf_latest_gpu", [] { gl_renderer_perf_latest_gpu(nullptr, nullptr, nullptr); }},
        {"set_ws_ablate", [] { gl_renderer_set_ws_ablate(0); }},
        {nullptr, [] { gl_renderer_get_ws_ablate(); }},
    };
    ASSERT_TRUE(up_routed());
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    const auto acquires = [] {
        kxgl::RenderThreadStats s{};
        kxgl::rt_get_stats(&s);
        return s.acquires;
    };
    int i = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "case " << i++ << " " << (k.borrow ? k.borrow : "(none)"));
        gl_renderer_render_thread_frame_boundary();
        ASSERT_EQ(kxgl::rt_held(), 0);
        const uint64_t before = acquires();
        k.call();
        if (!k.borrow) {
            EXPECT_EQ(acquires(), before);
            continue;
        }
        EXPECT_EQ(acquires(), before + 1);
        kxgl::RenderAcquireEvent ev{};
        ASSERT_EQ(kxgl::rt_acquire_events(&ev, 1), 1);
        EXPECT_STREQ(ev.reason, k.borrow);
    }
    gl_renderer_render_thread_stop();
}

TEST_F(SettingsGl, SettingsSurviveRenderThreadStartAndStop) {
    ASSERT_TRUE(up_routed());
    gl_renderer_set_post_aa(2);
    gl_renderer_set_pgxp_seam(1);
    gl_renderer_set_dithering(2);
    gl_renderer_set_texture_lod(1, 4);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gl_renderer_set_scanlines(1, 0.25f);
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_stop();
    EXPECT_EQ(gl_renderer_post_aa(), 2);
    EXPECT_EQ(gl_renderer_get_pgxp_seam(), 1);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 1);
    EXPECT_EQ(gl_renderer_dithering(), 2);
    EXPECT_EQ(gl_renderer_anisotropy(), 4);
    float strength = 0;
    EXPECT_EQ(gl_renderer_get_scanlines(&strength), 1);
    EXPECT_FLOAT_EQ(strength, 0.25f);
}

}  // namespace

// Post effects on llvmpipe in a 64 x 48 window showing a 64 x 48 display
// area at 1x (one VRAM pixel per window pixel): loading and settings, which
// presents run the chains, bloom on the masked pixels, FXAA on an edge, a
// user preset reading mask, depth and the projection, compile failures,
// generated frames and history; then the present record, its probe, the
// GPU timing ring and the small reports.
#include "render/gl/gl_fixture.h"
#include "render/gl/gl_present_queue.h"
#include "render/gl/gl_title_config.h"
#include "render/gl/gl_window_capture.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gte_enhance.h"
#include "render/gl/present/postfx.h"
#include "render/gl/present/present_internal.h"
#include "support/config_fixtures.h"
#include "support/scoped_env.h"

namespace postfx {

using kxgl::s_pfx_count;
using kxgl::s_pfx_set;

namespace {

constexpr int kW = 64, kH = 48;

// Settings and the override table touched by tests without GL.
class PfxSettings : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* e : {"PSX_POST_SHADER", "PSX_BLOOM"}) unsetenv(e);
        kxgl::pfx_reset_for_test();
    }
    void TearDown() override {
        for (const char* e : {"PSX_POST_SHADER", "PSX_BLOOM"}) unsetenv(e);
        kxgl::pfx_reset_for_test();
    }
    kxtest::TempDir dir_;
};

class GlPostfx : public GlFixture {
protected:
    void SetUp() override {
        GlFixture::SetUp();
        if (!window_) return;
        for (const char* e : {"PSX_POST_SHADER", "PSX_BLOOM", "PSX_GL_PRESENT_PROBE", "PSX_GL_PERF"}) unsetenv(e);
        kxgl::pfx_reset_for_test();
        kxgl::pres_probe_reread();
        kxgl::ps.pic = kxgl::PictureSettings{};
        s_shown = Shown{};
        kxgl::set_swap_hook(on_swap);
        kxgl::swap_state_reset();
        gl_test_window_resize(window_, kW, kH);
    }
    void TearDown() override {
        if (window_) {
            kxgl::set_swap_hook(nullptr);
            kxgl::swap_state_reset();
            kxgl::pfx_reset_for_test();
            gl_renderer_set_post_aa(0);
            kxgl::pres_probe_reread();
            for (const char* e : {"PSX_POST_SHADER", "PSX_BLOOM", "PSX_GL_PRESENT_PROBE", "PSX_GL_PERF"}) unsetenv(e);
            kxgl::ds = kxgl::DrawState{};  // a native-wide configuration stays with the drawing state
        }
        GlFixture::TearDown();
    }
    bool up1() {
        if (!up(1)) return false;
        SDL_GL_SwapWindow(window_);  // the window's buffers take its size
        return true;
    }
    void fill(int x, int y, int w, int h, uint16_t v) {
        for (int r = y; r < y + h; ++r)
            for (int col = x; col < x + w; ++col) cpu_[size_t(r) * 1024 + col] = v;
        kxgl::up_add(x, y, x + w - 1, y + h - 1);
        kxgl::flush_cpu_upload();  // before anything is drawn over it
    }
    // Presents the display area; every present draws (the skip is forced off).
    void present() {
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(0, 0, kW, kH, 0, 1);
    }
    static void rect(int x, int y, int w, int h, uint16_t colour, int blend) {
        const uint16_t cs[3] = {colour, colour, colour};
        const int xs0[3] = {x, x + w, x}, ys0[3] = {y, y, y + h};
        const int xs1[3] = {x + w, x, x + w}, ys1[3] = {y, y + h, y + h};
        kxgl::gpu_geometry(GL_TRIANGLES, xs0, ys0, cs, 3, blend);
        kxgl::gpu_geometry(GL_TRIANGLES, xs1, ys1, cs, 3, blend);
    }
    // The window's back buffer as s_shown holds pictures.
    static Shown window_now() {
        const Shown keep = s_shown;
        on_swap(kW, kH);
        Shown now = s_shown;
        s_shown = keep;
        return now;
    }
    std::string write_preset(const std::string& name, const std::string& text) {
        return dir_.write(name, text).string();
    }
    std::string load_quiet(const std::string& path) {
        testing::internal::CaptureStdout();
        gl_renderer_set_post_shader(path.c_str());
        return testing::internal::GetCapturedStdout();
    }
    kxtest::TempDir dir_;
};

int channel(uint32_t rgb, int shift) { return int((rgb >> shift) & 0xFF); }

// A present ring entry through the diagnostic reader.
int pres_at(uint64_t seq, kxgl::PresRecord* r) {
    uint8_t raw[36];
    const int ok = gl_renderer_pres_get(seq, raw);
    if (ok) std::memcpy(r, raw, sizeof raw);
    return ok;
}

}  // namespace

TEST_F(PfxSettings, LoadingMessagesAndTheFailedStateUntilANewPath) {
    const std::string good = dir_.write("fx/good.pfx", "pfx 1\npass a\nshader builtin:blur\ninput u_tex source\n"
                                                       "input u_m mask\nuniform u_dir 1 0\npass b\nshader b.glsl\n"
                                                       "input u_tex previous\n")
                                 .string();
    dir_.write("fx/b.glsl", "void main() { o = texture(u_tex, v_uv); }\n");
    testing::internal::CaptureStdout();
    gl_renderer_set_post_shader(good.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrix: post shader '" + good + "' (2 passes, mask)\n");
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
    EXPECT_STREQ(s_pfx_set.status, "parsed: 2 passes");
    EXPECT_EQ(kxgl::g.postfx_mask_wanted, 1);
    EXPECT_EQ(kxgl::g.bloom_tracking, 1);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 1);

    const std::string bad = dir_.write("bad.pfx", "pfx 1\npass a\n").string();
    testing::internal::CaptureStdout();
    gl_renderer_set_post_shader(bad.c_str());
    EXPECT_EQ(kxgl::pfx_stage_load(kxgl::kPfxUser), 0);  // stays failed, says nothing more
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kestrix: post effect '" + bad + "' not loaded: pass 'a' has no shader\n");
    EXPECT_STREQ(s_pfx_set.status, "not loaded: pass 'a' has no shader");
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    EXPECT_EQ(kxgl::g.postfx_mask_wanted, 0);
    EXPECT_EQ(kxgl::g.bloom_tracking, 0);

    // A new path releases the failed chain.
    testing::internal::CaptureStdout();
    gl_renderer_set_post_shader(good.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
    gl_renderer_set_post_shader("");
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    EXPECT_EQ(s_pfx_set.path[0], '\0');
}

TEST_F(PfxSettings, EnvironmentOverridesForThePresetAndBloom) {
    const std::string a = dir_.write("a.pfx", "pfx 1\npass a\nshader builtin:fxaa\ninput u_tex source\n").string();
    setenv("PSX_POST_SHADER", a.c_str(), 1);
    testing::internal::CaptureStdout();
    gl_renderer_set_post_shader("/elsewhere.pfx");
    unsetenv("PSX_POST_SHADER");
    gl_renderer_set_post_shader("");  // taken for the whole run
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(s_pfx_set.path, a.c_str());
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);

    const struct {
        const char* env;
        float arg, want;
    } cases[] = {{nullptr, 0.7f, 0.7f}, {nullptr, 3.0f, 2.0f}, {nullptr, -1.0f, 0.0f}, {nullptr, NAN, 0.0f},
                 {"1.5", 0.2f, 1.5f},   {"9", 0.2f, 2.0f},      {"", 0.4f, 0.4f},      {"-2", 1.0f, 0.0f}};
    for (const auto& k : cases) {
        kxtest::ScopedEnv env("PSX_BLOOM", k.env);
        gl_renderer_set_bloom(k.arg);
        EXPECT_EQ(gl_renderer_get_bloom(), k.want) << (k.env ? k.env : "unset") << " " << k.arg;
    }
    GlBloomDebug d{};
    gl_renderer_bloom_debug(&d, 5.0f, 0.4f);  // a strength outside 0..2 is not taken
    EXPECT_EQ(d.strength, 0.0f);
    EXPECT_FLOAT_EQ(d.threshold, 0.4f);
}

TEST_F(PfxSettings, UniformOverridesAndTheirReport) {
    gl_renderer_set_post_shader("/no/such \"dir\"/x.pfx");
    const std::string n31(31, 'n'), n32(32, 'n');
    psx_host_set_post_uniform(n32.c_str(), 1, 2, 3, 4);
    psx_host_set_post_uniform("u_dir", 0.5f, 0.25f, 0, 0);
    psx_host_set_post_uniform("u_nan", NAN, 0, 0, 0);
    psx_host_set_post_uniform("", 1, 1, 1, 1);
    psx_host_set_post_uniform(nullptr, 1, 1, 1, 1);
    psx_host_set_post_uniform("u_dir", 1.5f, -2, 0, 1e-7f);  // an existing name takes the new values
    char buf[2048];
    int n = gl_renderer_post_shader_debug(buf, sizeof buf);
    const std::string want = "\"path\":\"/no/such \\\"dir\\\"/x.pfx\",\"status\":\"not loaded: cannot open "
                             "'/no/such \\\"dir\\\"/x.pfx'\",\"uniforms\":{\"u_dir\":[1.5,-2,0,1.00000001e-07]}";
    EXPECT_EQ(std::string(buf), want);
    EXPECT_EQ(n, int(want.size()));
    EXPECT_EQ(gl_renderer_post_shader_debug(buf, int(want.size())), 0);  // no room for the terminator
    EXPECT_STREQ(buf, "");
    float v[4];
    psx_host_set_post_uniform(n31.c_str(), 9, 9, 9, 9);
    for (int i = 0; i < 16; ++i) psx_host_set_post_uniform(("u_" + std::to_string(i)).c_str(), float(i), 0, 0, 0);
    EXPECT_EQ(kxgl::pfx_override_get(n31.c_str(), v), 1);
    EXPECT_EQ(v[3], 9.0f);
    EXPECT_EQ(kxgl::pfx_override_get("u_13", v), 1);  // 14 new names fit beside u_dir and n31
    EXPECT_EQ(kxgl::pfx_override_get("u_14", v), 0);  // the seventeenth is dropped
}

TEST_F(GlPostfx, PresentsRunTheChainsOnlyForTheirKinds) {
    ASSERT_TRUE(up1());
    const auto runs_for = [&](int kind) {
        const uint64_t before = s_pfx_count.runs;
        kxgl::pres_record(kind, 0, 0, kW, kH, 0, 0, kW, kH);
        return s_pfx_count.runs - before;
    };
    for (int kind = 0; kind <= 5; ++kind) EXPECT_EQ(runs_for(kind), 0u) << "all off, kind " << kind;
    const uint64_t passes = kxgl::g.post_aa_passes;
    gl_renderer_set_post_aa(1);
    const uint64_t want[6] = {1, 1, 0, 0, 1, 0};
    for (int kind = 0; kind <= 5; ++kind) EXPECT_EQ(runs_for(kind), want[kind]) << "fxaa, kind " << kind;
    EXPECT_EQ(kxgl::g.post_aa_passes, passes + 3);
    // Pictures below 8 pixels after clipping run nothing.
    const uint64_t frames = kxgl::g.post_aa_passes;
    kxgl::postfx_present(1, 1, 0, 0, kW, 7);
    kxgl::postfx_present(1, 1, -60, 0, kW, kH);
    kxgl::postfx_present(1, 1, 0, 41, kW, kH);
    EXPECT_EQ(kxgl::g.post_aa_passes, frames);
    kxgl::postfx_present(1, 1, 0, 40, kW, kH);
    EXPECT_EQ(kxgl::g.post_aa_passes, frames + 1);
    // Generated frames never run FXAA.
    kxgl::postfx_present(0, 0, 0, 0, kW, kH);
    EXPECT_EQ(kxgl::g.post_aa_passes, frames + 1);
}

TEST_F(GlPostfx, BloomLightsOnlyTheMaskedPixels) {
    ASSERT_TRUE(up1());
    gl_renderer_set_bloom(2.0f);
    ASSERT_EQ(kxgl::g.bloom_tracking, 1);
    const uint16_t grey = rgb15(184, 184, 184);
    fill(0, 0, kW, kH, 0);
    rect(4, 8, 24, 24, grey, -1);  // opaque 2D: unmasked
    rect(36, 8, 24, 24, grey, 1);  // additive over black: masked, same colour
    present();
    check_golden("postfx_bloom");
    const uint32_t opaque = s_shown.pixel(16, 20), additive = s_shown.pixel(48, 20);
    EXPECT_EQ(opaque, 0xBDBDBDu);  // level 23 shows as 189
    EXPECT_GT(channel(additive, 16), 0xBD + 2);
    EXPECT_EQ(s_shown.pixel(32, 4), 0u);  // no glow outside the mask
    EXPECT_EQ(s_pfx_count.bloom_frames, 1u);

    // A blended pair runs on the last real frame's mask.
    kxgl::pres_record(kxgl::kPresentBlendPair, 0, 0, kW, kH, 0, 0, kW, kH);
    EXPECT_EQ(s_pfx_count.bloom_frames, 2u);
    EXPECT_EQ(s_pfx_count.reused, 0u);

    // A generated frame reuses the bright and blur passes and runs only the
    // composite, over the last mask.
    kxgl::postfx_present(0, 0, 0, 0, kW, kH);
    EXPECT_EQ(s_pfx_count.reused, 7u);

    // An override of u_dir reaches bloom's blur passes: without a direction
    // the glow at the mask's edge is not spread out.
    const Shown spread = s_shown;
    psx_host_set_post_uniform("u_dir", 0, 0, 0, 0);
    present();
    EXPECT_GT(channel(s_shown.pixel(40, 20), 16), channel(spread.pixel(40, 20), 16));
}

TEST_F(GlPostfx, FxaaSmoothsAnEdge) {
    ASSERT_TRUE(up1());
    fill(0, 0, kW, kH, 0);
    const uint16_t white[3] = {0x7FFF, 0x7FFF, 0x7FFF};
    const int xs[3] = {0, 64, 0}, ys[3] = {0, 0, 37};
    kxgl::gpu_geometry(GL_TRIANGLES, xs, ys, white, 3, -1);
    present();
    const auto partial = [] {
        int n = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) n += s_shown.at(x, y, 0) > 8 && s_shown.at(x, y, 0) < 247;
        return n;
    };
    EXPECT_EQ(partial(), 0);
    gl_renderer_set_post_aa(2);
    present();
    check_golden("postfx_fxaa_hq");
    EXPECT_GT(partial(), 10);
}

TEST_F(GlPostfx, UserPresetReadsMaskDepthAndProjection) {
    ASSERT_TRUE(up1());
    const std::string p = write_preset(
        "user.pfx", "pfx 1\npass only\nshader show.glsl\ninput u_m mask\ninput u_d depth\n");
    dir_.write("show.glsl",
               "void main() {\n"
               "  ivec2 q = ivec2(gl_FragCoord.xy) - u_org;\n"
               "  float d = texelFetch(u_d, q, 0).r;\n"
               "  o = vec4(texelFetch(u_m, q, 0).r, d / 1024.0, q.x < 32 ? u_proj.x : u_proj.z, 1.0);\n"
               "}\n");
    EXPECT_EQ(load_quiet(p), "kestrix: post shader '" + p + "' (1 passes, mask)\n");
    gte_postfx_projection_publish(480, 100 << 16, 60 << 16);
    fill(0, 0, kW, kH, 0);
    rect(8, 8, 16, 16, rgb15(64, 64, 64), 1);  // additive: in the mask
    present();  // the present flushes what was batched
    // Depth 0.75 on the right half of VRAM rows 0..23 and 0.5 (2D) below.
    kxgl::glBindFramebuffer(GL_FRAMEBUFFER, kxgl::g.hr_fbo);
    glEnable(GL_SCISSOR_TEST);
    glScissor(32, 0, 32, 24);
    glClearDepth(0.75);
    glClear(GL_DEPTH_BUFFER_BIT);
    glScissor(32, 24, 32, 24);
    glClearDepth(0.5);
    glClear(GL_DEPTH_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glClearDepth(1.0);
    kxgl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
    present();
    // Rows from the top of the picture: VRAM row y shows at window row y.
    EXPECT_EQ(channel(s_shown.pixel(12, 12), 16), 255);  // masked
    EXPECT_EQ(channel(s_shown.pixel(40, 12), 16), 0);
    // sz = 256 / (1 - 0.75) - 256 = 768, shown as 768 / 1024.
    EXPECT_NEAR(channel(s_shown.pixel(40, 12), 8), 191, 1);
    EXPECT_EQ(channel(s_shown.pixel(40, 36), 8), 0);  // 2D depth
    EXPECT_EQ(channel(s_shown.pixel(12, 36), 8), 0);  // cleared depth
    EXPECT_NEAR(channel(s_shown.pixel(12, 36), 0), 128, 1);  // 240 / 480
    EXPECT_NEAR(channel(s_shown.pixel(40, 36), 0), 191, 1);  // 1 - 60 / 240
    float proj[4];
    kxgl::pfx_proj_uniform(4.0f / 3.0f, proj);
    EXPECT_FLOAT_EQ(proj[1], 0.3125f);  // 0.5 + (100 - 160) / 320
}

TEST_F(GlPostfx, APassThatDoesNotCompileLeavesThePicture) {
    ASSERT_TRUE(up1());
    const std::string p = write_preset("broken.pfx", "pfx 1\npass first\nshader b.glsl\ninput u_t source\n");
    dir_.write("b.glsl", "void main() { o = undeclared; }\n");
    load_quiet(p);
    fill(0, 0, kW, kH, rgb15(0, 128, 0));
    testing::internal::CaptureStdout();
    present();
    const std::string out = testing::internal::GetCapturedStdout();
    // The chain's name is the preset path cut to 31 characters.
    const std::string name = p.substr(0, 31);
    EXPECT_NE(out.find("kestrix: post effect '" + name + "' pass 'first' did not compile; effect off\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(s_shown.pixel(10, 10), 0x008400u);  // level 16 shows as 132
    EXPECT_STREQ(s_pfx_set.status, "pass 'first' did not compile");
    testing::internal::CaptureStdout();
    present();
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("did not compile"), std::string::npos);
}

TEST_F(GlPostfx, LastPassHistoryStartsBlackAfterAResize) {
    ASSERT_TRUE(up1());
    const std::string p = write_preset("h.pfx", "pfx 1\npass acc\nshader a.glsl\ninput u_h history\n");
    dir_.write("a.glsl", "void main() { o = vec4(texture(u_h, v_uv).rgb + vec3(0.25), 1.0); }\n");
    load_quiet(p);
    const auto run = [](int w, int h, int full) {
        kxgl::postfx_present(1, full, 0, 0, w, h);
        return channel(window_now().pixel(4, kH - 4), 16);
    };
    EXPECT_NEAR(run(kW, kH, 1), 64, 1);
    EXPECT_NEAR(run(kW, kH, 1), 128, 1);
    EXPECT_NEAR(run(kW, kH, 0), 191, 1);  // generated: reads history, writes none
    EXPECT_NEAR(run(kW, kH, 1), 191, 1);
    EXPECT_NEAR(run(32, 24, 1), 64, 1);  // a new size: black history
}

TEST_F(GlPostfx, PresentRingProbeAndWrap) {
    ASSERT_TRUE(up1());
    fill(0, 0, kW, kH, rgb15(0, 0, 200));
    fill(24, 16, 16, 16, rgb15(248, 80, 0));
    const uint64_t base = gl_renderer_pres_total();
    present();
    kxgl::PresRecord r{};
    ASSERT_EQ(pres_at(base, &r), 1);
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.src_w, kW);
    EXPECT_EQ(r.pic_h, kH);
    EXPECT_EQ(r.window_rgb[0] | r.window_rgb[1] | r.window_rgb[2] | r.source_sampled | r.gl_error, 0);

    setenv("PSX_GL_PRESENT_PROBE", "1", 1);
    kxgl::pres_probe_reread();
    present();
    ASSERT_EQ(pres_at(0, &r), 1);
    // The window shows levels 31 and 10 as 255 and 82; the source holds 248.
    EXPECT_EQ(r.window_rgb[0], 0xFF);
    EXPECT_EQ(r.window_rgb[1], 0x52);
    EXPECT_EQ(r.source_sampled, 1);
    EXPECT_EQ(r.source_rgb[0], 0xF8);
    EXPECT_EQ(r.gl_error, 0);
    kxgl::pres_record(kxgl::kPresentBlank, 0, 0, 0, 0, 0, 0, kW, kH);
    ASSERT_EQ(pres_at(1, &r), 1);
    EXPECT_EQ(r.source_sampled, 0);  // only VRAM presents sample their source

    for (int i = 0; i < 4098; ++i) kxgl::pres_record(kxgl::kPresentBlank, 0, 0, 0, 0, 0, 0, 0, 0);
    const uint64_t total = gl_renderer_pres_total();
    ASSERT_EQ(total, 4100u);
    EXPECT_EQ(pres_at(total - 4097, &r), 0);
    EXPECT_EQ(pres_at(total - 4096, &r), 1);
    EXPECT_EQ(pres_at(total, &r), 0);
}

TEST_F(GlPostfx, GpuTimingGivesEachPresentsEntryThreePresentsLater) {
    const struct {
        const char* trace;
        const char* perf;
        bool on;
    } cases[] = {{"1", nullptr, true}, {"0", nullptr, false}, {"1", "0", false}, {nullptr, nullptr, false}};
    for (const auto& k : cases) {
        kxtest::ScopedEnv env{{"PSX_FRAME_TRACE", k.trace}, {"PSX_GL_PERF", k.perf}};
        ASSERT_TRUE(up1());
        if (k.on && !kxgl::g.timing) GTEST_SKIP() << "no GL timer queries";
        EXPECT_EQ(kxgl::g.timing != 0, k.on) << (k.trace ? k.trace : "-");
        kxgl::s_frame_perf = {};
        for (int i = 0; i < 3; ++i) {
            kxgl::gl_perf_present_enter();
            kxgl::gl_perf_present_exit(i & 1);
        }
        EXPECT_EQ(kxgl::s_frame_perf.total, 0u);
        kxgl::gl_perf_present_enter();
        kxgl::gl_perf_present_exit(0);
        EXPECT_EQ(kxgl::s_frame_perf.total, k.on ? 1u : 0u);
        if (k.on) {
            EXPECT_EQ(kxgl::s_frame_perf.rec[0].own, 0.0);  // the first present's sequence
            EXPECT_EQ(kxgl::s_frame_perf.rec[0].total_ms, 0.0);
            EXPECT_GE(kxgl::s_frame_perf.rec[0].present_gpu_ms, 0.0);
        }
        gl_renderer_shutdown();
    }
}

TEST_F(GlPostfx, Reports) {
    ASSERT_TRUE(up(2));
    kxgl::pt_reset_stats_for_test();  // an earlier test's present thread leaves its figures
    char buf[16];
    gl_renderer_swap_timing_json(buf, sizeof buf);
    EXPECT_STREQ(buf, "\"measured\":0,\"g");
    kxgl::swap_gap_note_ms(16.4);
    char big[1024];
    gl_renderer_swap_timing_json(big, sizeof big);
    std::string s = big;
    EXPECT_EQ(s.rfind("\"measured\":0,\"gap_ms\":[0,", 0), 0u);
    EXPECT_NE(s.find(",0,1,0,"), std::string::npos);
    EXPECT_EQ(s.back(), ']');

    gl_renderer_present_thread_json(big, sizeof big);
    s = big;
    size_t at = 0;
    for (const char* key : {"\"present_thread\":{\"active\":0", "\"slots\":", "\"submits\":", "\"presents\":",
                            "\"waits\":", "\"wait_ms\":", "\"swap_ms_avg\":0.000", "\"swap_ms_max\":",
                            "\"queued_high\":"}) {
        const size_t p = s.find(key, at);
        ASSERT_NE(p, std::string::npos) << key << " in " << s;
        at = p;
    }
    EXPECT_EQ(s.back(), '}');

    GlScaleInfo info{};
    gl_renderer_scale_info(&info);
    EXPECT_EQ(info.requested, 2);
    EXPECT_EQ(info.active, 2);
    EXPECT_EQ(info.level, 2);
    EXPECT_EQ(info.surface_w, 2048);
    EXPECT_EQ(info.surface_h, 1024);
    EXPECT_EQ(info.window_w, kW);
    EXPECT_EQ(info.window_h, kH);
    EXPECT_EQ(info.hires_windows, 0);
    EXPECT_EQ(info.tile_count, 0);
    EXPECT_GE(info.largest_allowed, 2);
    gl_renderer_shutdown();
    gl_renderer_scale_info(&info);
    EXPECT_EQ(info.active, 0);
    EXPECT_EQ(info.surface_w, 0);
}

// A native-wide picture takes its mask from the wide surface, except the 4:3
// centre, which was copied from the VRAM surface and reads that one's mask.
TEST_F(GlPostfx, WidePicturesReadTheCentreMaskFromTheVramSurface) {
    ASSERT_TRUE(up1());
    gl_renderer_set_wide_fast(1);
    kxgl::GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    kxgl::GL_BACKEND.wide_configure(96, 16);  // centre 64 of 96 columns
    kxgl::GL_BACKEND.wide_set_target(0);
    kxgl::WideSurface ws{};
    ASSERT_TRUE(kxgl::wide_surface_get(kxgl::wide_surface_for_x(0), &ws));
    dir_.write("m.glsl", "void main() { o = vec4(texelFetch(u_m, ivec2(gl_FragCoord.xy) - u_org, 0).r); }\n");
    load_quiet(write_preset("m.pfx", "pfx 1\npass m\nshader m.glsl\ninput u_m mask\n"));
    // Bit 2 over the whole wide surface; none on the VRAM surface.
    const auto mark = [](GLuint fbo, int value) {
        kxgl::glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glDisable(GL_SCISSOR_TEST);
        glStencilMask(2);
        glClearStencil(value);
        glClear(GL_STENCIL_BUFFER_BIT);
        glStencilMask(255);
        glClearStencil(0);
        kxgl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
    };
    mark(ws.fbo, 2);
    mark(kxgl::g.hr_fbo, 0);
    gl_renderer_invalidate_present();
    ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, kH, 0), 1);
    ASSERT_EQ(s_shown.w, kW);
    // Picture columns 11..52 are the centre (16 / 96 and 80 / 96 of 64).
    const int want[][2] = {{0, 255}, {10, 255}, {11, 0}, {30, 0}, {52, 0}, {53, 255}, {63, 255}};
    for (const auto& k : want) EXPECT_EQ(channel(s_shown.pixel(k[0], 20), 16), k[1]) << "column " << k[0];
}

}  // namespace postfx

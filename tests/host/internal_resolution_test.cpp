// Internal resolution: the request words, the scale arithmetic and the live
// changes of the host video settings.
#include "host/internal_resolution.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "config/user_settings.h"
#include "exec/abi/psx_host_enh.h"
#include "support/config_fixtures.h"
#include "host/frame_pacing.h"
#include "host/host_settings.h"
#include "host/present.h"
#include "host/scale_renderer.h"
#include "net/netplay_services.h"

namespace {

TEST(InternalResolutionWords, RequestsAndSupersampling) {
    struct IrCase {
        const char* text;
        int ok, value;
    };
    const IrCase ir[] = {
        {"1080P", 1, 1080}, {"8640", 1, 8640}, {"Display", 1, -1}, {"32X", 1, -132}, {"2", 1, 2},
        {"8641", 0, 0},     {"1", 0, 0},       {"1.5", 0, 0},      {"", 0, 0},       {"0", 0, 0},
    };
    for (const IrCase& c : ir) {
        int v = 0;
        EXPECT_EQ(psx_ir_parse(c.text, &v), c.ok) << c.text;
        if (c.ok) { EXPECT_EQ(v, c.value) << c.text; }
    }
    EXPECT_EQ(psx_ir_parse(nullptr, nullptr), 0);
    struct SsCase {
        const char* text;
        int milli;
    };
    const SsCase ss[] = {{"2.", 2000}, {"2.5x", 2500}, {"1.2345", 1234}, {".5", 0},
                         {"4", 4000},  {"4.001", 0},   {"0.9", 0},       {"2x3", 0}};
    for (const SsCase& c : ss) EXPECT_EQ(psx_ss_parse_milli(c.text), c.milli) << c.text;
    EXPECT_STREQ(psx_ir_label_for(-1), "Match display");
    EXPECT_EQ(psx_ir_label_for(7), nullptr);
}

TEST(InternalResolutionScale, RequestToScale) {
    struct Case {
        const char* what;
        int request, lines, display_h, max_scale, ss, match_max, default_scale, explicit_scale;
        int scale;
    };
    const Case cases[] = {
        {"display on 2160, OpenGL", -1, 240, 2160, 32, 1000, 0, 1, 0, 9},
        {"display on 2160, software", -1, 240, 2160, 4, 1000, 0, 1, 0, 4},
        {"display capped at 1080", -1, 240, 2160, 32, 1000, 1080, 1, 0, 5},
        {"auto is display", -2, 240, 2160, 32, 1000, 0, 1, 0, 9},
        {"1080p at 2.0, OpenGL", 1080, 240, 0, 32, 2000, 0, 1, 0, 9},
        {"1080p at 2.0, software", 1080, 240, 0, 4, 2000, 0, 1, 0, 4},
        {"3x ignores supersampling", -103, 240, 0, 32, 1500, 0, 1, 0, 3},
        {"3x explicit at 1.5", -103, 240, 0, 32, 1500, 0, 1, 1, 5},
        {"explicit default scale", 0, 240, 0, 32, 2000, 0, 3, 1, 6},
        {"native", 1, 240, 2160, 32, 1000, 0, 1, 0, 1},
        {"no request", 0, 240, 2160, 32, 1000, 0, 1, 0, 1},
        {"lines at or below the reference", 200, 240, 0, 32, 1000, 0, 1, 0, 1},
        {"reference 0 is 240", 720, 0, 0, 32, 1000, 0, 1, 0, 3},
        {"32x on software", -132, 240, 0, 4, 1000, 0, 1, 0, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_host_enh_render_scale(c.request, c.lines, c.display_h, c.max_scale, c.ss, c.match_max,
                                            c.default_scale, c.explicit_scale),
                  c.scale)
            << c.what;
}

// On SDL's dummy display: supersampling is dropped on a display at least
// supersample_disable_at_lines tall.
TEST(InternalResolutionScale, SupersamplingDroppedOnTallDisplays) {
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
    const int h = match_display_px_h(nullptr);
    if (h <= 0) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        GTEST_SKIP() << "the video driver reports no display mode";
    }
    host_settings_reset();
    g_ir.supersample_milli = 2000;
    g_host_settings.supersample_disable_at_lines = h;
    EXPECT_EQ(display_supersample(nullptr), 1000);
    g_host_settings.supersample_disable_at_lines = h + 1;
    EXPECT_EQ(display_supersample(nullptr), 2000);
    g_host_settings.supersample_disable_at_lines = 0;
    EXPECT_EQ(display_supersample(nullptr), 2000);
    g_host_settings.match_display_max_lines = 240;
    EXPECT_EQ(match_display_px_h(nullptr), h > 240 ? 240 : h);
    host_settings_reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// An OpenGL backend that can rescale live (or refuses to).
class LiveRenderer : public ScaleRenderer {
public:
    int live = 1;
    int refuse = 0;
    int last = 0;
    int live_capable() override { return live; }
    int set_scale_live(int s) override {
        last = s;
        return refuse ? 0 : s;
    }
};

class LiveVideo : public ::testing::Test {
protected:
    void SetUp() override {
        host_settings_reset();
        g_host_settings.renderer = 1;
        g_ir.request = 1;
        g_ir.display = 0;
        g_ir.explicit_scale = 0;
        g_ir.env_override = 0;
        g_ir.internal_scale = 2;
        g_ir.supersample_milli = 1000;
        g_ir.scaled_rendering_allowed = 1;
        psx_video_resolution_applied_reset();
        host_video_set_settings_path({});
        g_present_backends.gl_active = true;
        scale_renderer_set(&renderer_);
    }
    void TearDown() override {
        scale_renderer_set(nullptr);
        g_present_backends.gl_active = false;
        netplay_test_set_active(0);
        host_video_set_settings_path({});
        psx_video_resolution_applied_reset();
        host_settings_reset();
    }
    static PsxHostVideoSettings current() {
        PsxHostVideoSettings s{};
        psx_video_current(&s);
        return s;
    }
    LiveRenderer renderer_;
};

TEST_F(LiveVideo, ResolutionChangeWithoutLiveRescaleNeedsARelaunch) {
    renderer_.live = 0;
    PsxHostVideoSettings want = current();
    want.internal_resolution = -104;
    testing::internal::CaptureStdout();
    const unsigned bits = psx_video_apply_live(&want);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kestrix: internal resolution change needs a relaunch (live change unavailable)\n"),
              std::string::npos);
    EXPECT_EQ(bits & 2u, 2u);
    EXPECT_EQ(g_ir.internal_scale, 2);
    int request = 0, ss = 0, live = -1, pending = 0;
    psx_video_resolution_applied(&request, &ss, &live, &pending);
    EXPECT_EQ(request, 1);  // the old applied request stays
    EXPECT_EQ(live, 0);
    EXPECT_EQ(pending, 1);
}

TEST_F(LiveVideo, LiveRescaleAppliesAndClearsRestart) {
    g_ir.restart_pending.store(1);
    PsxHostVideoSettings want = current();
    want.internal_resolution = -103;
    testing::internal::CaptureStdout();
    const unsigned bits = psx_video_apply_live(&want);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kestrix: internal scale 3x (live)\n"), std::string::npos) << out;
    EXPECT_EQ(bits & 2u, 0u);
    EXPECT_EQ(g_ir.internal_scale, 3);
    int request = 0, pending = -1;
    psx_video_resolution_applied(&request, nullptr, nullptr, &pending);
    EXPECT_EQ(request, -103);
    EXPECT_EQ(pending, 0);
    // The backend refusing keeps the scale in force.
    renderer_.refuse = 1;
    want.internal_resolution = -105;
    testing::internal::CaptureStdout();
    const unsigned refused = psx_video_apply_live(&want);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(refused & 2u, 2u);
    EXPECT_EQ(g_ir.internal_scale, 3);
    EXPECT_EQ(renderer_.last, 5);
}

// The built-in plugin's resolution group, at session setup and live: a code
// of 0 and a supersample of 0 keep the host's own values.
TEST_F(LiveVideo, PluginResolutionGroup) {
    struct Case {
        const char* what;
        bool requested;
        int32_t code, minimum, supersample;
        int request, floor, supersample_milli;
    } const cases[] = {
        {"no request", false, -103, 1080, 2000, 1, 720, 1000},
        {"a scale with its options", true, -103, 1080, 1500, -103, 1080, 1500},
        {"default keeps the host's own", true, 0, 0, 0, 1, 720, 1000},
    };
    for (const Case& c : cases) {
        g_host_settings.dynamic_resolution_min = 720;
        psx_host_enh_reset();
        if (c.requested) psx_host_enh_request_resolution(c.code);
        psx_host_enh_request_resolution_options(c.minimum, c.supersample, 0);
        session_internal_resolution(0, 0);
        EXPECT_EQ(g_ir.request, c.request) << c.what;
        EXPECT_EQ(g_ir.dynres_floor, c.floor) << c.what;
        EXPECT_EQ(g_ir.supersample_milli, c.supersample_milli) << c.what;

        g_ir.request = 1;
        g_ir.supersample_milli = 1000;
        g_ir.dynres_floor = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(host_resolution_apply_live(), 1) << c.what;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_ir.request, c.request) << c.what;
        EXPECT_EQ(g_ir.dynres_floor, c.floor) << c.what;
        EXPECT_EQ(g_ir.supersample_milli, c.supersample_milli) << c.what;
    }
    psx_host_enh_reset();
}

TEST_F(LiveVideo, NetplayAppliesOnlyVsyncAndWindowMode) {
    netplay_test_set_active(1);
    PsxHostVideoSettings want = current();
    want.internal_resolution = -104;
    want.vsync_mode = want.vsync_mode == 0 ? 1 : 0;
    testing::internal::CaptureStdout();
    const unsigned bits = psx_video_apply_live(&want);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("internal"), std::string::npos);  // no resolution change attempted
    EXPECT_EQ(bits & 8u, 8u);
    EXPECT_EQ(g_cadence.vsync_mode, want.vsync_mode);
    EXPECT_EQ(g_ir.internal_scale, 2);
    // Vsync alone carries no deferral bit.
    PsxHostVideoSettings again = current();
    again.vsync_mode = again.vsync_mode == 0 ? 1 : 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_video_apply_live(&again) & 8u, 0u);
    testing::internal::GetCapturedStdout();
    g_cadence.vsync_mode = 1;
}

TEST_F(LiveVideo, SettingsWrittenBackOnlyWhenTheFileParsed) {
    kxtest::TempDir dir;
    const std::string broken = "[video\nrenderer = \"opengl\"\n";
    const auto bad = dir.write("bad/settings.toml", broken);
    host_video_set_settings_path(bad);
    PsxHostVideoSettings want = current();
    want.render_thread = 1;
    testing::internal::CaptureStdout();
    psx_video_apply_live(&want);
    testing::internal::GetCapturedStdout();
    std::ifstream in(bad);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), broken);

    const auto good = dir.write("good/settings.toml", "[video]\nrenderer = \"opengl\"\n");
    host_video_set_settings_path(good);
    testing::internal::CaptureStdout();
    psx_video_apply_live(&want);
    testing::internal::GetCapturedStdout();
    const KestrixV4::UserSettings us = KestrixV4::load_user_settings(good);
    ASSERT_FALSE(us.parse_failed);
    EXPECT_TRUE(us.render_thread);
    EXPECT_TRUE(us.has_vsync);
}

}  // namespace

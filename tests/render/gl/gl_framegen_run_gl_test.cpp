// Frame generation end to end on llvmpipe: two frames of a flat-shaded
// scene drawn through the ring with their vertex sources, the camera turned
// between them; the in-between frame the run shows at phase 0.5 is compared
// with the scene drawn directly at the halfway camera.
#include "render/gl/gl_draw_fixture.h"
#include "render/gl/gl_window_capture.h"

#include "gpu/gpu_router.h"
#include "render/gl/framegen/fg_math.h"
#include "render/gl/gl_title_config.h"
#include "render/gl/present/present_internal.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace kxgl;

namespace {

constexpr uint64_t kMs = 1000000;
constexpr double kH = 300, kCx = 160, kCy = 120;

struct Clock {
    uint64_t now = 5000 * kMs;
};
Clock s_clock;

struct P3 {
    double x, y, z;
};

// A wall of quads in front of the camera, larger than the view so that a
// small turn leaves no part of the display uncovered.
std::vector<P3> wall() {
    std::vector<P3> pts;
    for (int j = 0; j <= 6; ++j)
        for (int i = 0; i <= 8; ++i) pts.push_back(P3{-720.0 + 180.0 * i, -540.0 + 180.0 * j, 1000.0});
    return pts;
}

P3 turned(const P3& p, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    return P3{c * p.x + s * p.z, p.y, -s * p.x + c * p.z};
}

class FrameGenRunGl : public GlRouted {
protected:
    void SetUp() override {
        GlRouted::SetUp();
        if (!window_) return;
        s_shown = Shown{};
        s_clock = Clock{};
        set_swap_hook(on_swap);
    }
    void TearDown() override {
        if (window_) {
            rt_stop();
            set_swap_hook(nullptr);
            fg_set_hooks_for_test(nullptr);
            gl_renderer_set_frame_generation(0);
            fg_reset_for_test();
            unsetenv("PSX_FRAME_GEN_FORCE");
        }
        GlRouted::TearDown();
    }
    // Generation runs on the test's clock; the render thread is started by hand.
    static constexpr FgHooks kClockHooks{[]() -> uint64_t { return 0; }, [] { return 0; }, nullptr, nullptr,
                                         [] { return s_clock.now; }, nullptr, nullptr};
    static bool start_ring() {
        const RenderRingConfig cfg{uint64_t(1) << 22, 8, gl_rth_exec, [](void*, int) {}, nullptr, nullptr};
        rth_exec_reset();
        return rt_start_manual(cfg) == 1;
    }
    // Forced generation for a 60 Hz guest on a 240 Hz display, from a cleared
    // runtime: method 0 replays, 1 reprojects, -1 keeps the default.
    static bool start_forced(int method) {
        setenv("PSX_FRAME_GEN_FORCE", "1", 1);
        fg_reset_for_test();
        gl_renderer_set_frame_generation(0);
        gl_renderer_set_frame_generation(1);
        if (method >= 0) gl_renderer_set_frame_generation_method(unsigned(method));
        gl_renderer_frame_gen_configure(240.0, 60.0);
        fg_set_hooks_for_test(&kClockHooks);
        return start_ring();
    }
    static void put(int op, std::vector<int32_t> words) {
        uint8_t* p = rt_cmd_begin(op, 0, uint32_t(words.size() * 4));
        ASSERT_NE(p, nullptr);
        std::memcpy(p, words.data(), words.size() * 4);
        rt_cmd_commit();
    }
    static void present(int y) {
        PresentHead head{};
        head.value_count = 6;
        const int32_t v[6] = {0, y, 320, 240, 0, 0};
        std::memcpy(head.values, v, sizeof v);
        uint8_t* p = rt_cmd_begin(31, 0, sizeof head);
        ASSERT_NE(p, nullptr);
        std::memcpy(p, &head, sizeof head);
        rt_cmd_commit();
    }
    // A native-wide present of the buffer at y.
    static void present_wide(int y) {
        PresentHead head{};
        head.value_count = 4;
        const int32_t v[4] = {0, y, 240, 0};
        std::memcpy(head.values, v, sizeof v);
        uint8_t* p = rt_cmd_begin(32, 0, sizeof head);
        ASSERT_NE(p, nullptr);
        std::memcpy(p, &head, sizeof head);
        rt_cmd_commit();
    }
    static void drain() {
        rt_frame_end();
        while (rt_consume(64)) {
        }
    }
    // The wall seen after a turn of angle, drawn into the buffer at y; with
    // sources, each triangle follows its op 38 record.
    // With an overlay colour, a second fill covers the display before the wall.
    static void draw_scene(int y, double angle, bool sources, const std::vector<P3>& pts = wall(), int overlay = -1) {
        put(20, {0, y, 319, y + 239});
        put(7, {0, y, 320, 240, 0x0000});
        if (overlay >= 0) put(7, {0, y, 320, 240, overlay});
        auto screen = [&](int k, float* sx, float* sy, int32_t cam[3]) {
            const P3 q = turned(pts[size_t(k)], angle);
            *sx = float(kH * q.x / q.z + kCx);
            *sy = float(kH * q.y / q.z + kCy + y);
            cam[0] = int32_t(std::lround(q.x)), cam[1] = int32_t(std::lround(q.y)), cam[2] = int32_t(std::lround(q.z));
        };
        int colour = 0;
        for (int j = 0; j < 6; ++j)
            for (int i = 0; i < 8; ++i)
                for (int half = 0; half < 2; ++half) {
                    const int a = j * 9 + i, b = a + 1, c = a + 9, d = a + 10;
                    const int v[3] = {half ? b : a, half ? d : b, c};
                    float sx[3], sy[3];
                    int32_t cam[3][3];
                    for (int k = 0; k < 3; ++k) screen(v[k], &sx[k], &sy[k], cam[k]);
                    if (sources) {
                        std::vector<int32_t> rec(21, 0);
                        for (int k = 0; k < 3; ++k) {
                            rec[size_t(k)] = v[k] + 1;
                            std::memcpy(&rec[size_t(3 + 2 * k)], &sx[k], 4);
                            std::memcpy(&rec[size_t(4 + 2 * k)], &sy[k], 4);
                            for (int m = 0; m < 3; ++m) rec[size_t(9 + 3 * k + m)] = cam[k][m];
                            rec[size_t(18 + k)] = int32_t(kH);
                        }
                        put(38, rec);
                    }
                    ++colour;
                    const int32_t rgb = ((colour * 7) % 31 + 1) | (((colour * 13) % 31 + 1) << 5) |
                                        (((colour * 3) % 31 + 1) << 10);
                    std::vector<int32_t> w;
                    for (int k = 0; k < 3; ++k) {
                        w.push_back(int32_t(std::floor(sx[k] + 0.5f)));
                        w.push_back(int32_t(std::floor(sy[k] + 0.5f)));
                    }
                    w.push_back(rgb);
                    put(9, w);
                }
    }
};

// Pixels whose colour differs by more than a few levels in some channel,
// leaving out columns within margin of the left and right edges.
double mismatch(const Shown& a, const Shown& b, int margin = 0) {
    if (a.w != b.w || a.h != b.h || a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 1.0;
    size_t bad = 0, all = 0;
    for (int y = 0; y < a.h; ++y)
        for (int x = margin; x < a.w - margin; ++x) {
            bool same = true;
            for (int c = 0; c < 3; ++c) same = same && std::abs(int(a.at(x, y, c)) - int(b.at(x, y, c))) <= 8;
            bad += same ? 0 : 1;
            ++all;
        }
    return all ? double(bad) / double(all) : 1.0;
}

Shown every_fifth(const Shown& s) {
    Shown out;
    out.w = s.w / 5, out.h = s.h / 5;
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x)
            for (int c = 0; c < 3; ++c) out.rgb.push_back(s.at(x * 5 + 2, y * 5 + 2, c));
    return out;
}

TEST_F(FrameGenRunGl, TheHalfwayFrameMatchesTheSceneAtTheHalfwayCamera) {
    ASSERT_TRUE(up_routed());
    const double turn = 0.05;  // radians between the two real frames

    // The references: the wall drawn directly at half a turn and at one and a
    // half turns, and presented.
    auto direct = [&](double angle) {
        s_shown = Shown{};
        EXPECT_TRUE(start_ring());
        draw_scene(0, angle, false);
        present(0);
        drain();
        rt_stop();
        EXPECT_EQ(s_shown.swaps, 1);
        return s_shown;
    };
    const Shown reference = direct(turn / 2), reference2 = direct(1.5 * turn);

    struct Method {
        unsigned method;
        int margin;  // a warped picture has nothing beyond its edges: those columns show the newer frame
        const char* golden;
        const char* counter;  // what each generated frame adds to
    };
    const Method methods[] = {{0, 0, "fg_replay_halfway", nullptr},
                              {1, 32, "fg_reproject_halfway", "reprojected"}};
    for (const Method& k : methods) {
        SCOPED_TRACE(k.golden);
        ASSERT_TRUE(start_forced(int(k.method)));
        // Both buffers are made known, then each real frame is drawn and flipped to.
        present(0);
        present(240);
        draw_scene(0, 0.0, true);
        present(0);
        draw_scene(240, turn, true);
        s_shown = Shown{};
        present(240);
        drain();
        const FgRunView v = fg_run_view();
        ASSERT_EQ(v.active, 1) << "the flip to the second frame starts a run";
        EXPECT_EQ(v.n, 3);
        uint64_t gen = 0, real = 0;
        gl_renderer_frame_gen_counts(&gen, &real);
        ASSERT_EQ(gen, 1u) << "the first in-between frame is drawn at the flip";
        s_clock.now = v.due;
        const uint64_t next = fg_tick(nullptr, s_clock.now);
        EXPECT_EQ(next, v.due + v.step);
        gl_renderer_frame_gen_counts(&gen, &real);
        ASSERT_EQ(gen, 2u);
        // Triangle edges may land a native pixel apart (two window pixels).
        EXPECT_LT(mismatch(s_shown, reference, k.margin), 0.04) << "phase 0.5 against the halfway camera";
        const Shown halfway = s_shown;
        s_shown = every_fifth(halfway);  // a small golden
        check_golden(k.golden);
        s_shown = halfway;

        // The real frame ends the run when the last frames have had their turn.
        for (uint64_t t = next; t; t = fg_tick(nullptr, t)) s_clock.now = t;
        gl_renderer_frame_gen_counts(&gen, &real);
        EXPECT_EQ(gen, 3u);
        EXPECT_EQ(real, 1u);
        EXPECT_EQ(fg_run_view().active, 0);
        // The diagnostics name the fitted turn.
        char json[8192];
        ASSERT_GT(gl_renderer_frame_gen_json(json, sizeof json), 0);
        std::string diag = json;
        EXPECT_NE(diag.find("\"verdict_ok\":1,"), std::string::npos) << diag;
        const size_t at = diag.find("\"cam_angle_deg\":");
        ASSERT_NE(at, std::string::npos);
        EXPECT_NEAR(std::strtod(diag.c_str() + at + 16, nullptr), turn * 57.29578, 0.05) << diag;
        // What was shown last is the newer real frame, which the halfway camera does not match.
        EXPECT_GT(mismatch(s_shown, reference), 0.2);
        // A third frame: the second run has the older picture too. It keeps the
        // display's cadence, so its first frame is due a step after the flip
        // (phase 0.5), and its third would fall on the next real frame.
        draw_scene(0, 2 * turn, true);
        present(0);
        drain();
        const FgRunView v2 = fg_run_view();
        ASSERT_EQ(v2.active, 1);
        s_clock.now = v2.due;
        fg_tick(nullptr, s_clock.now);
        EXPECT_LT(mismatch(s_shown, reference2, k.margin), 0.04) << "the second run at phase 0.5";
        for (uint64_t t = v2.due + v2.step; t; t = fg_tick(nullptr, t)) s_clock.now = t;
        ASSERT_GT(gl_renderer_frame_gen_json(json, sizeof json), 0);
        diag = json;
        if (k.counter) {
            const size_t c = diag.find(std::string("\"") + k.counter + "\":");
            ASSERT_NE(c, std::string::npos);
            EXPECT_EQ(std::strtoul(diag.c_str() + c + std::strlen(k.counter) + 3, nullptr, 10), 5u) << diag;
            EXPECT_EQ(diag.find("\"rp_older\":0,"), std::string::npos) << "the older depth was used";
        }
        rt_stop();
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The same on the native-wide surface: the lists are wide, the generated
// frame is drawn into the generation wide surface and composed from it, with
// the 4:3 centre refreshed from VRAM in wide-fast mode.
TEST_F(FrameGenRunGl, WideFramesAreGeneratedOnTheWideSurface) {
    ASSERT_TRUE(up_routed());
    constexpr int kWideW = 416, kMargin = 48;  // a 320-pixel display with 48 more on each side
    const double turn = 0.05;
    auto wide_scene = [](int y, double angle, bool sources) {
        put(24, {0});  // the wide surface of display x 0
        draw_scene(y, angle, sources);
    };
    struct Case {
        unsigned method;
        int fast;
        int margin;  // window columns left out at each side
        double tolerance;  // a warped picture's edges land off the drawn ones by up to a native pixel
        const char* counter;
    };
    const Case cases[] = {{0, 0, 8, 0.04, nullptr},
                          {0, 1, 8, 0.04, nullptr},
                          {1, 0, 48, 0.07, "reprojected"},
                          {1, 1, 48, 0.07, "reprojected"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "method " << k.method << " fast " << k.fast);
        gl_renderer_set_wide_fast(k.fast);
        GL_BACKEND.wide_configure(kWideW, kMargin);
        auto direct = [&](double angle) {
            s_shown = Shown{};
            EXPECT_TRUE(start_ring());
            wide_scene(0, angle, false);
            present_wide(0);
            drain();
            rt_stop();
            EXPECT_EQ(s_shown.swaps, 1);
            return s_shown;
        };
        const Shown reference = direct(turn / 2);
        ASSERT_TRUE(start_forced(int(k.method)));
        present_wide(0);
        present_wide(240);
        wide_scene(0, 0.0, true);
        present_wide(0);
        wide_scene(240, turn, true);
        s_shown = Shown{};
        present_wide(240);
        drain();
        const FgRunView v = fg_run_view();
        ASSERT_EQ(v.active, 1) << rth_fg_stats().reason;
        uint64_t gen = 0, real = 0;
        gl_renderer_frame_gen_counts(&gen, &real);
        ASSERT_EQ(gen, 1u) << "the first in-between frame is drawn at the flip";
        s_clock.now = v.due;
        const uint64_t next = fg_tick(nullptr, s_clock.now);
        gl_renderer_frame_gen_counts(&gen, &real);
        ASSERT_EQ(gen, 2u);
        EXPECT_LT(mismatch(s_shown, reference, k.margin), k.tolerance) << "the wide frame at phase 0.5";
        for (uint64_t t = next; t; t = fg_tick(nullptr, t)) s_clock.now = t;
        gl_renderer_frame_gen_counts(&gen, &real);
        EXPECT_EQ(real, 1u);
        char json[8192];
        ASSERT_GT(gl_renderer_frame_gen_json(json, sizeof json), 0);
        if (k.counter) {
            const std::string diag = json;
            const size_t c = diag.find(std::string("\"") + k.counter + "\":");
            ASSERT_NE(c, std::string::npos);
            EXPECT_GE(std::strtoul(diag.c_str() + c + std::strlen(k.counter) + 3, nullptr, 10), 1u) << diag;
        }
        rt_stop();
        gl_renderer_set_frame_generation(0);
        unsetenv("PSX_FRAME_GEN_FORCE");
    }
    gl_renderer_set_wide_fast(1);
    GL_BACKEND.wide_configure(0, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A wall whose edges lie on the display's edges in the older frame, which
// the replay moves forward; the turn carries it left, so half-way it leaves
// a band along the right edge uncovered, where the replayed overlay fill
// would show. The edge fill copies that band from the newer frame instead,
// here a red panel the newer frame drew there.
TEST_F(FrameGenRunGl, TheBandAViewEdgeLeavesUncoveredComesFromTheNewerFrame) {
    ASSERT_TRUE(up_routed());
    const double turn = -0.05;
    std::vector<P3> pts;
    for (int j = 0; j <= 6; ++j)
        for (int i = 0; i <= 8; ++i)
            pts.push_back(P3{(40.0 * i - kCx) * 1000.0 / kH, (40.0 * j - kCy) * 1000.0 / kH, 1000.0});
    ASSERT_TRUE(start_forced(-1));
    constexpr int kMagenta = 0x7C1F, kRed = 0x001F;
    present(0);
    present(240);
    draw_scene(0, 0.0, true, pts, kMagenta);
    present(0);
    draw_scene(240, turn, true, pts, kMagenta);
    put(13, {300, 240, 20, 240, kRed});
    present(240);
    drain();
    const FgRunView v = fg_run_view();
    ASSERT_EQ(v.active, 1);
    s_clock.now = v.due;
    const uint64_t next = fg_tick(nullptr, s_clock.now);  // phase 0.5
    ASSERT_EQ(s_shown.w, 640);
    // The 320 x 240 display fills the 640 x 480 window: display x 316 is window column 633.
    for (int y : {41, 121, 201}) EXPECT_EQ(s_shown.pixel(633, 2 * y + 1), 0xFF0000u) << "row " << y;
    EXPECT_NE(s_shown.pixel(600, 241), 0xFF0000u) << "left of the band the replayed wall shows";
    for (uint64_t t = next; t; t = fg_tick(nullptr, t)) s_clock.now = t;
    rt_stop();
    gl_renderer_set_frame_generation(0);
    unsetenv("PSX_FRAME_GEN_FORCE");
}

// A reprojection that fails (here its cached pictures are gone) falls back
// to the newer real frame as the backdrop the replay draws over: around a
// small patch of wall the generated frame shows the newer frame's background
// fill, which the replay leaves out, and not what the generation surface
// held before.
TEST_F(FrameGenRunGl, AFailedReprojectionShowsTheNewerFrameUnderTheReplay) {
    ASSERT_TRUE(up_routed());
    std::vector<P3> patch;
    for (const P3& p : wall()) patch.push_back(P3{p.x * 0.3, p.y * 0.3, p.z});
    ASSERT_TRUE(start_forced(1));
    present(0);
    present(240);
    draw_scene(0, 0.0, true, patch);
    present(0);
    draw_scene(240, 0.05, true, patch);
    present(240);
    drain();
    const FgRunView v = fg_run_view();
    ASSERT_EQ(v.active, 1);
    auto count = [](const char* key) {
        char json[8192];
        EXPECT_GT(gl_renderer_frame_gen_json(json, sizeof json), 0);
        const std::string diag = json;
        const size_t at = diag.find(std::string("\"") + key + "\":");
        EXPECT_NE(at, std::string::npos) << key;
        return at == std::string::npos ? -1L : std::strtol(diag.c_str() + at + std::strlen(key) + 3, nullptr, 10);
    };
    ASSERT_EQ(count("reprojected"), 1) << "the frame at the flip was reprojected";
    rp_free();
    GLuint gen = 0;
    ASSERT_GT(fg_surface_for_test(&gen), 0);
    glBindFramebuffer(GL_FRAMEBUFFER, gen);
    glcap_disable(GL_SCISSOR_TEST);
    glClearColor(1, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_shown = Shown{};
    s_clock.now = v.due;
    const uint64_t next = fg_tick(nullptr, s_clock.now);
    ASSERT_EQ(s_shown.swaps, 1);
    EXPECT_EQ(count("reproject_fallback"), 1);
    EXPECT_EQ(count("reprojected"), 1);
    // The 320 x 240 display fills the 640 x 480 window.
    for (int xy : {8, 40}) EXPECT_EQ(s_shown.pixel(2 * xy + 1, 2 * xy + 1), 0x000000u) << "background at " << xy;
    const uint32_t centre = s_shown.pixel(2 * 160 + 1, 2 * 120 + 1);
    EXPECT_NE(centre, 0x000000u) << "the wall";
    EXPECT_NE(centre, 0xFF00FFu) << "the wall";
    for (uint64_t t = next; t; t = fg_tick(nullptr, t)) s_clock.now = t;
    rt_stop();
    gl_renderer_set_frame_generation(0);
    unsetenv("PSX_FRAME_GEN_FORCE");
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// How many frames a flip plans follows the display refresh the host
// configured, not a fixed NTSC rate; the render thread's swap time counts
// as real work.
TEST_F(FrameGenRunGl, PlansFollowTheConfiguredRefresh) {
    ASSERT_TRUE(up_routed());
    struct Case {
        double refresh;
        double swap_ms;  // the render thread's swaps take this long
        bool planned;    // how many depends on the measured cost of the real frames
    };
    // A 60 Hz guest leaves 14.2 ms of each frame to real work; with no cost
    // estimate yet one probe frame is planned while a third of it is left.
    const Case cases[] = {{240.0, 0.0, true}, {60.0, 0.0, false}, {240.0, 12.0, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.refresh << " Hz, swaps of " << k.swap_ms << " ms");
        fg_reset_for_test();
        swap_state_reset();
        if (k.swap_ms > 0) swap_time_note(uint64_t(k.swap_ms * 1e6));
        fg_set_hooks_for_test(&kClockHooks);
        gl_renderer_set_frame_generation(1);
        gl_renderer_frame_gen_configure(k.refresh, 60.0);
        ASSERT_TRUE(start_ring());
        present(0);
        present(240);
        draw_scene(0, 0.0, true);
        present(0);
        draw_scene(240, 0.05, true);
        present(240);
        drain();
        const FgRunView v = fg_run_view();
        EXPECT_EQ(v.active == 1, k.planned);
        if (!k.planned) { EXPECT_STREQ(rth_fg_stats().reason, "planner"); }
        for (uint64_t t = v.active ? v.due : 0; t; t = fg_tick(nullptr, t)) s_clock.now = t;
        rt_stop();
        gl_renderer_set_frame_generation(0);
    }
    swap_state_reset();
}

// An object at depth 500 given by its newer display positions, drawn into the
// buffer at y with its sources; older: moved 40 units up in camera space.
void draw_object(int y, uint32_t first_id, const float (&nx)[3], const float (&ny)[3], bool older, int colour) {
    constexpr double z = 500;
    std::vector<int32_t> rec(21, 0);
    std::vector<int32_t> tri;
    for (int k = 0; k < 3; ++k) {
        const double cx = (nx[k] - kCx) * z / kH, cy = (ny[k] - kCy) * z / kH - (older ? 40 : 0);
        const float sx = float(kH * cx / z + kCx), sy = float(kH * cy / z + kCy + y);
        rec[size_t(k)] = int32_t(first_id) + k;
        std::memcpy(&rec[size_t(3 + 2 * k)], &sx, 4);
        std::memcpy(&rec[size_t(4 + 2 * k)], &sy, 4);
        rec[size_t(9 + 3 * k)] = int32_t(std::lround(cx));
        rec[size_t(10 + 3 * k)] = int32_t(std::lround(cy));
        rec[size_t(11 + 3 * k)] = int32_t(z);
        rec[size_t(18 + k)] = int32_t(kH);
        tri.push_back(int32_t(std::floor(sx + 0.5f)));
        tri.push_back(int32_t(std::floor(sy + 0.5f)));
    }
    tri.push_back(colour);
    uint8_t* p = rt_cmd_begin(38, 0, 84);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, rec.data(), 84);
    rt_cmd_commit();
    p = rt_cmd_begin(9, 0, 28);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, tri.data(), 28);
    rt_cmd_commit();
}

// The reprojection's depth-and-class image in its debug colours (red: world
// geometry, z class 1; green: small moving objects, 2; black: not warped,
// 0): the wall is world, a rectangle is never warped, and an object moving
// apart from the camera is left out of the warp.
TEST_F(FrameGenRunGl, DepthClassesOfTheNewerFrame) {
    ASSERT_TRUE(up_routed());
    setenv("PSX_RP_DEBUG", "2", 1);
    ASSERT_TRUE(start_forced(1));
    const float small_x[3] = {240, 300, 300}, small_y[3] = {170, 170, 220};
    present(0);
    present(240);
    draw_scene(0, 0.0, true);
    draw_object(0, 1000, small_x, small_y, true, 0x7C00);
    present(0);
    draw_scene(240, 0.05, true);
    draw_object(240, 1000, small_x, small_y, false, 0x7C00);
    put(13, {8, 248, 32, 32, 0x7FFF});  // a rectangle at display (8, 8)
    s_shown = Shown{};
    present(240);
    drain();
    ASSERT_EQ(fg_run_view().active, 1);
    ASSERT_GE(s_shown.swaps, 1);
    // The 320 x 240 display fills the 640 x 480 window.
    auto cls = [](int x, int y) { return s_shown.pixel(2 * x + 1, 2 * y + 1); };
    EXPECT_EQ(cls(200, 60), 0xFF0000u) << "the wall";
    EXPECT_EQ(cls(20, 20), 0x000000u) << "the rectangle";
    EXPECT_EQ(cls(296, 214), 0x00FF00u) << "the small object where it is no longer";
    for (uint64_t t = fg_run_view().due; t; t = fg_tick(nullptr, t)) s_clock.now = t;
    rt_stop();
    gl_renderer_set_frame_generation(0);  // the next build reads the debug setting again
    unsetenv("PSX_RP_DEBUG");
}

}  // namespace

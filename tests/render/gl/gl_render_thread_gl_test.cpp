// The OpenGL renderer on its render thread: GP0 scripts through the router
// draw the same VRAM with the thread as without it, the start refuses when
// the thread may not run, borrows last until an eligible frame boundary,
// and the executor drops stale presents.
#include "render/gl/gl_draw_fixture.h"
#include "render/gl/thread_watchdog.h"

#include "core/gpu_services.h"
#include "gpu/gpu_router.h"
#include "render/gl/gl_present_queue.h"
#include "render/gl/present/present_internal.h"

#include <cstring>
#include <string>
#include <vector>

using namespace kxgl;

namespace {

class RenderThreadGl : public GlRouted {
protected:
    void TearDown() override {
        if (window_) {
            gl_renderer_render_thread_stop();
            unsetenv("PSX_DYNRES_GPU_TIMER");
        }
        GlRouted::TearDown();
    }
    static RenderThreadStats stats() {
        RenderThreadStats s{};
        rt_get_stats(&s);
        return s;
    }
    static std::string json() {
        std::vector<char> buf(8192);
        gl_renderer_render_thread_json(buf.data(), int(buf.size()));
        return buf.data();
    }
};

// Fills, flat and shaded triangles, an upload, a textured sprite reading it,
// a copy and a line, with two frames.
std::vector<uint32_t> script() {
    return {0x02204060u, 0u,         240u << 16 | 320u,  // fill
            0x20FF0000u, 10u << 16 | 10u,  20u << 16 | 200u, 150u << 16 | 40u,
            0x30FF0000u, 30u << 16 | 30u,  0x0000FF00u,      60u << 16 | 220u, 0x000000FFu, 200u << 16 | 90u,
            0xA0000000u, 0u << 16 | 768u,  2u << 16 | 4u,    0x80017C1Fu,      0x03E0801Fu, 0x801F7C00u,
            0x83E0001Fu, 0xE100010Cu,      0x64808080u,      200u << 16 | 200u, 0u,         2u << 16 | 4u,
            0x80000000u, 10u << 16 | 10u,  100u << 16 | 400u, 50u << 16 | 60u,
            0x40FFFFFFu, 5u << 16 | 300u,  230u << 16 | 310u};
}

TEST_F(RenderThreadGl, ScriptsDrawTheSameVramWithTheThreadAsWithout) {
    Watchdog dog("script on the render thread", std::chrono::seconds(60));
    ASSERT_TRUE(up_routed());
    run(script());
    const std::vector<uint16_t> want = peek_all();

    ASSERT_TRUE(up_routed());
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    EXPECT_EQ(gl_backend_get(), &GL_RT_BACKEND);
    const std::vector<uint32_t> s = script();
    run(std::vector<uint32_t>(s.begin(), s.begin() + 13));
    gl_renderer_render_thread_frame_boundary();
    run(std::vector<uint32_t>(s.begin() + 13, s.end()));
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_stop();
    EXPECT_EQ(gl_backend_get(), &GL_BACKEND);
    EXPECT_EQ(gl_renderer_render_thread_active(), 0);
    EXPECT_EQ(vram_diff(want, peek_all()), "");
    const std::string j = json();
    const RenderThreadStats st = stats();
    EXPECT_EQ(st.frames_produced, 2u);
    EXPECT_EQ(st.frames_consumed, 2u);
    EXPECT_GT(st.records, 10u) << "the script went through the ring";
    EXPECT_EQ(st.acquires, 0u) << "a script without getters borrows nothing";
    EXPECT_NE(j.find("\"frames_produced\":2,\"frames_consumed\":2,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"acquires\":0,"), std::string::npos) << j;
    EXPECT_EQ(j.rfind("\"active\":0,\"held\":0,\"max_frames\":2,\"records\":", 0), 0u) << j;
    EXPECT_NE(j.find("\"recent_acquires\":[],\"present_thread\":{\"active\":0,\"slots\":"), std::string::npos) << j;
}

TEST_F(RenderThreadGl, StartRefusesWhenTheThreadMayNotRun) {
    struct Case {
        const char* name;
        void (*set)();
        void (*undo)();
    };
    const Case cases[] = {
        {"netplay", [] { netplay_test_set_active(1); }, [] { netplay_test_set_active(0); }},
        {"24-bit display", [] { gpu_write_gp1(0x08000010u); }, [] { gpu_write_gp1(0x08000000u); }},
        {"software selected", [] { gr_install_table_for_test(&GL_BACKEND, 0); },
         [] { gr_install_table_for_test(&GL_BACKEND, 1); }},
        {"Vulkan selected", [] { gr_install_table_for_test(&GL_BACKEND, 2); },
         [] { gr_install_table_for_test(&GL_BACKEND, 1); }},
        {"dual CPU authority", [] { gl_renderer_set_cpu_auth_dual(1); }, [] { gl_renderer_set_cpu_auth_dual(0); }},
    };
    ASSERT_TRUE(up_routed());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        k.set();
        EXPECT_EQ(gl_renderer_render_thread_start(2), 0);
        EXPECT_EQ(gl_backend_get(), &GL_BACKEND);
        EXPECT_EQ(gl_renderer_render_thread_active(), 0);
        k.undo();
    }
    EXPECT_EQ(gl_renderer_render_thread_start(2), 1) << "eligible again";
}

TEST_F(RenderThreadGl, FramesAheadAreClamped) {
    Watchdog dog("frames ahead");
    ASSERT_TRUE(up_routed());
    const int cases[][2] = {{0, 1}, {1, 1}, {3, 3}, {20, 8}};
    for (const auto& k : cases) {
        ASSERT_EQ(gl_renderer_render_thread_start(k[0]), 1);
        EXPECT_EQ(stats().max_frames, uint32_t(k[1])) << k[0];
        EXPECT_EQ(gl_renderer_render_thread_start(k[0] + 1), 1) << "already running";
        gl_renderer_render_thread_stop();
    }
}

TEST_F(RenderThreadGl, ABorrowLastsUntilAnEligibleFrameBoundary) {
    Watchdog dog("borrow", std::chrono::seconds(60));
    ASSERT_TRUE(up_routed());
    run({0x020000F8u, 0u, 16u << 16 | 16u});
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    run({0x02F80000u, 0u, 16u << 16 | 16u});
    EXPECT_EQ(gr_current_table()->vram_read(3, 3), 0x7C00) << "the getter sees what was recorded before it";
    EXPECT_EQ(gr_current_table()->vram_read(4, 4), 0x7C00);
    EXPECT_EQ(stats().acquires, 1u) << "the second getter finds the context held";
    EXPECT_EQ(rt_held(), 1);
    gpu_write_gp1(0x08000010u);  // 24-bit display: the boundary keeps the borrow
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 1);
    EXPECT_EQ(stats().acquires, 1u);
    gpu_write_gp1(0x08000000u);
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 0);
    EXPECT_EQ(stats().releases, 1u);
    run({0x020000F8u, 32u, 16u << 16 | 16u});  // recorded again after the release
    gl_renderer_render_thread_frame_boundary();
    RenderAcquireEvent ev[2]{};
    ASSERT_EQ(rt_acquire_events(ev, 2), 1);
    EXPECT_STREQ(ev[0].reason, "vram_read");
    const std::string j = json();
    EXPECT_NE(j.find("\"recent_acquires\":[{\"frame\":0,\"wait_us\":"), std::string::npos) << j;
    EXPECT_NE(j.find("\"reason\":\"vram_read\"}]"), std::string::npos) << j;
    gl_renderer_render_thread_stop();
    const std::vector<uint16_t> v = peek_all();
    EXPECT_EQ(v[3 * 1024 + 3], 0x7C00);
    EXPECT_EQ(v[3 * 1024 + 35], 0x001F);
}

TEST_F(RenderThreadGl, AnIneligibleFrameBorrowsAndStopWhileHeldKeepsTheContext) {
    Watchdog dog("ineligible", std::chrono::seconds(60));
    ASSERT_TRUE(up_routed());
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    netplay_test_set_active(1);
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 1);
    RenderAcquireEvent ev{};
    ASSERT_EQ(rt_acquire_events(&ev, 1), 1);
    EXPECT_STREQ(ev.reason, "ineligible");
    run({0x020000F8u, 0u, 16u << 16 | 16u});  // runs directly while held
    EXPECT_EQ(stats().records, 0u);
    gl_renderer_render_thread_stop();
    netplay_test_set_active(0);
    EXPECT_EQ(gl_backend_get(), &GL_BACKEND);
    EXPECT_EQ(peek_all()[5 * 1024 + 5], 0x001F) << "the caller kept the context";
}

TEST_F(RenderThreadGl, HdTextureModeCopiesTheShadowAcrossABorrow) {
    Watchdog dog("hd borrow", std::chrono::seconds(60));
    ASSERT_TRUE(up_routed());
    gl_renderer_set_hd_texture_mode(1);
    uint16_t* main = c.cpu_vram;
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    EXPECT_NE(c.cpu_vram, main) << "the render thread draws into the shadow";
    main[100] = 0x1234;  // a CPU write of the front end goes to the main VRAM
    gl_renderer_render_thread_sync("test");
    EXPECT_EQ(c.cpu_vram, main);
    EXPECT_EQ(main[100], 0) << "the borrow copied the shadow over the main VRAM";
    main[100] = 0x4321;
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 0);
    EXPECT_NE(c.cpu_vram, main);
    EXPECT_EQ(c.cpu_vram[100], 0x4321) << "the boundary copied the main VRAM into the shadow";
    gl_renderer_render_thread_stop();
    EXPECT_EQ(c.cpu_vram, main);
}

TEST_F(RenderThreadGl, JsonStopsAtTheFirstPieceThatDoesNotFit) {
    ASSERT_TRUE(up_routed());
    const std::string full = json();
    ASSERT_GT(full.size(), 40u);
    char small[40];
    std::memset(small, 'x', sizeof small);
    EXPECT_GE(gl_renderer_render_thread_json(small, int(sizeof small)), int(sizeof small));
    EXPECT_EQ(std::string(small), full.substr(0, sizeof small - 1));
}

// The executor on the test thread: a ring consumed by hand with the
// executor as its callback.
class ExecGl : public RenderThreadGl {
protected:
    void TearDown() override {
        rt_stop();
        RenderThreadGl::TearDown();
    }
    static bool start() {
        rth_exec_reset();
        const RenderRingConfig cfg{uint64_t(1) << 20, 8, gl_rth_exec, [](void*, int) {}, nullptr, nullptr};
        return rt_start_manual(cfg) == 1;
    }
    static void put(int op, int mode, std::vector<int32_t> words) {
        uint8_t* p = rt_cmd_begin(op, mode, uint32_t(words.size() * 4));
        ASSERT_NE(p, nullptr);
        std::memcpy(p, words.data(), words.size() * 4);
        rt_cmd_commit();
    }
};

TEST_F(ExecGl, UnknownAndEmptyOpsRunNothing) {
    ASSERT_TRUE(up_routed());
    const std::vector<uint16_t> before = peek_all();
    ASSERT_TRUE(start());
    for (int op : {35, 45, 60, 200}) put(op, 0, {0, 0, 64, 64, 0x7FFF, 0, 0, 0});
    put(7, 13, {0, 0, 8, 8, 0x03E0});  // a fill with a classified mode word runs
    rt_frame_end();  // publishes
    while (rt_consume(64)) {
    }
    int tagged = -1, phase = -1;
    EXPECT_EQ(rth_exec_classified(&tagged, &phase), 0) << "the classification lasts one record";
    std::vector<uint16_t> want = before;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) want[size_t(y) * 1024 + x] = 0x03E0;
    EXPECT_EQ(vram_diff(want, peek_all()), "");
}

TEST_F(ExecGl, OfTwoPresentsWhileBehindTheFirstIsDropped) {
    ASSERT_TRUE(up_routed());
    ASSERT_TRUE(start());
    const uint64_t stale = rth_presents_stale();
    PresentHead head{};
    head.value_count = 6;
    const int32_t v[6] = {0, 0, 320, 240, 0, 0};
    std::memcpy(head.values, v, sizeof v);
    for (int i = 0; i < 2; ++i) {
        uint8_t* p = rt_cmd_begin(31, 0, sizeof head);
        ASSERT_NE(p, nullptr);
        std::memcpy(p, &head, sizeof head);
        rt_cmd_commit();
    }
    for (int i = 0; i < 3; ++i) rt_frame_end();  // two frames behind while the presents run
    EXPECT_EQ(rt_consume(1), 1);
    EXPECT_EQ(rth_presents_stale(), stale + 1);
    EXPECT_EQ(rt_consume(1), 1);
    EXPECT_EQ(rth_presents_stale(), stale + 1) << "two presents in a row are never both dropped";
    while (rt_consume(64)) {
    }
}

TEST_F(ExecGl, GpuTimerFollowsTheEnvironment) {
    struct Case {
        const char* value;  // null: unset
        int timer;
    };
    const Case cases[] = {{"0", 0}, {"1", 1}, {nullptr, 1}};
    ASSERT_TRUE(up_routed());
    if (!glGenQueries || !glGetQueryObjectui64v) GTEST_SKIP() << "no timer queries";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.value ? k.value : "unset");
        if (k.value)
            setenv("PSX_DYNRES_GPU_TIMER", k.value, 1);
        else
            unsetenv("PSX_DYNRES_GPU_TIMER");
        ASSERT_TRUE(start());
        rth_measure_set(1);
        put(7, 0, {0, 0, 4, 4, 0});
        put(37, 0, {0});
        rt_frame_end();
        while (rt_consume(64)) {
        }
        rth_measure_set(0);
        EXPECT_EQ(rth_measure_stats().timer, k.timer);
        EXPECT_EQ(rth_measure_stats().started, uint64_t(k.timer)) << "a GPU query only with the timer on";
        rt_stop();
    }
}

// Generated frames pause the real frame's measurement; each resume opens
// another GPU timing segment. Four segments add up to the frame's GPU time;
// a frame cut into more is counted by its CPU time alone.
TEST_F(ExecGl, ARealFrameOfMoreThanFourGpuSegmentsIsNotGpuTimed) {
    ASSERT_TRUE(up_routed());
    if (!glGenQueries || !glGetQueryObjectui64v) GTEST_SKIP() << "no timer queries";
    unsetenv("PSX_DYNRES_GPU_TIMER");
    struct Case {
        int pauses;
        bool gpu_timed;
    };
    const Case cases[] = {{0, true}, {3, true}, {4, false}, {6, false}};
    auto exec = [](int op, std::vector<int32_t> words) {
        RingRecordHeader h{};
        h.op = int16_t(op);
        h.payload = uint32_t(words.size() * 4);
        gl_rth_exec(nullptr, &h, reinterpret_cast<const uint8_t*>(words.data()));
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pauses);
        rth_exec_reset();
        rth_measure_set(1);
        const RthMeasureStats before = rth_measure_stats();
        // Three frames: the later ones collect the earlier ones' queries.
        for (int frame = 0; frame < 3; ++frame) {
            exec(7, {0, 0, 256, 256, 0x03E0 + frame});
            for (int i = 0; i < k.pauses; ++i) {
                rth_measure_pause();
                EXPECT_EQ(rth_measure_query_open(), 0);
                rth_measure_resume();
                exec(7, {0, 0, 256, 256, 0x001F + i});
            }
            exec(37, {0});
            glFinish();
        }
        rth_measure_set(0);
        const RthMeasureStats after = rth_measure_stats();
        EXPECT_GE(after.samples - before.samples, 2u) << "every frame counts its CPU time";
        EXPECT_EQ(after.gpu_ns > before.gpu_ns, k.gpu_timed);
        EXPECT_EQ(after.frame_ns > before.frame_ns, k.gpu_timed);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    rth_exec_reset();
}

}  // namespace

namespace {

TEST_F(RenderThreadGl, GivingTheContextUpMidFrameVoidsItsMeasurement) {
    Watchdog dog("measurement", std::chrono::seconds(60));
    ASSERT_TRUE(up_routed());
    setenv("PSX_DYNRES_GPU_TIMER", "0", 1);  // CPU samples count at once
    gl_renderer_render_thread_measure(1);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    const uint64_t discarded = rth_measure_stats().discarded;
    run({0x020000F8u, 0u, 16u << 16 | 16u});
    gl_renderer_render_thread_frame_boundary();
    run({0x020000F8u, 0u, 16u << 16 | 16u});
    gl_renderer_render_thread_sync("mid_frame");
    gl_renderer_render_thread_frame_boundary();  // released, frame closed
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_stop();
    gl_renderer_render_thread_measure(0);
    const RthMeasureStats m = rth_measure_stats();
    EXPECT_EQ(m.discarded, discarded + 1);
    EXPECT_GE(m.samples, 1u) << "the whole frame before it was measured";
    uint64_t costs[6] = {};
    gl_renderer_render_thread_costs(costs);
    const uint64_t want[6] = {m.cpu_ns, m.gpu_ns, m.frame_ns, m.samples, m.discarded, m.completed};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(costs[i], want[i]) << i;
    EXPECT_GT(costs[0], 0u) << "a measured frame took CPU time";
    gl_renderer_render_thread_costs(nullptr);
}

// Generation plans with the real frames' measured cost, so with it on each
// frame's end closes a measurement even when nobody asked for measuring. Its
// diagnostics show the real frames' averages and the render thread's swaps,
// which a swap on another thread does not add to.
TEST_F(RenderThreadGl, FrameGenerationAloneMeasuresTheRealFrames) {
    Watchdog dog("generation measurement", std::chrono::seconds(60));
    ASSERT_TRUE(up_routed());
    const bool queries = glGenQueries && glGetQueryObjectui64v;
    for (const char* timer : {"0", "1"}) {
        SCOPED_TRACE(timer);
        if (timer[0] == '1' && !queries) continue;
        setenv("PSX_DYNRES_GPU_TIMER", timer, 1);
        swap_state_reset();
        gl_renderer_set_frame_generation(1);
        ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
        const uint64_t before = rth_measure_stats().samples;
        for (int i = 0; i < 6; ++i) {
            run({0x020000F8u, 0u, 16u << 16 | 16u});
            gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
            gl_renderer_render_thread_frame_boundary();
        }
        gl_renderer_render_thread_sync("frame_generation_diag");  // all run, the thread waits
        EXPECT_GE(rth_measure_stats().samples, before + 2);
        char buf[8192];
        ASSERT_GT(gl_renderer_frame_gen_json(buf, sizeof buf), 0);
        const std::string diag = buf;
        auto field = [&](const char* key) {
            const size_t at = diag.find(std::string("\"") + key + "\":");
            EXPECT_NE(at, std::string::npos) << key;
            return at == std::string::npos ? -1.0 : std::strtod(diag.c_str() + at + std::strlen(key) + 3, nullptr);
        };
        EXPECT_GT(field("real_ms"), 0.0) << diag;
        EXPECT_EQ(field("real_cpu_ms"), field("real_ms"));
        EXPECT_EQ(field("real_gpu_ms") > 0.0, timer[0] == '1') << diag;
        EXPECT_GT(field("swap_ms"), 0.0) << "the presents swapped on the render thread";
        gl_renderer_render_thread_stop();
        const uint64_t swapped = swap_time_total_ns();
        EXPECT_GT(swapped, 0u);
        gl_swap_now();
        EXPECT_EQ(swap_time_total_ns(), swapped) << "a swap on another thread";
        gl_renderer_set_frame_generation(0);
        fg_reset_for_test();
    }
    swap_state_reset();
}

class PresentThreadGl : public RenderThreadGl {
protected:
    void TearDown() override {
        if (window_) {
            gl_renderer_render_thread_stop();
            gl_renderer_set_present_thread(0, 3);
        }
        RenderThreadGl::TearDown();
    }
    // Starts the render thread with the present thread asked for; stdout.
    std::string start(int slots) {
        gl_renderer_set_present_thread(1, slots);
        testing::internal::CaptureStdout();
        const int ok = gl_renderer_render_thread_start(2);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, 1);
        return out;
    }
};

TEST_F(PresentThreadGl, SlotCountsFromTheRequest) {
    Watchdog dog("present thread slots", std::chrono::seconds(60));
    ASSERT_TRUE(up_routed());
    const int cases[][2] = {{1, 2}, {3, 3}, {9, 4}};
    for (const auto& k : cases) {
        const std::string out = start(k[0]);
        if (out.find("shared context failed") != std::string::npos) GTEST_SKIP() << out;
        EXPECT_EQ(out, "kestrix: present thread on (" + std::to_string(k[1]) + " slots)\n");
        EXPECT_EQ(gl_renderer_present_thread_active(), 1);
        EXPECT_NE(json().find("\"present_thread\":{\"active\":1,\"slots\":" + std::to_string(k[1]) + ","),
                  std::string::npos);
        gl_renderer_render_thread_stop();
        EXPECT_EQ(gl_renderer_present_thread_active(), 0);
        EXPECT_EQ(pt_current(), -1);
    }
}

TEST_F(PresentThreadGl, FramesReachTheWindowThroughTheSlotsAndBindsOfZeroLandOnTheCurrentOne) {
    Watchdog dog("present thread frames", std::chrono::seconds(60));
    ASSERT_TRUE(up_routed());
    const std::string out = start(3);
    if (out.find("shared context failed") != std::string::npos) GTEST_SKIP() << out;
    for (int f = 0; f < 4; ++f) {
        run({0x020000F8u, 0u, 240u << 16 | 320u});
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        gl_renderer_render_thread_frame_boundary();
    }
    gl_renderer_render_thread_sync("bind_check");
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    const GLuint slot_fbo = pt_target_fbo();
    EXPECT_NE(slot_fbo, 0u);
    EXPECT_EQ(GLuint(bound), slot_fbo) << "framebuffer 0 is the current slot";
    // A resized window makes the current slot again.
    int W = 0, H = 0;
    SDL_GetWindowSizeInPixels(window_, &W, &H);
    const int slot = pt_current();
    const uint64_t gen = pt_slot_generation(slot);
    SDL_SetWindowSize(window_, W + 16, H + 8);
    SDL_SyncWindow(window_);
    int W2 = 0, H2 = 0;
    SDL_GetWindowSizeInPixels(window_, &W2, &H2);
    if (W2 != W || H2 != H) {
        pt_target_fbo();
        EXPECT_EQ(pt_slot_generation(slot), gen + 1);
    }
    // Back to the size the later tests of the program draw for.
    SDL_SetWindowSize(window_, W, H);
    SDL_SyncWindow(window_);
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_stop();
    PresentThreadStats st{};
    pt_get_stats(&st);
    EXPECT_GE(st.submits, 1u);
    EXPECT_EQ(st.presents, st.submits) << "the stop shows every queued slot";
    EXPECT_EQ(st.submits + rth_presents_stale(), 4u) << "every present not dropped as stale was submitted";
}

}  // namespace

namespace {

TEST_F(RenderThreadGl, AnImmediateReturnEndsABorrowBeforeTheBoundary) {
    Watchdog dog("return", std::chrono::seconds(60));
    ASSERT_TRUE(up_routed());
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    uint16_t* shadow = c.cpu_vram;
    EXPECT_EQ(gl_renderer_render_thread_held(), 0);
    gl_renderer_render_thread_sync("window_size");
    EXPECT_EQ(gl_renderer_render_thread_held(), 1);
    EXPECT_NE(c.cpu_vram, shadow);
    gl_renderer_render_thread_return();
    EXPECT_EQ(gl_renderer_render_thread_held(), 0);
    EXPECT_EQ(c.cpu_vram, shadow);
    run({0x020000F8u, 0u, 16u << 16 | 16u});
    EXPECT_GT(stats().records, 0u) << "recording again at once";
}

}  // namespace

namespace {

// Two displayed rectangles drawn in turn (double buffering) with frame
// generation on: each rectangle's drawing is its own list, and the present
// of a new origin is planned or refused with its reason.
TEST_F(ExecGl, FrameCaptureKeepsOneListPerDisplayRectangle) {
    struct Case {
        const char* name;
        int second_width;
        const char* reason;  // null: planned or refused by the planner
    };
    const Case cases[] = {
        {"same size", 320, nullptr},
        {"size changed", 256, "display size changed 320x240@0,0 -> 256x240@320,0"},
    };
    ASSERT_TRUE(up_routed());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(start());
        fg_reset_for_test();
        rth_fg_set(1);
        auto present = [&](int x, int w) {
            PresentHead head{};
            head.value_count = 6;
            const int32_t v[6] = {x, 0, w, 240, 0, 0};
            std::memcpy(head.values, v, sizeof v);
            uint8_t* p = rt_cmd_begin(31, 0, sizeof head);
            ASSERT_NE(p, nullptr);
            std::memcpy(p, &head, sizeof head);
            rt_cmd_commit();
        };
        auto fill = [&](int x) { put(7, 0, {x, 10, 8, 8, 0x001F}); };
        present(0, 320);
        present(320, k.second_width);
        fill(10);
        fill(20);  // same rectangle: same list
        fill(330);
        present(0, 320);
        fill(10);
        present(320, k.second_width);
        rt_frame_end();
        while (rt_consume(64)) {
        }
        const RthFgStats s = rth_fg_stats();
        EXPECT_EQ(s.known, 2);
        EXPECT_EQ(s.refusals[kFgRefuseInvalid], k.reason ? 4u : 3u) << s.reason;
        EXPECT_EQ(s.lists[0], 2) << "the older list: both fills of the first rectangle";
        EXPECT_EQ(s.lists[1], 1) << "the newer list: the fill of the second";
        EXPECT_EQ(s.lists[2], 1) << "the list being drawn";
        if (k.reason)
            EXPECT_STREQ(s.reason, k.reason);
        else
            EXPECT_EQ(s.planned + s.refusals[kFgRefusePlanner], 1u) << s.reason;
        EXPECT_EQ(s.refusals[kFgRefuseOtherBuffer], 0u);
        // Every present moved to the other buffer: four flips, no repeats.
        char json[4096];
        gl_renderer_frame_gen_json(json, sizeof json);
        const std::string diag = json;
        EXPECT_NE(diag.find("\"flips\":4,\"dups\":0,"), std::string::npos) << diag;
        EXPECT_NE(diag.find("\"not_planned\":" + std::to_string(4 - s.planned) + ","), std::string::npos) << diag;
        rth_fg_set(0);
        rt_stop();
    }
}

}  // namespace

namespace {

TEST_F(PresentThreadGl, WithoutSyncObjectsTheRenderThreadSwapsItself) {
    Watchdog dog("no sync objects", std::chrono::seconds(60));
    ASSERT_TRUE(up_routed());
    PresentThreadStats before{};
    pt_get_stats(&before);
    const PFNGLFENCESYNCPROC fence = glFenceSync;
    glFenceSync = nullptr;
    const std::string out = start(3);
    glFenceSync = fence;
    EXPECT_EQ(out, "kestrix: present thread: no sync objects; swaps stay on the render thread\n");
    EXPECT_EQ(gl_renderer_present_thread_active(), 0);
    run({0x020000F8u, 0u, 240u << 16 | 320u});
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_stop();
    PresentThreadStats st{};
    pt_get_stats(&st);
    EXPECT_EQ(st.submits, before.submits) << "nothing went to a present thread";
}

}  // namespace

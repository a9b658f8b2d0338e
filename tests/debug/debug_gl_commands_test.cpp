// The renderer commands with the OpenGL pipeline up on llvmpipe behind the
// router, over the machine's own VRAM: scale steps that keep VRAM, the full
// VRAM comparison, the surface peek's bounds, and the pictures the display
// ring and the presented-image ring write from what GL drew.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/gpu_services.h"
#include "debug/frame_history.h"
#include "debug_machine.h"
#include "exec/abi/psx_video_telemetry.h"
#include "gpu/gpu.h"
#include "gpu/gpu_router.h"
#include "gpu/gpu_vram.h"
#include "host/present_telemetry.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_route_up.h"
#include "render/gl/gl_test_window.h"
#include "support/config_fixtures.h"
#include "support/png_read.h"

namespace {
using namespace kxdbg;
using nlohmann::json;

// GP0 fill colour (blue, green, red) and the flat triangle's.
constexpr uint32_t kFill = 0x102030u, kTriangle = 0x0000FFu;

// A decoded picture; width -1 when the file is no PNG.
struct Png {
    int width = -1, height = -1;
    std::vector<uint8_t> rgb;
    // The pixel's channels cut to the 5 bits VRAM keeps.
    uint32_t bgr15(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
        return uint32_t(p[2] >> 3) << 10 | uint32_t(p[1] >> 3) << 5 | uint32_t(p[0] >> 3);
    }
};

Png decode(const std::string& path) {
    Png p;
    if (!test_read_png_rgb(path, p.width, p.height, p.rgb)) p.width = p.height = -1;
    return p;
}

// A GP0 colour as the 15-bit word it draws.
uint32_t bgr15(uint32_t c) { return (c >> 19 & 31) << 10 | (c >> 11 & 31) << 5 | (c >> 3 & 31); }

class DebugGlTest : public DebugMachineTest {
protected:
    void SetUp() override {
        DebugMachineTest::SetUp();
        if (HasFatalFailure()) return;
        debug_server_set_folders(dir_.path().string(), {});
        std::string why;
        window_ = gl_test_window(&why);
        if (!window_) GTEST_SKIP() << why;
    }
    void TearDown() override {
        if (window_) {
            unsetenv("PSX_DISPLAY_RING");
            frame_history_reset_for_test();
            present_image_ring_reset_for_test();
            gl_renderer_render_thread_stop();
            gl_renderer_shutdown();
            gl_renderer_set_dynamic_resolution(0);
            gr_set_backend(0);
            gpu_reset_state(1);
        }
        DebugMachineTest::TearDown();
    }
    // The renderer behind the router at a scale, handed the machine's VRAM,
    // with a 320 x 240 display at the origin.
    bool up(int scale, bool dynamic = false) {
        gl_renderer_set_dynamic_resolution(dynamic ? 1 : 0);
        const bool ok = gl_test_route_up(window_, scale);
        for (uint32_t w : {0x00000000u, 0x08000001u, 0x05000000u, 0x03000000u}) gpu_write_gp1(w);
        for (uint32_t w : {0xE1000400u, 0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u, 0xE6000000u})
            gpu_write_gp0(w);
        return ok;
    }
    // What GL draws and the CPU copy does not hold until it is read back: the
    // display filled, a flat and a shaded triangle, and a 16 x 16 fill at the
    // right edge of VRAM.
    static void draw_scene(uint32_t fill = kFill) {
        const std::vector<uint32_t> words = {
            0x02000000u | fill, 0u, 240u << 16 | 320u,
            0x20000000u | kTriangle, 0u, 100u, 100u << 16,
            0x30FF0000u, 120u << 16 | 150u, 0x0000FF00u, 120u << 16 | 250u, 0x000000FFu, 200u << 16 | 200u,
            0x02000000u | fill, 1008u, 16u << 16 | 16u,
        };
        for (uint32_t w : words) gpu_write_gp0(w);
    }

    SDL_Window* window_ = nullptr;
    kxtest::TempDir dir_;
};

TEST_F(DebugGlTest, DynresCheckStepsAndComesBackWithVramKept) {
    if (!up(4, true)) GTEST_SKIP() << "no GL context";
    draw_scene();
    struct Step {
        int to, level;
    };
    struct Case {
        const char* seq;
        std::vector<Step> steps;
    } cases[] = {{"3", {{3, 3}}}, {"1,2", {{1, 1}, {2, 2}}}, {"9", {{9, 4}}}};
    for (const Case& c : cases) {
        const json r = ask(std::string(R"({"cmd":"dynres_check","id":1,"seq":")") + c.seq + R"("})");
        ASSERT_EQ(r["ok"], true) << r.dump();
        EXPECT_EQ(r["mismatches"], 0) << c.seq;
        EXPECT_EQ(r["restored"], 4) << c.seq;
        ASSERT_EQ(r["steps"].size(), c.steps.size()) << c.seq;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const json& s = r["steps"][i];
            EXPECT_EQ(s["to"], c.steps[i].to) << c.seq << " step " << i;
            EXPECT_EQ(s["ok"], 1) << c.seq << " step " << i;
            EXPECT_EQ(s["level"], c.steps[i].level) << c.seq << " step " << i;
            EXPECT_EQ(s["same"], 1) << c.seq << " step " << i;
        }
        DynresStats st{};
        gl_renderer_dynres_stats(&st);
        EXPECT_EQ(st.scale, 4u) << c.seq << ": back at the starting level";
    }
}

// GL's VRAM against the CPU copy in turn: right after drawing, when the copy
// has been brought up to date (a coherent frame), and with one word changed
// behind GL's back.
TEST_F(DebugGlTest, VramDiffFindsWhatTheCpuCopyLacks) {
    if (!up(1)) GTEST_SKIP() << "no GL context";
    draw_scene();
    uint16_t* vram = gpu_get_vram();
    ASSERT_NE(vram, nullptr);
    uint16_t& word = vram[300 * 1024 + 600];  // outside everything drawn
    const uint16_t before = word;
    char poked[64], drawn[64];
    std::snprintf(poked, sizeof poked, R"([600,300,"0x%04X","0x%04X"])", before, before ^ 0x1234);
    std::snprintf(drawn, sizeof drawn, R"([0,0,"0x%04X","0x%04X"])", bgr15(kTriangle), vram[0]);
    enum Step { kDrawn, kSynced, kPoked };
    struct Case {
        Step step;
        int mismatches;
        const char* bbox;
        const char* first_sample;
    } cases[] = {
        {kDrawn, 320 * 240 + 16 * 16, "[0,0,1023,239]", drawn},
        {kSynced, 0, "[1024,512,-1,-1]", nullptr},
        {kPoked, 1, "[600,300,600,300]", poked},
    };
    for (const Case& c : cases) {
        if (c.step == kSynced) gl_renderer_sync_cpu();
        if (c.step == kPoked) word = uint16_t(before ^ 0x1234);
        const json r = ask(R"({"cmd":"gl_vram_diff","id":2})");
        ASSERT_EQ(r["ok"], true) << r.dump();
        EXPECT_EQ(r["mismatches"], c.mismatches) << c.step;
        EXPECT_EQ(r["bbox"].dump(), c.bbox) << c.step;
        const json& samples = r["samples_xy_fbo_cpu"];
        if (!c.first_sample) {
            EXPECT_EQ(samples.dump(), "[]") << c.step;
            continue;
        }
        // One sample per 977 differences, at most eight.
        EXPECT_EQ(samples.size(), std::min<size_t>(8, (c.mismatches + 976) / 977)) << c.step;
        ASSERT_FALSE(samples.empty()) << c.step;
        EXPECT_EQ(samples[0].dump(), c.first_sample) << c.step;
    }
    word = before;
}

TEST_F(DebugGlTest, FboPeekStaysInsideVram) {
    if (!up(1)) GTEST_SKIP() << "no GL context";
    draw_scene();
    char fill[8];
    std::snprintf(fill, sizeof fill, "%04x", bgr15(kFill));
    std::string eight;
    for (int i = 0; i < 8; ++i) eight += fill;
    struct Case {
        const char* args;
        int w;           // 0: refused
        std::string hex;
    } cases[] = {
        {R"("x":1020,"w":8)", 0, ""},
        {R"("x":1020,"w":0)", 1, fill},
        {R"("x":1016,"w":8)", 8, eight},
        {R"("x":1016,"y":511,"h":2)", 0, ""},
        {R"("x":-1,"w":1)", 0, ""},
        {R"("y":9223372036854775807,"h":2)", 0, ""},  // a sum with h would overflow
        {R"("x":9223372036854775807)", 0, ""},
    };
    for (const Case& c : cases) {
        const std::string line = std::string(R"({"cmd":"gl_fbo_peek","id":3,)") + c.args + "}";
        if (c.w == 0) {
            EXPECT_EQ(error_of(line), "GL pipeline inactive or rect out of range") << c.args;
            continue;
        }
        const json r = ask(line);
        ASSERT_EQ(r["ok"], true) << c.args << " " << r.dump();
        EXPECT_EQ(r["w"], c.w) << c.args;
        EXPECT_EQ(r["h"], 1) << c.args;
        EXPECT_EQ(r["hex"], c.hex) << c.args;
    }
}

// The picture of a frame GL drew, through both rings: each PNG decodes to
// the size its reply gives and shows the fill and the triangle.
TEST_F(DebugGlTest, RingPicturesDecodeToTheSizeInTheReply) {
    if (!up(1)) GTEST_SKIP() << "no GL context";
    setenv("PSX_DISPLAY_RING", "1", 1);
    frame_history_reset_for_test();
    present_image_ring_reset_for_test();
    draw_scene();
    debug_server_record_frame(0);  // frame 0
    std::vector<uint32_t> argb(320 * 240);
    ASSERT_EQ(gr_render_display(argb.data(), 320 * 4, 0, 0, 320, 240), 320 * 240);
    present_image_ring_push_argb(0, argb.data(), 320, 240, 320);

    struct Case {
        std::string request, path;
        int width, height;
    } cases[] = {
        {R"({"cmd":"display_ring_get","id":4,"frame":0,"path":")", "ring.png", 320, 240},
        {R"({"cmd":"present_image_ring_get","id":4,"frame":0,"path":")", "thumb.png", 160, 120},
    };
    for (Case& c : cases) {
        const json r = ask(c.request + c.path + R"("})");
        c.path = (dir_.path() / c.path).string();
        ASSERT_EQ(r["ok"], true) << r.dump();
        EXPECT_EQ(r["width"], c.width) << c.request;
        EXPECT_EQ(r["height"], c.height) << c.request;
        const Png png = decode(c.path);
        ASSERT_EQ(png.width, r["width"].get<int>()) << c.request;
        ASSERT_EQ(png.height, r["height"].get<int>()) << c.request;
        // Where the fill shows alone, and inside the flat triangle.
        EXPECT_EQ(png.bgr15(png.width - 4, png.height - 4), bgr15(kFill)) << c.request;
        EXPECT_EQ(png.bgr15(png.width / 16, png.height / 16), bgr15(kTriangle)) << c.request;
    }
}

// With the render thread running each scene is still queued when the
// commands come: they read only after the thread has drawn it.
TEST_F(DebugGlTest, CommandsReadWhatTheRenderThreadHadQueued) {
    if (!up(1)) GTEST_SKIP() << "no GL context";
    setenv("PSX_DISPLAY_RING", "1", 1);
    frame_history_reset_for_test();
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    draw_scene(kFill);
    debug_server_record_frame(0);  // frame 0, read back on the render thread
    const std::string path = (dir_.path() / "ring.png").string();
    const json r = ask(R"({"cmd":"display_ring_get","id":5,"frame":0,"path":"ring.png"})");
    ASSERT_EQ(r["ok"], true) << r.dump();
    const Png png = decode(path);
    ASSERT_EQ(png.width, r["width"].get<int>());
    ASSERT_EQ(png.height, r["height"].get<int>());
    EXPECT_EQ(png.bgr15(png.width - 4, png.height - 4), bgr15(kFill));
    EXPECT_EQ(png.bgr15(png.width / 16, png.height / 16), bgr15(kTriangle));
    gl_renderer_render_thread_frame_boundary();

    constexpr uint32_t kNext = 0x405060u;
    draw_scene(kNext);
    char word[8];
    std::snprintf(word, sizeof word, "%04x", bgr15(kNext));
    const json peek = ask(R"({"cmd":"gl_fbo_peek","id":5,"x":1020,"w":0})");
    EXPECT_EQ(peek["hex"], word) << peek.dump();
    gl_renderer_sync_cpu();
    const json diff = ask(R"({"cmd":"gl_vram_diff","id":5})");
    EXPECT_EQ(diff["mismatches"], 0) << diff.dump();
    EXPECT_EQ(diff["bbox"].dump(), "[1024,512,-1,-1]");
    gl_renderer_render_thread_frame_boundary();
}

}  // namespace

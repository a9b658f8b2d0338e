// Temporal frame blending on llvmpipe with a host clock the test moves: the
// enable messages, the presents of each guest frame period and their
// alphas, the flip-aware source, the change-adaptive blend and the restart
// when the source changes.
#include "render/gl/gl_fixture.h"

#include <SDL3/SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/host_clock.h"
#include "gpu/gpu_router.h"
#include "render/gl/present/present_internal.h"

using namespace kxgl;

namespace {

uint64_t s_now = 1000000000ull;
uint64_t fake_clock(void*) { return s_now; }
void fake_wait(uint64_t until) {
    if (until > s_now) s_now = until;
}

// The red level at the picture's centre of every swap.
std::vector<int> s_reds;
void record_centre_red(int W, int H) {
    uint8_t px[4] = {};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadPixels(W / 2, H / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    s_reds.push_back(px[0]);
}

class GlInterp : public GlFixture {
protected:
    void SetUp() override {
        GlFixture::SetUp();
        if (!window_) return;
        ps.pic = PictureSettings{};
        SDL_SetWindowSize(window_, 64, 48);
        SDL_SyncWindow(window_);
        base_host_clock_set_source(fake_clock, nullptr);
        interp_set_wait_for_test(fake_wait);
        set_swap_hook(record_centre_red);
        s_reds.clear();
    }
    void TearDown() override {
        if (window_) {
            quiet([] {
                gl_renderer_set_interpolation(0, 0, 60.0, 0, 59.94);
                gl_renderer_set_interpolation_source(0);
            });
            set_swap_hook(nullptr);
            interp_set_wait_for_test(nullptr);
            base_host_clock_set_source(nullptr, nullptr);
        }
        GlFixture::TearDown();
    }
    // The renderer at 1x in a 64 x 48 window whose buffers already have that size.
    bool up1() {
        if (!up(1)) return false;
        for (int i = 0; i < 100; ++i) {
            int w = 0, h = 0;
            SDL_PumpEvents();
            SDL_GetWindowSizeInPixels(window_, &w, &h);
            if (w == 64 && h == 48) break;
            SDL_Delay(5);
        }
        SDL_GL_SwapWindow(window_);
        return true;
    }
    template <typename F>
    static std::string quiet(F f) {
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }
    // The displayed area 0,0 320x240 in one colour (red level r of 31).
    void frame(int r) {
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) cpu_[size_t(y) * 1024 + x] = uint16_t(r);
        up_add(0, 0, 319, 239);
    }
    static int state() {
        int s = 0;
        interp_test_counts(nullptr, nullptr, nullptr, &s);
        return s;
    }
};

TEST_F(GlInterp, EnableMessagesNameTheMode) {
    ASSERT_TRUE(up1());
    struct Case {
        int enable, mode, present;
        double guest;
        const char* line;
    };
    const Case cases[] = {
        {1, 0, 120, 59.94,
         "kestrix: GL temporal frame blending enabled: 120.0 presents/s from 59.940 guest frames/s on the render "
         "thread (linear blend; no motion vectors)\n"},
        {1, 1, 120, 50.0, "(change-adaptive blend; no motion vectors)\n"},
        {1, 2, 0, 50.0, "60.0 presents/s from 50.000 guest frames/s on the render thread (hold, in-between frames "
                        "from render passes; no motion vectors)\n"},
        {1, 0, 120, 0.5, "kestrix: GL temporal frame blending disabled (host 60.0 Hz)\n"},
        {1, 0, 1200, 59.94, "disabled (host 60.0 Hz)\n"},
        {0, 0, 120, 59.94, "disabled (host 60.0 Hz)\n"},
    };
    for (const Case& c : cases) {
        const std::string out = quiet([&] { gl_renderer_set_interpolation(c.enable, c.mode, 60.0, c.present, c.guest); });
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), out.find("enabled") != std::string::npos ? 1 : 0);
    }
}

// 59.94 guest frames/s at 120 presents/s: two presents per frame on
// average, alphas rising within each frame period.
TEST_F(GlInterp, PresentsTwicePerGuestFrameWithRisingAlphas) {
    ASSERT_TRUE(up1());
    quiet([] { gl_renderer_set_interpolation(1, 0, 120.0, 120, 59.94); });
    frame(0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    uint64_t blended0 = 0, intervals0 = 0;
    interp_test_counts(nullptr, &blended0, &intervals0, nullptr);
    int full = 0;
    for (int i = 1; i <= 60; ++i) {
        frame(i % 2 ? 31 : 0);
        s_reds.clear();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        ASSERT_FALSE(s_reds.empty()) << i;
        // From the previous colour toward this one.
        const bool rising = i % 2 == 1;
        for (size_t k = 1; k < s_reds.size(); ++k)
            EXPECT_TRUE(rising ? s_reds[k] >= s_reds[k - 1] : s_reds[k] <= s_reds[k - 1]) << i;
        full = std::max(full, s_reds.back());
    }
    uint64_t blended = 0, intervals = 0;
    interp_test_counts(nullptr, &blended, &intervals, nullptr);
    EXPECT_EQ(intervals - intervals0, 60u);
    const double per = double(blended - blended0) / 60.0;
    EXPECT_NEAR(per, 2.0, 0.1);
    EXPECT_GT(full, 200);
}

// A game that flips every second VBlank: the first VBlank's presents take
// alphas 0 to 0.5, the second's 0.5 to 1, and the second is a duplicate.
TEST_F(GlInterp, FlipAwareSourceSpreadsAFrameOverItsVblanks) {
    ASSERT_TRUE(up1());
    quiet([] {
        gl_renderer_set_interpolation(1, 0, 240.0, 240, 60.0);
        gl_renderer_set_interpolation_source(1);
    });
    std::vector<int> first, second;
    uint64_t caps0 = 0, dups0 = 0;
    for (int i = 0; i < 12; ++i) {
        const int flip = i / 2;
        if (i % 2 == 0) frame(flip % 2 ? 31 : 0);
        if (i == 8) gl_renderer_interpolation_source_diag(nullptr, nullptr, &caps0, &dups0);
        s_reds.clear();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        if (i >= 8 && flip % 2 == 1) (i % 2 == 0 ? first : second) = s_reds;
    }
    int per = 0;
    uint64_t caps = 0, dups = 0;
    gl_renderer_interpolation_source_diag(nullptr, &per, &caps, &dups);
    EXPECT_EQ(per, 2);
    EXPECT_EQ(caps - caps0, 2u);
    EXPECT_EQ(dups - dups0, 2u);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // Red 255 is the current frame; half way is about 128.
    EXPECT_LE(first.front(), 70);
    EXPECT_LE(first.back(), 135);
    EXPECT_GE(second.front(), 120);
    EXPECT_GE(second.back(), 240);  // 31 of 31 reads 248
}

// A channel change of 0.25 snaps: the previous frame below alpha 0.5, the
// current from 0.5 on; the linear blend mixes.
TEST_F(GlInterp, ChangeAdaptiveBlendSnapsLargeChanges) {
    ASSERT_TRUE(up1());
    quiet([] { gl_renderer_set_interpolation(1, 1, 60.0, 60, 60.0); });
    interp_set_wait_for_test(fake_wait);
    frame(16);  // about 0.52
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    frame(24);  // about 0.77
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    ASSERT_EQ(state(), 2);
    // After a reset the first capture goes to slot 0 and the second to slot 1.
    const GLuint prev = g.interp_tex[0], cur = g.interp_tex[1];
    struct Case {
        int mode;
        float alpha;
        int lo, hi;
    };
    // Red 16 of 31 reads 128, 24 reads 192.
    const Case cases[] = {{1, 0.3f, 126, 130}, {1, 0.49f, 126, 130}, {1, 0.5f, 190, 194}, {1, 0.9f, 190, 194},
                          {0, 0.3f, 144, 150}};
    for (const Case& c : cases) {
        s_reds.clear();
        ASSERT_EQ(interp_present_pair(prev, cur, c.mode, c.alpha), 1);
        ASSERT_EQ(s_reds.size(), 1u);
        EXPECT_GE(s_reds[0], c.lo) << c.mode << " " << c.alpha;
        EXPECT_LE(s_reds[0], c.hi) << c.mode << " " << c.alpha;
    }
}

// From VRAM to native-wide presents the capture starts again at state 0;
// suspension stops captures.
TEST_F(GlInterp, SourceChangeRestartsAndSuspensionStops) {
    ASSERT_TRUE(up1());
    quiet([] { gl_renderer_set_interpolation(1, 0, 60.0, 60, 60.0); });
    const int rect[4] = {0, 0, 320, 240};
    struct Step {
        int key, result, state;
    };
    for (const Step st : {Step{0, 2, 1}, Step{0, 2, 2}, Step{1, 2, 1}, Step{1, 2, 2}}) {
        EXPECT_EQ(interp_capture(g.hr_fbo, 0, 0, 320, 240, 0, 0, st.key, rect, 1), st.result);
        EXPECT_EQ(state(), st.state) << st.key;
    }
    gl_renderer_set_interpolation_suspended(1);
    EXPECT_EQ(state(), 0);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    EXPECT_EQ(interp_capture(g.hr_fbo, 0, 0, 320, 240, 0, 0, 1, rect, 1), 0);
    gl_renderer_set_interpolation_suspended(0);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
}

// While the render thread records, suspension travels as a ring record and
// is applied when the thread reaches it.
TEST_F(GlInterp, SuspensionTravelsThroughTheRing) {
    gr_set_backend(1);
    ASSERT_TRUE(up1());
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    RenderThreadStats before{}, after{};
    rt_get_stats(&before);
    gl_renderer_set_interpolation_suspended(1);
    rt_get_stats(&after);
    EXPECT_EQ(after.records, before.records + 1);
    EXPECT_EQ(after.acquires, before.acquires);
    int suspended = 0;
    gl_renderer_interpolation_diag(nullptr, &suspended, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(suspended, 1);
    gl_renderer_render_thread_stop();
    gl_renderer_set_interpolation_suspended(0);
    gr_set_backend(0);
}

}  // namespace

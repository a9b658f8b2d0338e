// Frame generation's GL targets on llvmpipe: the generation surfaces follow
// the scale, and the deferred real frame shows what was composed when it is
// finally presented.
#include "render/gl/gl_fixture.h"
#include "render/gl/gl_window_capture.h"
#include "render/gl/present/present_internal.h"

using namespace kxgl;

namespace {

class FrameGenGl : public GlFixture {
protected:
    void SetUp() override {
        GlFixture::SetUp();
        if (!window_) return;
        fg_reset_for_test();
        s_shown = Shown{};
        set_swap_hook(on_swap);
    }
    void TearDown() override {
        if (window_) {
            set_swap_hook(nullptr);
            fg_fail_surfaces_for_test(0);
            gl_renderer_set_frame_generation(0);
            fg_reset_for_test();
        }
        GlFixture::TearDown();
    }
    // Whether a name still is a GL object of its kind.
    static bool is_fbo(GLuint n) { return n && proc<PFNGLISFRAMEBUFFERPROC>("glIsFramebuffer")(n) == GL_TRUE; }
    static bool is_program(GLuint n) { return n && proc<PFNGLISPROGRAMPROC>("glIsProgram")(n) == GL_TRUE; }
    static bool is_buffer(GLuint n) { return n && proc<PFNGLISBUFFERPROC>("glIsBuffer")(n) == GL_TRUE; }
    static bool is_array(GLuint n) { return n && proc<PFNGLISVERTEXARRAYPROC>("glIsVertexArray")(n) == GL_TRUE; }
    static bool is_texture(GLuint n) { return n && glIsTexture(n) == GL_TRUE; }
    template <class F>
    static F proc(const char* name) {
        return reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
    }
    static void clear_window(float r, float gr, float b) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glcap_disable(GL_SCISSOR_TEST);
        glClearColor(r, gr, b, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

TEST_F(FrameGenGl, SurfacesFollowTheScaleAndAreRetriedAfterAFailure) {
    ASSERT_TRUE(up(2));
    gl_renderer_set_frame_generation(1);
    GLuint fbo = 0;
    fg_fail_surfaces_for_test(1);
    EXPECT_EQ(fg_surfaces_ensure(0), 0);
    EXPECT_EQ(fg_surface_for_test(&fbo), 0);
    fg_fail_surfaces_for_test(0);
    ASSERT_EQ(fg_surfaces_ensure(0), 1);
    EXPECT_EQ(fg_surface_for_test(&fbo), 2);
    ASSERT_NE(fbo, 0u);
    // Warmed: cleared to transparent black.
    uint8_t px[4] = {9, 9, 9, 9};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    EXPECT_EQ(px[0] | px[1] | px[2] | px[3], 0);
    // Ensured again at the same scale: the same surface.
    const GLuint first = fbo;
    ASSERT_EQ(fg_surfaces_ensure(0), 1);
    fg_surface_for_test(&fbo);
    EXPECT_EQ(fbo, first);
    GL_BACKEND.set_scale(3);
    if (g.surface_scale == 3) {
        ASSERT_EQ(fg_surfaces_ensure(0), 1);
        EXPECT_EQ(fg_surface_for_test(&fbo), 3);
    }
    // Switching off frees them.
    gl_renderer_set_frame_generation(0);
    EXPECT_EQ(fg_surface_for_test(&fbo), 0);
    EXPECT_EQ(fbo, 0u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(FrameGenGl, TheDeferredRealFrameIsShownWhenTheRunEnds) {
    ASSERT_TRUE(up(1));
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(240.0, 60.0);
    fg_run_start(rt_now_ns(), 1);
    // The real frame is composed red and deferred instead of swapped.
    clear_window(1, 0, 0);
    ASSERT_EQ(fg_defers_real_frame(), 1);
    EXPECT_EQ(s_shown.swaps, 0);
    // Something else lands in the back buffer meanwhile.
    clear_window(0, 0, 1);
    fg_present_real();
    ASSERT_EQ(s_shown.swaps, 1);
    EXPECT_EQ(s_shown.pixel(s_shown.w / 2, s_shown.h / 2), 0xFF0000u);
    uint64_t gen = 0, real = 0;
    gl_renderer_frame_gen_counts(&gen, &real);
    EXPECT_EQ(real, 1u);
    // Without a run nothing is deferred, and a second present has nothing to show.
    EXPECT_EQ(fg_defers_real_frame(), 0);
    fg_present_real();
    EXPECT_EQ(s_shown.swaps, 1);
}

// Switching generation off frees every GL object of the feature; switching
// the method to replay frees only the reprojection's; choosing the method
// already set frees nothing.
TEST_F(FrameGenGl, SwitchesFreeTheObjectsTheyNoLongerNeed) {
    ASSERT_TRUE(up(1));
    struct Case {
        const char* what;
        void (*change)();
        bool targets_go, reprojection_goes;
    };
    const Case cases[] = {
        {"off", [] { gl_renderer_set_frame_generation(0); }, true, true},
        {"to replay", [] { gl_renderer_set_frame_generation_method(0); }, false, true},
        {"the same method", [] { gl_renderer_set_frame_generation_method(1); }, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fg_reset_for_test();
        gl_renderer_set_frame_generation(1);
        gl_renderer_set_frame_generation_method(1);
        gl_renderer_frame_gen_configure(240.0, 60.0);
        ASSERT_EQ(rp_resources(), 1);
        ASSERT_EQ(fg_surfaces_ensure(0), 1);
        GLuint gen = 0, real = 0;
        fg_surface_for_test(&gen);
        rp_cache_picture(gen, 0, 1, 0, 320, 240, 1, -1, 0);
        fg_run_start(rt_now_ns(), 1);
        clear_window(1, 0, 0);
        ASSERT_EQ(fg_defers_real_frame(), 1);
        fg_present_real();
        ASSERT_GT(fg_real_frame_for_test(&real), 0);
        RpObjects rp{};
        ASSERT_EQ(rp_objects_for_test(&rp), 1);
        ASSERT_NE(rp.framebuffers[0] | rp.framebuffers[1], 0u) << "a cached picture";
        glUseProgram(0);  // a deleted program not in use goes at once

        k.change();
        GLuint gen_after = 0, real_after = 0;
        fg_surface_for_test(&gen_after);
        fg_real_frame_for_test(&real_after);
        RpObjects after{};
        const int built = rp_objects_for_test(&after);
        EXPECT_EQ(is_fbo(gen), !k.targets_go) << "generation surface";
        EXPECT_EQ(is_fbo(real), !k.targets_go) << "deferred real frame";
        EXPECT_EQ(gen_after == 0, k.targets_go);
        EXPECT_EQ(real_after == 0, k.targets_go);
        EXPECT_EQ(built == 0, k.reprojection_goes);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(is_program(rp.programs[i]), !k.reprojection_goes) << "program " << i;
        for (int i = 0; i < 4; ++i) {
            if (!rp.framebuffers[i]) continue;
            EXPECT_EQ(is_fbo(rp.framebuffers[i]), !k.reprojection_goes) << "framebuffer " << i;
            EXPECT_EQ(is_texture(rp.textures[i]), !k.reprojection_goes) << "texture " << i;
        }
        EXPECT_EQ(is_buffer(rp.buffer), !k.reprojection_goes);
        EXPECT_EQ(is_array(rp.arrays[0]), !k.reprojection_goes);
        if (k.reprojection_goes) {
            EXPECT_EQ(after.programs[0] | after.framebuffers[0] | after.framebuffers[1] | after.buffer, 0u);
        }
        gl_renderer_set_frame_generation(0);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

// A replayed list leaves the frame's first fill (the background the copied
// frame already shows) alone, draws later fills over its display, and draws
// nothing outside it.
TEST_F(FrameGenGl, ReplaySkipsTheBackgroundFillAndWhatMissesTheDisplay) {
    ASSERT_TRUE(up(1));
    gl_renderer_set_frame_generation(1);
    GL_BACKEND.fill_rect(0, 0, 512, 400, 0x7C00);  // what was there: blue
    auto fill = [](int x, int y, int w, int h, int colour) {
        RingRecordHeader rec{};
        rec.op = 7;
        rec.payload = 20;
        const int32_t words[5] = {x, y, w, h, colour};
        fg_list_command(&rec, reinterpret_cast<const uint8_t*>(words));
    };
    fill(0, 0, 320, 240, 0x001F);    // the background: red, not replayed
    fill(10, 10, 8, 8, 0x03E0);      // over the display: green
    fill(400, 300, 8, 8, 0x03E0);    // outside it
    const int display[4] = {0, 0, 320, 240};
    fg_rotate(display, 0, 0, 1);
    const FgList* l = fg_list(fg_list_index(1));
    ASSERT_NE(l, nullptr);
    fg_replay(nullptr, *l, 0, 0.5, 0, nullptr);
    auto at = [](int x, int y) {
        uint32_t px = 0;
        int w = 0, h = 0;
        EXPECT_EQ(gl_read_display_argb(x, y, 1, 1, &px, 4, 1, &w, &h), 1);
        return px & 0xFFFFFFu;
    };
    EXPECT_EQ(at(4, 4), 0x0000FFu) << "the background fill is not replayed";
    EXPECT_EQ(at(12, 12), 0x00FF00u);
    EXPECT_EQ(at(402, 302), 0x0000FFu);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Reprojection without the base list's picture in the cache fails and is
// counted; the caller then copies the newer frame.
TEST_F(FrameGenGl, ReprojectionWithoutTheCachedPictureIsAFallback) {
    ASSERT_TRUE(up(1));
    gl_renderer_set_frame_generation(1);
    gl_renderer_set_frame_generation_method(1);
    ASSERT_EQ(rp_resources(), 1);
    ASSERT_EQ(fg_surfaces_ensure(0), 1);
    GLuint fbo = 0;
    fg_surface_for_test(&fbo);
    FgList list;
    list.valid = 1;
    list.rect[2] = 320, list.rect[3] = 240;
    FgCamResult fit{};
    fit.ok = 1;
    const FgPlacement place{&fit, nullptr, 0, nullptr};
    EXPECT_EQ(fg_reproject(list, 2, nullptr, -1, fbo, 0, 0, 320, 240, 1, 0.5, 0, place), 0) << "no vertex states";
    FgVertexState one{};
    const FgPlacement placed{&fit, &one, 0, nullptr};
    EXPECT_EQ(fg_reproject(list, 2, nullptr, -1, fbo, 0, 0, 320, 240, 1, 0.5, 0, placed), 0) << "nothing cached";
    char json[8192];
    ASSERT_GT(gl_renderer_frame_gen_json(json, sizeof json), 0);
    EXPECT_NE(std::string(json).find("\"reprojected\":0,\"reproject_fallback\":1,"), std::string::npos) << json;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace

// The OpenGL context: the scale decision, the environment switches it reads,
// bring-up and its failure, and the swap interval.
#include "render/gl/gl_fixture.h"

#include <cstring>

namespace {

using kxgl::ScaleDecision;

constexpr uint64_t kMiB = 1024 * 1024;

TEST(GlScaleDecision, CasesOfTheLimitTheBudgetAndTheWindowSwitch) {
    struct Case {
        const char* name;
        int requested, limit;
        uint64_t budget;
        char hires;
        int surface, effective, window, reasons;
        const char* message;  // empty: none
    };
    const Case cases[] = {
        {"1x needs nothing", 1, 4096, 2048 * kMiB, 0, 1, 1, 0, 0, ""},
        {"8x at limit 4096 draws the window at 8x", 8, 4096, 2048 * kMiB, 0, 1, 8, 1, 0,
         "kestrix: GL internal scale 8x: the full-VRAM surface stops at 4x here (GPU max texture 4096, budget 2048 "
         "MiB); keeping VRAM at 1x and the displayed area at 8x (high-resolution window)\n"},
        {"24x at 32768 draws the window at 24x", 24, 32768, 2048 * kMiB, 0, 1, 24, 1, 0,
         "kestrix: GL internal scale 24x: the full-VRAM surface stops at 22x here (GPU max texture 32768, budget "
         "2048 MiB); keeping VRAM at 1x and the displayed area at 24x (high-resolution window)\n"},
        {"24x without windows stops at the budget", 24, 32768, 2048 * kMiB, '0', 22, 22, 0, 2,
         "kestrix: GL internal scale 24x clamped to 22x (memory budget ; GPU max texture 32768, budget 2048 MiB)\n"},
        {"8x without windows stops at the limit", 8, 4096, 2048 * kMiB, '0', 4, 4, 0, 1,
         "kestrix: GL internal scale 8x clamped to 4x (texture limit ; GPU max texture 4096, budget 2048 MiB)\n"},
        {"no limit and no budget", 16, 0, 0, 0, 16, 16, 0, 0, ""},
        {"above the ceiling", 40, 0, 0, '0', 32, 32, 0, 4,
         "kestrix: GL internal scale 40x clamped to 32x (ceiling ; GPU max texture 0, budget 0 MiB)\n"},
        {"forced window where the surface fits", 2, 16384, 2048 * kMiB, '1', 1, 2, 1, 0,
         "kestrix: GL internal scale 2x: the full-VRAM surface stops at 2x here (GPU max texture 16384, budget 2048 "
         "MiB); keeping VRAM at 1x and the displayed area at 2x (high-resolution window)\n"},
        {"the surface fits: no window", 4, 16384, 2048 * kMiB, 0, 4, 4, 0, 0, ""},
        {"a tiny budget leaves 1x", 4, 16384, 3 * kMiB, '0', 1, 1, 0, 2,
         "kestrix: GL internal scale 4x clamped to 1x (memory budget ; GPU max texture 16384, budget 3 MiB)\n"},
    };
    for (const Case& c : cases) {
        const ScaleDecision d = kxgl::decide_scale(c.requested, c.limit, c.budget, c.hires);
        EXPECT_EQ(d.surface_scale, c.surface) << c.name;
        EXPECT_EQ(d.effective_scale, c.effective) << c.name;
        EXPECT_EQ(d.window_mode, c.window) << c.name;
        EXPECT_EQ(d.clamp_reasons, c.reasons) << c.name;
        EXPECT_STREQ(d.message, c.message) << c.name;
    }
}

TEST(GlScaleDecision, BudgetAndMaximumDimensionSwitches) {
    struct Budget {
        const char* text;
        uint64_t bytes;
    };
    const Budget budgets[] = {{nullptr, 2048 * kMiB}, {"", 2048 * kMiB}, {"0", 0}, {"512", 512 * kMiB},
                              {"2048x", 2048 * kMiB}, {"-1", 2048 * kMiB}, {" 64", 2048 * kMiB}};
    for (const Budget& b : budgets) EXPECT_EQ(kxgl::parse_budget(b.text), b.bytes) << (b.text ? b.text : "unset");
    struct Dim {
        int limit;
        const char* text;
        int result;
    };
    const Dim dims[] = {{16384, "4096", 4096}, {16384, "65536", 16384}, {16384, "16384", 16384},
                        {16384, "0", 16384},   {16384, "-5", 16384},    {16384, "40x", 16384},
                        {0, "100", 100},       {16384, nullptr, 16384}};
    for (const Dim& d : dims)
        EXPECT_EQ(kxgl::apply_max_dim(d.limit, d.text), d.result) << d.limit << " " << (d.text ? d.text : "unset");
}

bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

using GlContextTest = GlFixture;

TEST_F(GlContextTest, BringUpAnnouncesThePipelineAndShutdownDropsIt) {
    EXPECT_EQ(gl_renderer_get_swap_interval(), -2);
    std::string out;
    ASSERT_TRUE(up(1, &out)) << out;
    EXPECT_TRUE(has(out, "kestrix: OpenGL context created (")) << out;
    EXPECT_TRUE(has(out, "kestrix: GL GPU pipeline ready (internal scale 1x, mask-bit stencil, texture window, GPU "
                         "copy/upload)\n"))
        << out;
    EXPECT_TRUE(has(out, "kestrix: GL textured batching = HLE\n")) << out;
    EXPECT_FALSE(has(out, "clamped")) << out;
    EXPECT_EQ(gl_backend_get(), &kxgl::GL_BACKEND);
    EXPECT_EQ(kxgl::GL_BACKEND.scale(), 1);
    EXPECT_NE(gl_renderer_get_swap_interval(), -2);
    gl_renderer_set_swap_interval(0);
    EXPECT_EQ(gl_renderer_get_swap_interval(), 0);
    gl_renderer_shutdown();
    EXPECT_EQ(kxgl::g.context, nullptr);
    EXPECT_EQ(kxgl::g.active, 0);
    EXPECT_EQ(gl_renderer_get_swap_interval(), -2);
    gl_renderer_set_swap_interval(1);
}

TEST_F(GlContextTest, AProgramThatDoesNotCompileFallsBack) {
    gl_renderer_test_break_programs(1);
    std::string out;
    EXPECT_FALSE(up(1, &out));
    EXPECT_TRUE(has(out, "kestrix: GL shader compile failed: ")) << out;
    EXPECT_TRUE(has(out, "kestrix: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n")) << out;
    EXPECT_FALSE(has(out, "pipeline ready")) << out;
    EXPECT_EQ(kxgl::g.context, nullptr);
    EXPECT_EQ(kxgl::g.active, 0);
    gl_renderer_test_break_programs(0);
    EXPECT_TRUE(up(1));
}

TEST_F(GlContextTest, LiveScaleDecisionMovesToTheWindowAtTheDimensionLimit) {
    setenv("PSX_GL_MAX_DIM", "4096", 1);
    std::string out;
    ASSERT_TRUE(up(8, &out)) << out;
    EXPECT_TRUE(has(out, "kestrix: GL internal scale 8x: the full-VRAM surface stops at 4x here (GPU max texture "
                         "4096, budget 2048 MiB); keeping VRAM at 1x and the displayed area at 8x (high-resolution "
                         "window)\n"))
        << out;
    EXPECT_TRUE(has(out, "(internal scale 8x windowed, mask-bit stencil")) << out;
    EXPECT_EQ(kxgl::g.gpu_limit, 4096);
    EXPECT_EQ(kxgl::g.surface_scale, 1);
    EXPECT_EQ(kxgl::g.effective_scale, 8);
    EXPECT_EQ(kxgl::g.window_mode, 1);
    EXPECT_EQ(kxgl::g.clamp_reasons, 0);
}

TEST_F(GlContextTest, CapabilityCacheFollowsItsSwitch) {
    struct Case {
        const char* value;
        int8_t blend_after_enable;
    };
    const Case cases[] = {{nullptr, 1}, {"1", 1}, {"0", -1}, {"0ff", -1}};
    for (const Case& k : cases) {
        if (k.value)
            setenv("PSX_GL_CAP_CACHE", k.value, 1);
        else
            unsetenv("PSX_GL_CAP_CACHE");
        kxgl::g.cap_cache = -1;
        ASSERT_TRUE(up(1));
        EXPECT_EQ(kxgl::g.blend_state, -1);
        kxgl::glcap_enable(GL_BLEND);
        EXPECT_EQ(kxgl::g.blend_state, k.blend_after_enable) << (k.value ? k.value : "unset");
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        kxgl::glcap_disable(GL_BLEND);
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        gl_renderer_shutdown();
    }
    kxgl::g.cap_cache = -1;
}

}  // namespace

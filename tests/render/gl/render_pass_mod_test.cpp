#include "render/gl/passes/render_pass_mod.h"

#include "render/gl/passes/render_pass_gl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

GteRenderPose identity() {
    GteRenderPose p{};
    p.enabled = int32_t(sizeof(GteRenderPose));
    p.rotation[0] = p.rotation[4] = p.rotation[8] = 4096;
    return p;
}

TEST(RenderPassMod, PoseRecordRules) {
    struct Case {
        const char* what;
        std::function<void(GteRenderPose&)> edit;
        int valid;
    };
    const Case cases[] = {
        {"identity", [](GteRenderPose&) {}, 1},
        {"struct_size 175", [](GteRenderPose& p) { p.enabled = 175; }, 0},
        {"struct_size 0", [](GteRenderPose& p) { p.enabled = 0; }, 0},
        {"a larger record", [](GteRenderPose& p) { p.enabled = 200; }, 1},
        {"rotation -4096", [](GteRenderPose& p) { p.rotation[3] = -4096; }, 1},
        {"rotation 4097", [](GteRenderPose& p) { p.rotation[3] = 4097; }, 0},
        {"translation 65536", [](GteRenderPose& p) { p.view_z = 65536; }, 1},
        {"translation -65537", [](GteRenderPose& p) { p.view_x = -65537; }, 0},
        {"projection flag 2", [](GteRenderPose& p) { p.projective = 2; }, 0},
        {"reserved upper bytes", [](GteRenderPose& p) { p.base_h = 0x10000; }, 0},
        {"reserved lower bytes", [](GteRenderPose& p) { p.base_h = 0xFFFF; }, 1},
        {"projection without scale", [](GteRenderPose& p) { p.projective = 1; }, 0},
        {"projection with scale",
         [](GteRenderPose& p) { p.projective = 1, p.scale_x = p.scale_y = 65536; }, 1},
        {"scale unchecked without projection", [](GteRenderPose& p) { p.scale_x = -1; }, 1},
        {"precise flag 2", [](GteRenderPose& p) { p.eye = 2; }, 0},
        {"precise rotation 1.001", [](GteRenderPose& p) { p.eye = 1, p.eye_rotation[8] = 1.001; }, 1},
        {"precise rotation 1.002", [](GteRenderPose& p) { p.eye = 1, p.eye_rotation[8] = -1.002; }, 0},
        {"precise rotation NaN", [](GteRenderPose& p) { p.eye = 1, p.eye_rotation[0] = std::nan(""); }, 0},
        {"precise translation 65537", [](GteRenderPose& p) { p.eye = 1, p.eye_translation[1] = 65537.0; }, 0},
        {"precise fields unchecked when off", [](GteRenderPose& p) { p.eye_translation[1] = 1e9; }, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        GteRenderPose p = identity();
        k.edit(p);
        EXPECT_EQ(render_pass_pose_valid(&p), k.valid);
    }
    EXPECT_EQ(render_pass_pose_valid(nullptr), 0);
}

TEST(RenderPassMod, PresentationSwitches) {
    EXPECT_EQ(psx_mod_set_stereo_presentation(1), 1);
    EXPECT_EQ(gl_renderer_stereo_presentation(), 1);
    EXPECT_EQ(psx_mod_set_stereo_presentation(2), 0);
    EXPECT_EQ(gl_renderer_stereo_presentation(), 1) << "a refused mode changes nothing";
    EXPECT_EQ(psx_mod_set_local_pair_presentation(7), 1);
    EXPECT_EQ(gl_renderer_stereo_presentation(), 2);
    EXPECT_EQ(psx_mod_set_local_grid_presentation(-1), 1);
    EXPECT_EQ(gl_renderer_stereo_presentation(), 3);
    EXPECT_EQ(psx_mod_set_local_triple_presentation(1), 1);
    EXPECT_EQ(gl_renderer_stereo_presentation(), 4);
    EXPECT_EQ(psx_mod_set_local_triple_presentation(0), 1);
    EXPECT_EQ(gl_renderer_stereo_presentation(), 0);
    EXPECT_EQ(psx_mod_set_render_pass_flip(2), 0);
    EXPECT_EQ(psx_mod_set_render_pass_flip(1), 1);
    EXPECT_EQ(gl_renderer_pass_flip_shown(), 1);
    EXPECT_EQ(psx_mod_set_render_pass_flip(0), 1);
}

TEST(RenderPassMod, OutsideAPassNothingRunsOrCounts) {
    render_pass_reset_session();
    RenderPassStats before;
    render_pass_get_stats(&before);
    GteRenderPose p = identity();
    p.view_x = 100;
    GteRenderPose old{};
    gte_render_pose_get(&old);
    EXPECT_EQ(psx_mod_render_view(&p), 0);
    GteRenderPose now{};
    gte_render_pose_get(&now);
    EXPECT_EQ(now.view_x, old.view_x) << "the pose is left alone";
    EXPECT_EQ(psx_mod_render_view_offset(1, 2, 3), 0);
    CPUState cpu{};
    EXPECT_EQ(psx_mod_run_guest_span(&cpu, 0x80010000u, 0x80010010u), 0);
    RenderPassStats after;
    render_pass_get_stats(&after);
    EXPECT_EQ(after.spans + after.span_failures, before.spans + before.span_failures);
}

TEST(RenderPassMod, PlanArgumentsRefusedUncountedAndClearThePlannedFlag) {
    render_pass_reset_session();
    uint32_t phases[8];
    struct Case {
        uint32_t frames, delay;
        uint32_t* out;
        uint32_t capacity;
    };
    for (const Case& k : {Case{9, 0, phases, 8}, Case{0, 0, phases, 8}, Case{1, 9, phases, 8},
                          Case{1, 0, nullptr, 8}, Case{1, 0, phases, 0}, Case{1, 0, phases, 8}}) {
        SCOPED_TRACE(testing::Message() << k.frames << " " << k.delay << " " << k.capacity);
        render_pass_plan_note(1);
        const uint64_t serial = render_pass_plan_serial();
        EXPECT_EQ(psx_mod_render_pass_plan(k.frames, k.delay, k.out, k.capacity), 0u);
        EXPECT_EQ(render_pass_plan_serial(), serial);
        RenderPassStats st;
        render_pass_get_stats(&st);
        EXPECT_EQ(st.plans + st.planned + st.wanted + st.refused, 0u);
    }
}

}  // namespace

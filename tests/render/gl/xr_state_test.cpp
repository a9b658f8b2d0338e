#include "render/gl/xr_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

namespace {

class XrState : public testing::Test {
protected:
    void SetUp() override { psx_openxr_enable(0); }
    void TearDown() override {
        psx_openxr_enable(0);
        psx_openxr_pose_clear();
    }
    static XrInput input() {
        XrInput in{};
        in.size = sizeof(XrInput);
        in.focused = 1;
        in.active[0] = 1;
        in.stick[0][0] = 0.5f;
        in.stick[1][1] = -0.5f;
        in.trigger[0] = 0.75f;
        in.trigger_active[0] = 1;
        in.squeeze[1] = 0.25f;
        in.buttons[0] = 7;
        in.buttons_active[0] = 5;
        return in;
    }
    static XrHands hands() {
        XrHands h{};
        h.size = sizeof(XrHands);
        h.focused = 1;
        h.origin_valid = 1;
        h.origin_orientation[3] = 1.0;
        for (XrHandPose& p : h.poses) {
            p.active = 1;
            p.flags = 3;
            p.orientation[3] = 1.0f;
        }
        return h;
    }
};

TEST_F(XrState, NoRuntimeEnablesNothingAndSubmitsNothing) {
    XrStats st{};
    psx_openxr_stats(&st);
    EXPECT_STREQ(st.stage, "not_compiled");
    EXPECT_EQ(psx_mod_openxr_enable(1), 0);
    psx_openxr_stats(&st);
    EXPECT_STREQ(st.stage, "not_compiled");
    EXPECT_EQ(st.enabled, 0);
    EXPECT_EQ(psx_mod_openxr_enable(0), 1);
    EXPECT_EQ(psx_openxr_session_active(), 0);
    EXPECT_EQ(psx_mod_openxr_begin(320, 240, 1), 0);
    EXPECT_EQ(psx_mod_openxr_quad(2.0, 1.0, 0.75), 0);
    EXPECT_EQ(psx_mod_openxr_view(), 0);
    EXPECT_EQ(psx_mod_openxr_end(1), 0);
    EXPECT_EQ(psx_mod_openxr_end(0), 0);
    EXPECT_EQ(psx_mod_openxr_native_surface(1.0, 1.0, 60.0), 0);
    static const uint8_t px[4] = {1, 2, 3, 4};
    const XrSurface s{sizeof(XrSurface), 0, 1, 1, 0, {0, 0, -1}, {0, 0, 0, 1}, 0.5f, 0.5f, px};
    EXPECT_EQ(psx_openxr_surface_valid(&s), 1);
    EXPECT_EQ(psx_mod_openxr_surface(&s), 0) << "no frame is open";
    XrSurface got{};
    EXPECT_EQ(psx_openxr_surface_get(0, &got), 0);
    psx_openxr_stats(&st);
    EXPECT_EQ(st.surface_uploads, 0u);
    EXPECT_EQ(psx_openxr_interp_gate(1, 1, 1, 1), 1);
    EXPECT_EQ(psx_openxr_interp_gate(1, 0, 1, 1), 0);
}

TEST_F(XrState, InputOverrideRules) {
    struct Case {
        const char* what;
        std::function<void(XrInput&)> edit;
        int ok;
    };
    const Case cases[] = {
        {"valid", [](XrInput&) {}, 1},
        {"trigger 1.5", [](XrInput& in) { in.trigger[1] = 1.5f; }, 0},
        {"squeeze below 0", [](XrInput& in) { in.squeeze[0] = -0.1f; }, 0},
        {"stick NaN", [](XrInput& in) { in.stick[0][1] = std::nanf(""); }, 0},
        {"stick 1.01", [](XrInput& in) { in.stick[1][0] = 1.01f; }, 0},
        {"buttons 16", [](XrInput& in) { in.buttons[1] = 16; }, 0},
        {"focused 2", [](XrInput& in) { in.focused = 2; }, 0},
        {"size 95", [](XrInput& in) { in.size = 95; }, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        XrInput in = input();
        k.edit(in);
        EXPECT_EQ(psx_openxr_input_override(&in), k.ok);
    }
    XrInput out{};
    out.size = 95;
    EXPECT_EQ(psx_mod_openxr_input(&out), 0);
}

TEST_F(XrState, OverriddenSnapshotMasksWhatIsNotActive) {
    XrInput in = input();
    ASSERT_EQ(psx_openxr_input_override(&in), 1);
    XrInput out{};
    out.size = sizeof(XrInput);
    ASSERT_EQ(psx_mod_openxr_input(&out), 1);
    EXPECT_EQ(out.synthetic, 1u);
    EXPECT_EQ(out.stick[0][0], 0.5f);
    EXPECT_EQ(out.stick[1][1], 0.0f) << "right controller inactive";
    EXPECT_EQ(out.trigger[0], 0.75f);
    EXPECT_EQ(out.squeeze[1], 0.0f);
    EXPECT_EQ(out.buttons[0], 5u);
    const uint64_t seq = out.sequence;

    in.focused = 0;
    ASSERT_EQ(psx_openxr_input_override(&in), 1);
    ASSERT_EQ(psx_mod_openxr_input(&out), 1);
    EXPECT_EQ(out.synthetic, 1u);
    EXPECT_EQ(out.stick[0][0], 0.0f);
    EXPECT_EQ(out.trigger[0], 0.0f);
    EXPECT_EQ(out.buttons[0], 0u);
    EXPECT_EQ(out.sequence, seq + 1);

    ASSERT_EQ(psx_openxr_input_override(nullptr), 1);
    ASSERT_EQ(psx_mod_openxr_input(&out), 1);
    EXPECT_EQ(out.synthetic, 0u);
}

TEST_F(XrState, HandsOverrideRules) {
    struct Case {
        const char* what;
        std::function<void(XrHands&)> edit;
        int ok;
    };
    const Case cases[] = {
        {"valid", [](XrHands&) {}, 1},
        {"tracked pose with orientation length 2",
         [](XrHands& h) {
             h.poses[0].flags = 1;
             h.poses[0].orientation[3] = 2.0f;
         },
         0},
        {"untracked pose orientation not checked for length",
         [](XrHands& h) {
             h.poses[0].flags = 0;
             h.poses[0].orientation[3] = 2.0f;
         },
         1},
        {"flags 16", [](XrHands& h) { h.poses[1].flags = 16; }, 0},
        {"pose position 101", [](XrHands& h) { h.poses[2].position[0] = 101.0f; }, 0},
        {"origin orientation length 0", [](XrHands& h) { h.origin_orientation[3] = 0.0; }, 0},
        {"origin not valid needs no unit orientation",
         [](XrHands& h) {
             h.origin_valid = 0;
             h.origin_orientation[3] = 0.0;
         },
         1},
        {"size 239", [](XrHands& h) { h.size = 239; }, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        XrHands h = hands();
        k.edit(h);
        EXPECT_EQ(psx_openxr_hands_override(&h), k.ok);
    }
    // An unfocused override keeps no poses.
    XrHands h = hands();
    h.focused = 0;
    ASSERT_EQ(psx_openxr_hands_override(&h), 1);
    XrHands out{};
    out.size = sizeof(XrHands);
    ASSERT_EQ(psx_mod_openxr_hands(&out), 1);
    EXPECT_EQ(out.poses[0].active, 0u);
    ASSERT_EQ(psx_openxr_hands_override(nullptr), 1);
    ASSERT_EQ(psx_mod_openxr_hands(&out), 1);
    EXPECT_EQ(out.age_ms, 0xFFFFFFFFu);
}

TEST_F(XrState, HeadPoseOverrideMovesAndTiltsBothEyes) {
    double q[8] = {0, 0, 0, 1, 0, 0, 0, 1};
    double p[6] = {0, 0, 0, 0.064, 0, 0};
    EXPECT_EQ(psx_openxr_pose_bob(q, p, 7), 7);
    EXPECT_EQ(p[3], 0.064) << "inactive: unchanged";
    EXPECT_EQ(psx_openxr_pose_override(0, 10.5, 0), 0);
    EXPECT_EQ(psx_openxr_pose_pitch_override(91), 0);
    ASSERT_EQ(psx_openxr_pose_override(0.1, 0.2, 0.3), 1);
    ASSERT_EQ(psx_openxr_pose_pitch_override(90), 1);
    EXPECT_EQ(psx_openxr_pose_bob(q, p, 7), 7);
    EXPECT_DOUBLE_EQ(p[3], 0.164);
    EXPECT_DOUBLE_EQ(p[5], 0.3);
    EXPECT_NEAR(q[4], std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(q[7], std::sqrt(0.5), 1e-12);
}

TEST_F(XrState, DesktopMirrorSetting) {
    struct Case {
        const char* text;
        int mode;
    };
    for (const Case& k : {Case{nullptr, 1}, Case{"", 1}, Case{"0", 0}, Case{"off", 1}, Case{"sbs", 2},
                          Case{"both", 2}, Case{"2", 2}, Case{"right", 3}, Case{"r", 3}, Case{"3", 3},
                          Case{"rr", 1}}) {
        SCOPED_TRACE(k.text ? k.text : "(unset)");
        if (k.text)
            setenv("PSX_VR_DESKTOP_MIRROR", k.text, 1);
        else
            unsetenv("PSX_VR_DESKTOP_MIRROR");
        xr_mirror_env_reread();
        EXPECT_EQ(xr_mirror_mode(), k.mode);
        EXPECT_EQ(xr_mirror_active(), 0) << "no session runs";
    }
    unsetenv("PSX_VR_DESKTOP_MIRROR");
    xr_mirror_env_reread();
}

}  // namespace

// VR pose math: conversions into the geometry unit's convention, the
// guarded inverse, box visibility and ray-box hits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "render/gl/vr_pose_math.h"

namespace {

constexpr VrQuat kIdentity{0, 0, 0, 1};
constexpr VrVec3 kOrigin{0, 0, 0};
constexpr VrFov kFov{-0.785, 0.785, 0.785, -0.785};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kI[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const double kZero[3] = {0, 0, 0};

TEST(VrPose, OrientationNormAndEyeProjection) {
    GteRenderPose pose{};
    EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, VrQuat{0, 0, 0, 1.3}, kOrigin, kFov, 640, 480, &pose, 1000), 0);
    ASSERT_EQ(vr_pose_to_view(kIdentity, kOrigin, VrQuat{0, 0, 0, 1.2}, kOrigin, kFov, 640, 480, &pose, 1000), 1);
    EXPECT_EQ(pose.enabled, 176);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(pose.rotation[i], i % 4 == 0 ? 4096 : 0) << i;
    EXPECT_EQ(pose.view_x, 0);
    EXPECT_EQ(pose.view_y, 0);
    EXPECT_EQ(pose.view_z, 0);
    EXPECT_EQ(pose.projective, 1);
    EXPECT_EQ(pose.eye, 1);
    EXPECT_NEAR(pose.scale_x / 65536.0, 320.3, 0.1);
    EXPECT_EQ(pose.offset_x, 0) << "symmetric field of view";
    EXPECT_EQ(pose.offset_y, 0);
}

TEST(VrPose, EyeOffsetAndTurnInTheGeometryConvention) {
    // An eye 0.03 m to the right and 0.1 m up, turned 90 degrees about y.
    const double h = std::sqrt(0.5);
    GteRenderPose pose{};
    ASSERT_EQ(vr_pose_to_view(kIdentity, kOrigin, VrQuat{0, h, 0, h}, VrVec3{0.03, 0.1, 0}, kFov, 640, 480, &pose,
                              1000),
              1);
    EXPECT_EQ(pose.view_x, 30);
    EXPECT_EQ(pose.view_y, -100) << "y down";
    EXPECT_EQ(pose.rotation[2], -4096) << "entry (0,2) flips sign";
    EXPECT_EQ(pose.rotation[6], 4096);
    EXPECT_NEAR(pose.eye_translation[1], -100, 1e-9);

    double r[9], t[3];
    ASSERT_EQ(vr_pose_to_transform(kIdentity, VrVec3{0, 0, -1}, kIdentity, kOrigin, r, t, 100), 1);
    EXPECT_NEAR(t[2], 100, 1e-9) << "a metre ahead is +z";
    for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(r[i], kI[i]) << i;
}

TEST(VrPose, Refusals) {
    GteRenderPose pose{};
    std::memset(&pose, 0x5A, sizeof pose);
    const GteRenderPose before = pose;
    struct Case {
        const char* name;
        VrQuat eye;
        VrVec3 position;
        VrFov fov;
        int32_t w, h;
        double scale;
    };
    const Case cases[] = {
        {"width", kIdentity, kOrigin, kFov, 1025, 480, 1000},
        {"height", kIdentity, kOrigin, kFov, 640, 513, 1000},
        {"scale", kIdentity, kOrigin, kFov, 640, 480, 0.5},
        {"nan scale", kIdentity, kOrigin, kFov, 640, 480, kNaN},
        {"nan position", kIdentity, VrVec3{kNaN, 0, 0}, kFov, 640, 480, 1000},
        {"nan orientation", VrQuat{kNaN, 0, 0, 1}, kOrigin, kFov, 640, 480, 1000},
        {"wide angle", kIdentity, kOrigin, VrFov{-1.56, 0.7, 0.7, -0.7}, 640, 480, 1000},
        {"narrow", kIdentity, kOrigin, VrFov{0.01, 0.02, 0.7, -0.7}, 640, 480, 1000},
        {"far away", kIdentity, VrVec3{70, 0, 0}, kFov, 640, 480, 1000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, c.eye, c.position, c.fov, c.w, c.h, &pose, c.scale), 0) << c.name;
        EXPECT_EQ(std::memcmp(&pose, &before, sizeof pose), 0) << c.name;
    }
    EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, kOrigin, kFov, 640, 480, nullptr, 1000), 0);
    double r[9] = {7}, t[3] = {7};
    EXPECT_EQ(vr_pose_to_transform(kIdentity, VrVec3{100, 0, 0}, kIdentity, kOrigin, r, t, 1000), 0);
    EXPECT_EQ(r[0], 7);
}

TEST(VrInverse, GuardedByDeterminantAndEntries) {
    const double m[9] = {2, 0, 0, 0, 2, 0, 0, 0, 2};
    double out[9];
    ASSERT_EQ(psx_vr_inverse3x3(m, VrInverseLimits{0, 10, 1}, out), 1);
    for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(out[i], i % 4 == 0 ? 0.5 : 0.0);
    double untouched[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    const VrInverseLimits refused[] = {{0, 10, 0.4}, {9, 10, 1}, {0, 7, 1}, {-1, 10, 1}, {0, 0, 1}, {kNaN, 10, 1}};
    for (const VrInverseLimits& l : refused) EXPECT_EQ(psx_vr_inverse3x3(m, l, untouched), 0);
    const double nan_m[9] = {kNaN, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(psx_vr_inverse3x3(nan_m, VrInverseLimits{0, 10, 10}, untouched), 0);
    EXPECT_EQ(untouched[0], 9);
}

TEST(VrBoxVisible, InFrontBehindAndUndecided) {
    // A 640 x 480 view with the principal point at the centre, fx = fy = 320.
    auto visible = [](VrBox box, double z) {
        const double t1[3] = {0, 0, z};
        return psx_vr_box_visible(box, kI, t1, kI, kZero, 640, 480, 320, 320, 320, 240);
    };
    const VrBox small{-10, -10, -10, 10, 10, 10};
    EXPECT_EQ(visible(small, 500), 1) << "straddles the view ahead";
    EXPECT_EQ(visible(small, -500), 0) << "behind the viewer";
    EXPECT_EQ(visible(small, 70000), -1) << "too far to decide";
    EXPECT_EQ(visible(VrBox{10, 0, 0, -10, 0, 0}, 500), -1) << "min above max";
    const double t1[3] = {0, 0, 500};
    EXPECT_EQ(psx_vr_box_visible(small, kI, t1, kI, kZero, 640, 480, 0, 320, 0, 0), -1);
    EXPECT_EQ(psx_vr_box_visible(small, nullptr, t1, kI, kZero, 640, 480, 320, 320, 0, 0), -1);
    // Far to the side: every corner is outside the right edge.
    const double side[3] = {5000, 0, 500};
    EXPECT_EQ(psx_vr_box_visible(small, kI, side, kI, kZero, 640, 480, 320, 320, 320, 240), 0);
}

TEST(VrRayBox, SlabsAndParallelRays) {
    const VrBox box{-10, -10, -10, 10, 10, 10};
    double d = -1;
    ASSERT_EQ(psx_vr_ray_box(VrVec3{0, 0, -50}, VrVec3{0, 0, 1}, box, &d, 0, 1000), 1);
    EXPECT_DOUBLE_EQ(d, 40);
    EXPECT_EQ(psx_vr_ray_box(VrVec3{20, 0, -50}, VrVec3{0, 0, 1}, box, &d, 0, 1000), 0) << "parallel, outside x";
    EXPECT_EQ(psx_vr_ray_box(VrVec3{0, 0, -50}, VrVec3{0, 0, 1}, box, &d, 0, 30), 0) << "beyond t_max";
    EXPECT_EQ(psx_vr_ray_box(VrVec3{0, 0, -50}, VrVec3{0, 0, -1}, box, &d, 0, 1000), 0) << "pointing away";
    EXPECT_EQ(psx_vr_ray_box(VrVec3{0, 0, 0}, VrVec3{0, 0, 1}, box, &d, 5, 1), 0);
    EXPECT_EQ(psx_vr_ray_box(VrVec3{0, 0, 0}, VrVec3{kNaN, 0, 1}, box, &d, 0, 1), 0);
    EXPECT_EQ(psx_vr_ray_box(VrVec3{0, 0, 0}, VrVec3{0, 0, 1}, box, nullptr, 0, 1), 0);
}

}  // namespace

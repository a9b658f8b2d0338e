// Motion tracking over guest RAM: pairing across frames, the plausibility
// limits, blends of matrices, angles and scalars, and what is written back.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/psx_mod_machine.h"
#include "exec/abi/psx_mod_services.h"
#include "render/gl/motion_track.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"

namespace {

constexpr uint32_t kObj = 0x80100000u, kAngles = 0x80100100u, kScalar = 0x80100200u;

struct SetDeleter {
    void operator()(PSXMotionSet* s) const { psx_motion_set_destroy(s); }
};
using Set = std::unique_ptr<PSXMotionSet, SetDeleter>;

PSXMotionMatrix rotation_z(double radians, int32_t tx = 0) {
    PSXMotionMatrix m{};
    const double c = std::cos(radians) * 4096, s = std::sin(radians) * 4096;
    const double r[9] = {c, -s, 0, s, c, 0, 0, 0, 4096};
    for (int i = 0; i < 9; ++i) m.m[i] = int16_t(std::lround(r[i]));
    m.tr[0] = tx;
    return m;
}

class Motion : public ::testing::Test {
protected:
    void SetUp() override {
        static const std::string bios = kx_write_temp_image(kx_synthetic_bios(9), "kx-motion-bios");
        psx_mod_set_main_ram_8mb(0);
        ASSERT_EQ(memory_init(bios.c_str()), 0);
        psx_cycles_reset_for_boot();
        ASSERT_EQ(psx_mod_memory_reset_session(), 1);
        set_.reset(psx_motion_set_create(16));
        ASSERT_NE(set_, nullptr);
    }
    // One frame: the matrix at kObj (kind), then prepare.
    uint32_t frame(uint32_t number, const PSXMotionMatrix& m, uint32_t kind, const PSXMotionLimits* limits = nullptr,
                   PSXMotionStats* stats = nullptr) {
        psx_motion_write_matrix(kObj, &m, 1);
        psx_motion_begin(set_.get(), number);
        EXPECT_EQ(psx_motion_track(set_.get(), kind, kObj, 7), 1);
        return psx_motion_prepare(set_.get(), limits, stats);
    }
    Set set_;
};

TEST_F(Motion, FrameGapsAndKinds) {
    const struct {
        uint32_t gap;
        uint32_t pairs;
    } cases[] = {{0, 0}, {1, 1}, {8, 1}, {9, 0}};
    for (const auto& c : cases) {
        psx_motion_invalidate(set_.get());
        frame(100, rotation_z(0.1), 1);
        PSXMotionStats stats{};
        EXPECT_EQ(frame(100 + c.gap, rotation_z(0.2), 1, nullptr, &stats), c.pairs) << c.gap;
        EXPECT_EQ(stats.unmatched, 1 - c.pairs) << c.gap;
        EXPECT_EQ(stats.frame_gap, c.pairs ? c.gap : 0u) << c.gap;
    }
    psx_motion_begin(set_.get(), 200);
    EXPECT_EQ(psx_motion_track(set_.get(), 0, kObj, 1), 0);
    EXPECT_EQ(psx_motion_track(set_.get(), 8, kObj, 1), 0);
    EXPECT_EQ(psx_motion_track(nullptr, 1, kObj, 1), 0);
    PSXMotionStats stats{};
    psx_motion_prepare(set_.get(), nullptr, &stats);
    EXPECT_EQ(stats.entries, 0u);
    EXPECT_EQ(psx_motion_identity(1, 2, 3), psx_motion_identity(1, 2, 3));
    EXPECT_NE(psx_motion_identity(1, 2, 3), psx_motion_identity(3, 2, 1));
}

TEST_F(Motion, TrackingTwiceInAFrameKeepsTheSecondValue) {
    psx_mod_write_word(kScalar, 10);
    psx_motion_begin(set_.get(), 1);
    psx_motion_track(set_.get(), 6, kScalar, 1);
    psx_motion_prepare(set_.get(), nullptr, nullptr);
    psx_motion_begin(set_.get(), 2);
    psx_mod_write_word(kScalar, 20);
    psx_motion_track(set_.get(), 6, kScalar, 1);
    psx_mod_write_word(kScalar, 30);
    psx_motion_track(set_.get(), 6, kScalar, 1);
    PSXMotionStats stats{};
    EXPECT_EQ(psx_motion_prepare(set_.get(), nullptr, &stats), 1u);
    EXPECT_EQ(stats.entries, 1u);
    int32_t v = 0;
    EXPECT_EQ(psx_motion_blend_at(set_.get(), 6, kScalar, &v, 0.5), 1);
    EXPECT_EQ(v, 20) << "10 to 30";
    EXPECT_EQ(psx_motion_blend_at(set_.get(), 6, kScalar + 4, &v, 0.5), -1);
}

TEST_F(Motion, TurnLimitsAndImproperMatrices) {
    PSXMotionLimits limits{0, 0.5};
    frame(1, rotation_z(0.0), 7);
    PSXMotionStats stats{};
    EXPECT_EQ(frame(2, rotation_z(0.6), 7, &limits, &stats), 0u);
    EXPECT_EQ(stats.rejected, 1u);
    frame(3, rotation_z(0.0), 7);
    EXPECT_EQ(frame(4, rotation_z(0.4), 7, &limits), 1u);

    // Exactly one improper matrix (a mirrored row) is never paired without
    // limits; two improper ones are.
    PSXMotionMatrix mirrored = rotation_z(0.2);
    for (int i = 6; i < 9; ++i) mirrored.m[i] = int16_t(-mirrored.m[i]);
    frame(5, rotation_z(0.1), 7);
    EXPECT_EQ(frame(6, mirrored, 7, nullptr, &stats), 0u);
    EXPECT_EQ(stats.rejected, 1u);
    PSXMotionMatrix mirrored2 = rotation_z(0.3);
    for (int i = 6; i < 9; ++i) mirrored2.m[i] = int16_t(-mirrored2.m[i]);
    EXPECT_EQ(frame(7, mirrored2, 7), 1u);
    psx_motion_apply(set_.get(), 0.5);
    PSXMotionMatrix back{};
    psx_motion_read_matrix(kObj, &back);
    const PSXMotionMatrix want = rotation_z(0.25);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back.m[i], want.m[i], 2) << i;
    EXPECT_EQ(back.m[8], -4096) << "both improper: the blend keeps the mirror";
}

TEST_F(Motion, AMatrixOffTheSphereBlendsEntryByEntry) {
    PSXMotionMatrix a = rotation_z(0.0), b = rotation_z(0.0);
    a.m[0] = 4300;  // the first row is 5 % long
    b.m[0] = 4300 + 4000;
    frame(1, a, 7);
    EXPECT_EQ(frame(2, b, 7), 1u);
    psx_motion_apply(set_.get(), 0.5);
    PSXMotionMatrix back{};
    psx_motion_read_matrix(kObj, &back);
    EXPECT_EQ(back.m[0], 4300 + 2000);
    b.m[0] = int16_t(4300 - 4097);  // more than 4,096 away
    frame(3, a, 7);
    PSXMotionStats stats{};
    EXPECT_EQ(frame(4, b, 7, nullptr, &stats), 0u);
    EXPECT_EQ(stats.rejected, 1u);
}

TEST_F(Motion, AnglesWrapAndScalarsRound) {
    psx_mod_write_half(kAngles, 4090);
    psx_mod_write_word(kScalar, uint32_t(-3));
    psx_motion_begin(set_.get(), 1);
    psx_motion_track(set_.get(), 5, kAngles, 1);
    psx_motion_track(set_.get(), 6, kScalar, 1);
    psx_motion_prepare(set_.get(), nullptr, nullptr);
    psx_mod_write_half(kAngles, 6);
    psx_mod_write_word(kScalar, 0);
    psx_motion_begin(set_.get(), 2);
    psx_motion_track(set_.get(), 5, kAngles, 1);
    psx_motion_track(set_.get(), 6, kScalar, 1);
    EXPECT_EQ(psx_motion_prepare(set_.get(), nullptr, nullptr), 2u);
    int32_t angles[3] = {};
    EXPECT_EQ(psx_motion_blend_at(set_.get(), 5, kAngles, angles, 0.5), 1);
    EXPECT_EQ(angles[0], 4096) << "a step of 12 across the wrap";
    int32_t scalar = 0;
    psx_motion_blend_at(set_.get(), 6, kScalar, &scalar, 0.5);
    EXPECT_EQ(scalar, -2) << "-1.5 rounds away from zero";
    psx_motion_apply(set_.get(), 0.5);
    EXPECT_EQ(psx_mod_read_half(kAngles), 0u) << "written masked to 12 bits";
}

TEST_F(Motion, BlendMatrixEnds) {
    const PSXMotionMatrix a = rotation_z(0.3, 100), b = rotation_z(1.0, 300);
    PSXMotionMatrix out{};
    ASSERT_EQ(psx_motion_blend_matrix(&a, &b, &out, 0.0, 0), 1);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(out.m[i], a.m[i], 1) << i;
    EXPECT_EQ(out.tr[0], 100);
    ASSERT_EQ(psx_motion_blend_matrix(&a, &b, &out, 1.0, 0), 1);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(out.m[i], b.m[i], 1) << i;
    EXPECT_EQ(out.tr[0], 300);
    // Beyond the turn limit: b's rotation and translation.
    EXPECT_EQ(psx_motion_blend_matrix(&a, &b, &out, 0.5, 0.5), 0);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out.m[i], b.m[i]) << i;
    EXPECT_EQ(out.tr[0], 300);
}

}  // namespace

// ADSR envelopes and volume sweeps, stepped directly.
#include "spu_test_util.h"

#include <vector>

using namespace spu_test;

namespace {

struct AdsrCase {
    const char* name;
    uint16_t lo, hi;
    uint8_t phase;
    uint16_t level;
    int steps;
    uint16_t expect_level;
    uint8_t expect_phase;
};

// adsr low: 15 attack exp, 14-8 attack rate, 7-4 decay shift, 3-0 sustain level
// adsr high: 15 sustain exp, 14 sustain decreasing, 12-6 sustain rate, 5 release exp, 4-0 release shift
constexpr uint16_t lo(bool exp, uint16_t attack, uint16_t decay, uint16_t sustain_level) {
    return uint16_t((exp ? 0x8000 : 0) | (attack << 8) | (decay << 4) | sustain_level);
}
constexpr uint16_t hi(bool sexp, bool sdec, uint16_t srate, bool rexp, uint16_t rshift) {
    return uint16_t((sexp ? 0x8000 : 0) | (sdec ? 0x4000 : 0) | (srate << 6) | (rexp ? 0x20 : 0) | rshift);
}

TEST_F(SpuTest, AdsrPhases) {
    const std::vector<AdsrCase> cases = {
        // Attack: rate 0 steps 7 << 11 = 14336 per frame.
        {"linear attack", lo(false, 0, 15, 15), 0, SPU_PHASE_ATTACK, 0, 1, 14336, SPU_PHASE_ATTACK},
        {"attack clamps at full", lo(false, 0, 15, 15), 0, SPU_PHASE_ATTACK, 28672, 1, 0x7FFF, SPU_PHASE_ATTACK},
        // Full level: decay takes over in the same step; shift 0 halves
        // (-16384 * 0x7FFF >> 15 = -16384), threshold (7 + 1) * 0x800 = 0x4000.
        {"full attack switches to decay and steps", lo(false, 0, 0, 7), 0, SPU_PHASE_ATTACK, 0x7FFF, 1, 0x3FFF,
         SPU_PHASE_SUSTAIN},
        {"decay above the sustain threshold stays", lo(false, 0, 0, 3), 0, SPU_PHASE_ATTACK, 0x7FFF, 1, 0x3FFF,
         SPU_PHASE_DECAY},
        // rate 3: step 4 << 11 = 8192; rate 43 (0x2B): 4 << 1 = 8 every frame.
        {"attack step bits", lo(false, 3, 0, 0), 0, SPU_PHASE_ATTACK, 100, 1, 8292, SPU_PHASE_ATTACK},
        {"attack rate 43", lo(false, 43, 0, 0), 0, SPU_PHASE_ATTACK, 100, 3, 124, SPU_PHASE_ATTACK},
        // rate 48: step 7, counter increment 0x4000: one step per two frames.
        {"attack rate 48", lo(false, 48, 0, 0), 0, SPU_PHASE_ATTACK, 100, 5, 114, SPU_PHASE_ATTACK},
        // Exponential attack above 0x6000: rate < 40 quarters the step.
        {"exp attack slow above 0x6000", lo(true, 0, 0, 0), 0, SPU_PHASE_ATTACK, 0x6000, 1, 0x6000 + 3584,
         SPU_PHASE_ATTACK},
        {"exp attack below 0x6000 is linear", lo(true, 3, 0, 0), 0, SPU_PHASE_ATTACK, 0x5FFF, 1, 0x7FFF,
         SPU_PHASE_ATTACK},
        // rate 40: step 7 << 1 = 14, halved to 7, counter 0x4000: two frames per step.
        {"exp attack rate 40 one frame", lo(true, 40, 0, 0), 0, SPU_PHASE_ATTACK, 0x6000, 1, 0x6000,
         SPU_PHASE_ATTACK},
        {"exp attack rate 40 two frames", lo(true, 40, 0, 0), 0, SPU_PHASE_ATTACK, 0x6000, 2, 0x6007,
         SPU_PHASE_ATTACK},
        // rate 44: step 7, increment 0x8000 >> 2: four frames per step.
        {"exp attack rate 44", lo(true, 44, 0, 0), 0, SPU_PHASE_ATTACK, 0x6000, 4, 0x6007, SPU_PHASE_ATTACK},
        {"exp attack rate 44 three frames", lo(true, 44, 0, 0), 0, SPU_PHASE_ATTACK, 0x6000, 3, 0x6000,
         SPU_PHASE_ATTACK},
        {"attack rate 0x7F never moves", lo(false, 0x7F, 0, 0), 0, SPU_PHASE_ATTACK, 5, 70000, 5, SPU_PHASE_ATTACK},
        // Decay shift 11: -8 * level >> 15 (floors), every frame; shift 12 every second frame.
        {"decay shift 11", lo(false, 0, 11, 0), 0, SPU_PHASE_DECAY, 0x4000, 1, 0x4000 - 4, SPU_PHASE_DECAY},
        {"decay shift 12 one frame", lo(false, 0, 12, 0), 0, SPU_PHASE_DECAY, 0x4000, 1, 0x4000, SPU_PHASE_DECAY},
        {"decay shift 12 two frames", lo(false, 0, 12, 0), 0, SPU_PHASE_DECAY, 0x4000, 2, 0x4000 - 4,
         SPU_PHASE_DECAY},
        {"decay to zero still enters sustain", lo(false, 0, 0, 0), 0, SPU_PHASE_DECAY, 1, 1, 0, SPU_PHASE_SUSTAIN},
        {"decay slows as the level falls", lo(false, 0, 0, 0), 0, SPU_PHASE_DECAY, 0x7FFF, 3, 0x0FFF,
         SPU_PHASE_DECAY},
        // Sustain.
        {"sustain increase floors at full", 0, hi(false, false, 0, false, 0), SPU_PHASE_SUSTAIN, 0x7000, 1, 0x7FFF,
         SPU_PHASE_SUSTAIN},
        {"sustain linear decrease", 0, hi(false, true, 0, false, 0), SPU_PHASE_SUSTAIN, 0x7000, 1, 0x7000 - 16384,
         SPU_PHASE_SUSTAIN},
        {"sustain decrease floors at zero", 0, hi(false, true, 0, false, 0), SPU_PHASE_SUSTAIN, 0x100, 1, 0,
         SPU_PHASE_SUSTAIN},
        {"sustain exp decrease scales", 0, hi(true, true, 0, false, 0), SPU_PHASE_SUSTAIN, 0x4000, 1, 0x2000,
         SPU_PHASE_SUSTAIN},
        {"sustain exp increase rate 41", 0, hi(true, false, 41, false, 0), SPU_PHASE_SUSTAIN, 0x6000, 2,
         0x6000 + 6, SPU_PHASE_SUSTAIN},
        {"sustain rate 0x7F frozen", 0, hi(false, true, 0x7F, false, 0), SPU_PHASE_SUSTAIN, 0x1234, 70000, 0x1234,
         SPU_PHASE_SUSTAIN},
        {"sustain rate 0x7E moves after 32768 frames", 0, hi(false, true, 0x7E, false, 0), SPU_PHASE_SUSTAIN,
         0x1234, 32768, 0x1234 - 6, SPU_PHASE_SUSTAIN},
        {"sustain rate 0x7E one frame short", 0, hi(false, true, 0x7E, false, 0), SPU_PHASE_SUSTAIN, 0x1234, 32767,
         0x1234, SPU_PHASE_SUSTAIN},
        // Release.
        {"linear release", 0, hi(false, false, 0, false, 0), SPU_PHASE_RELEASE, 0x7FFF, 1, 0x3FFF,
         SPU_PHASE_RELEASE},
        {"linear release to zero", 0, hi(false, false, 0, false, 0), SPU_PHASE_RELEASE, 0x7FFF, 3, 0,
         SPU_PHASE_RELEASE},
        {"exp release scales", 0, hi(false, false, 0, true, 0), SPU_PHASE_RELEASE, 0x4000, 1, 0x2000,
         SPU_PHASE_RELEASE},
        {"release shift 10", 0, hi(false, false, 0, false, 10), SPU_PHASE_RELEASE, 0x100, 1, 0x100 - 16,
         SPU_PHASE_RELEASE},
        {"release shift 13 every 4 frames", 0, hi(false, false, 0, false, 13), SPU_PHASE_RELEASE, 0x100, 4,
         0x100 - 8, SPU_PHASE_RELEASE},
        {"release shift 31 never changes", 0, hi(false, false, 0, false, 31), SPU_PHASE_RELEASE, 0x100, 70000,
         0x100, SPU_PHASE_RELEASE},
    };
    for (const AdsrCase& c : cases) {
        spu_init();
        vwr(0, 0x8, c.lo);
        vwr(0, 0xA, c.hi);
        SpuVoice& vc = g_spu.voices[0];
        vc.active = 1;
        vc.env_phase = c.phase;
        vc.env_level = c.level;
        for (int i = 0; i < c.steps; ++i) adsr_run(0, vc);
        EXPECT_EQ(vc.env_level, c.expect_level) << c.name;
        EXPECT_EQ(vc.env_phase, c.expect_phase) << c.name;
    }
}

TEST_F(SpuTest, AttackClampsThenDecaysOnTheFollowingStep) {
    vwr(0, 0x8, lo(false, 0, 0, 15));
    SpuVoice& vc = g_spu.voices[0];
    const uint16_t expect[] = {14336, 28672, 0x7FFF, 0x3FFF};
    const uint8_t phase[] = {SPU_PHASE_ATTACK, SPU_PHASE_ATTACK, SPU_PHASE_ATTACK, SPU_PHASE_SUSTAIN};
    for (int i = 0; i < 4; ++i) {
        adsr_run(0, vc);
        EXPECT_EQ(vc.env_level, expect[i]) << "step " << i;
        EXPECT_EQ(vc.env_phase, phase[i]) << "step " << i;
    }
}

struct SweepCase {
    const char* name;
    uint16_t reg;
    int16_t level;
    int steps;
    int16_t expect;
};

// Sweep register: 15 sweep, 14 exponential, 13 decreasing, 12 negative phase, 6-0 rate.
TEST_F(SpuTest, VolumeSweeps) {
    const std::vector<SweepCase> cases = {
        {"fixed volume does not sweep", 0x0000, 0x1234, 10, 0x1234},
        {"linear increase", 0x8000, 0, 1, 14336},
        {"increase clamps", 0x8000, 0x7000, 1, 0x7FFF},
        {"linear decrease", 0xA000, 0x7FFF, 1, 0x7FFF - 16384},
        {"decrease clamps at zero", 0xA000, 0x100, 1, 0},
        {"exp decrease slows", 0xE000, 0x7FFF, 2, 8191},
        {"exp increase above 0x6000, rate 0", 0xC000, 0x6000, 1, 0x6000 + 3584},
        {"exp increase rate 42, one step per two frames", 0xC02A, 0x6000, 1, 0x6000},
        {"exp increase rate 42, after two frames", 0xC02A, 0x6000, 2, 0x6000 + 5},
        {"exp increase rate 42 below 0x6000 is linear", 0xC02A, 0x5000, 1, 0x5000 + 10},
        {"negative phase increases the magnitude", 0x9000, -0x4000, 1, -(0x4000 + 14336)},
        {"negative phase with a positive level starts from zero", 0x9000, 0x100, 1, -14336},
        {"rate 0x7F never moves", 0x807F, 0x1000, 70000, 0x1000},
        {"rate 0x7E waits 32768 frames", 0x807E, 0x1000, 32768, 0x1000 + 5},
        {"rate 0x7E one frame short", 0x807E, 0x1000, 32767, 0x1000},
    };
    for (const SweepCase& c : cases) {
        SpuSweep sw{c.level, 0};
        for (int i = 0; i < c.steps; ++i) sweep_env_step(sw, c.reg);
        EXPECT_EQ(sw.level, c.expect) << c.name;
    }
}

TEST_F(SpuTest, ExponentialDecreaseSlowsAsTheLevelFalls) {
    SpuSweep sw{0x7FFF, 0};
    int16_t prev = sw.level;
    int prev_drop = 1 << 30;
    for (int i = 0; i < 8; ++i) {
        sweep_env_step(sw, 0xE000);
        const int drop = prev - sw.level;
        EXPECT_LT(drop, prev_drop);
        prev_drop = drop;
        prev = sw.level;
    }
}

}  // namespace

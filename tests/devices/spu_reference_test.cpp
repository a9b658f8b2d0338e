// SPU reference model: key events at frame ends, the decode ring, the
// reference sweeps and envelopes, the resampled reverb and its snapshot part.
#include "devices/spu_snapshot.h"
#include "spu_test_util.h"

#include <cstdlib>
#include <vector>

using namespace spu_test;

namespace {

class SpuReferenceTest : public ::testing::Test {
protected:
    void SetUp() override { init(nullptr); }
    void TearDown() override {
        unsetenv("PSX_GPU_DMA_MODEL");
        unsetenv("PSX_SPU_KEYOFF_MODEL");
        spu_init();
    }
    static void init(const char* keyoff_model) {
        setenv("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad", 1);
        if (keyoff_model)
            setenv("PSX_SPU_KEYOFF_MODEL", keyoff_model, 1);
        else
            unsetenv("PSX_SPU_KEYOFF_MODEL");
        spu_init();
        i_stat = 0;
        ASSERT_EQ(g_spu.reference_model, 1);
    }
    static void frames(int n) {
        for (int i = 0; i < n; ++i) spu_render_block(1);
    }
};

TEST_F(SpuReferenceTest, KeyOffTooSoonAfterKeyOnIsIgnoredByDefault) {
    const struct {
        const char* keyoff_model;
        int frames_between;  // frames rendered between the key-on and key-off frames
        bool released;
    } cases[] = {{nullptr, 0, false}, {nullptr, 1, true}, {"octoshock-1.11.9", 0, true}};
    for (const auto& c : cases) {
        init(c.keyoff_model);
        wr(kSpuCtrl, kEnable | 0x4000);
        setup_voice(0, 0x1000, 0x1000, 0x1000);
        put_block_fill(0x1000, 0x00, 0x02, 0x11);
        key_on_voice(0);
        EXPECT_EQ(voice(0).env_phase, SPU_PHASE_RELEASE) << "nothing happens at the write";
        frames(1);  // frame N: the key-on is applied at its end
        ASSERT_EQ(voice(0).env_phase, SPU_PHASE_ATTACK);
        EXPECT_EQ(g_spu.ref.key_on_delay[0], 4);
        frames(c.frames_between);
        key_off_voice(0);
        frames(1);
        EXPECT_EQ(voice(0).env_phase == SPU_PHASE_RELEASE, c.released)
            << (c.keyoff_model ? c.keyoff_model : "default") << " after " << c.frames_between;
    }
}

TEST_F(SpuReferenceTest, KeyOffOfTheSameFrameRunsBeforeKeyOn) {
    wr(kSpuCtrl, kEnable);
    setup_voice(5, 0x1000, 0x1000, 0x1000);
    key_on_voice(5);
    frames(1);
    frames(3);  // delay down to 1: a key-off would now take effect
    key_off_voice(5);
    key_on_voice(5);
    frames(1);
    EXPECT_EQ(voice(5).env_phase, SPU_PHASE_ATTACK);
    EXPECT_EQ(g_spu.ref.key_on_delay[5], 4);
    EXPECT_EQ(g_spu.ref.pending_kon | g_spu.ref.pending_koff, 0u);
}

TEST_F(SpuReferenceTest, HighKeyRegisterKeepsVoicesBelow24) {
    wr(0x18A, 0xFFFF);
    EXPECT_EQ(g_spu.ref.pending_kon, 0xFF0000u);
}

TEST_F(SpuReferenceTest, ClearingSpuEnableReleasesEveryVoiceToZero) {
    wr(kSpuCtrl, kEnable);
    for (int v = 0; v < SPU_HW_VOICES; ++v) setup_voice(v, 0x1000, 0x1000, 0x1000);
    wr(0x188, 0xFFFF);
    wr(0x18A, 0xFF);
    frames(1);
    g_spu.voices[9].env_level = 0x1234;
    g_spu.voices[9].env_phase = SPU_PHASE_SUSTAIN;
    wr(kSpuCtrl, 0);
    frames(1);
    for (int v = 0; v < SPU_HW_VOICES; ++v) {
        EXPECT_EQ(voice(v).env_phase, SPU_PHASE_RELEASE) << v;
        EXPECT_EQ(voice(v).env_level, 0) << v;
    }
}

TEST_F(SpuReferenceTest, EnvelopeRegisterWriteSetsTheLevel) {
    vwr(3, 0xC, 0x2345);
    EXPECT_EQ(voice(3).env_level, 0x2345);
}

TEST_F(SpuReferenceTest, CpuWrittenRepeatAddressOverridesRepeatStartFlags) {
    for (bool cpu_write : {false, true}) {
        init(nullptr);
        wr(kSpuCtrl, kEnable);
        setup_voice(2, 0x1000, 0x2000, 0x3000);
        put_block_fill(0x2000, 0x00, 0x04, 0x00);  // repeat-start flag
        key_on_voice(2);
        frames(1);
        if (cpu_write) vwr(2, 0xE, 0x4000 / 8);
        frames(1);  // the first decode reads the block header
        EXPECT_EQ(voice(2).repeat_addr, cpu_write ? 0x4000u : 0x2000u) << cpu_write;
        EXPECT_EQ(rd(2 * 16 + 0xE), cpu_write ? 0x4000 / 8 : 0x2000 / 8) << cpu_write;
    }
}

TEST_F(SpuReferenceTest, DecodeRingTakesFourSamplesPerStep) {
    wr(kSpuCtrl, kEnable);
    setup_voice(0, 0, 0x1000, 0x1000);
    // shift 12, filter 0: nibble n gives n sign-extended; shift 13: -128 or 0.
    std::array<uint8_t, 14> d{};
    d[0] = 0x21;
    d[1] = 0xF7;
    put_block(0x1000, 0x0C, 0x00, d);
    key_on_voice(0);
    frames(1);  // key-on applied at the end
    frames(1);
    const SpuSourceDecode& r = g_spu.ref.source_decode[0];
    EXPECT_EQ(r.fill, 4);
    EXPECT_EQ(r.samples[0], 1);
    EXPECT_EQ(r.samples[1], 2);
    EXPECT_EQ(r.samples[2], 7);
    EXPECT_EQ(r.samples[3], -1);
    EXPECT_EQ(voice(0).cur_addr, 0x1004u);
    frames(7);  // pitch 0: the ring fills to 12 and then stops decoding
    EXPECT_EQ(r.fill, 12);
    EXPECT_EQ(voice(0).cur_addr, 0x1008u);

    init(nullptr);
    wr(kSpuCtrl, kEnable);
    put_block(0x1010, 0x0D, 0x00, std::array<uint8_t, 14>{0x8F, 0x71});
    setup_voice(0, 0, 0x1010, 0x1010);
    key_on_voice(0);
    frames(2);
    const int16_t expect[4] = {-128, -128, 0, 0};  // low nibble first: F, 8, 1, 7
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g_spu.ref.source_decode[0].samples[i], expect[i]) << i;
}

TEST_F(SpuReferenceTest, UnmuteClearSilencesVoicesButNotCdAudio) {
    for (bool unmute : {false, true}) {
        init(nullptr);
        const uint16_t ctrl = uint16_t(kEnable | 1 | (unmute ? 0x4000 : 0));
        wr(kSpuCtrl, ctrl);
        wr(0x180, 0x3FFF);
        wr(0x182, 0x3FFF);
        wr(0x1B0, 0x4000);
        wr(0x1B2, 0x4000);
        setup_voice(0, 0x1000, 0x1000, 0x1000);
        put_block_fill(0x1000, 0x00, 0x02, 0x77);
        key_on_voice(0);
        frames(1);
        vwr(0, 0xC, 0x7FFF);
        g_spu.voices[0].env_phase = SPU_PHASE_SUSTAIN;
        spu_render_block(1);
        EXPECT_EQ(spu_block_buffer()[0] != 0, unmute) << "voices with unmute " << unmute;
        const int16_t loud[2] = {0x4000, 0x4000};
        spu_cd_audio_push(loud, 1);
        vwr(0, 0xC, 0);
        spu_render_block(1);
        EXPECT_EQ(spu_block_buffer()[0], ((0x2000 * 0x7FFE) >> 15)) << "CD audio with unmute " << unmute;
    }
}

TEST_F(SpuReferenceTest, SweepFollowsTheReferenceRules) {
    const struct {
        const char* name;
        uint16_t reg;
        int16_t level;
        uint32_t counter;
        int16_t level_after;
        uint32_t counter_after;
    } cases[] = {
        {"fixed volume is twice the register", 0x1234, 0, 0, 0x2468, 0},
        {"linear increase shift 0 step 0: +7<<11", 0x8000, 100, 0, 100 + (7 << 11), 0},
        {"linear increase clamps", 0x8000, 32000, 0, 32767, 0},
        {"linear decrease phase clear floors at 0", 0xA000, 100, 0, 0, 0},
        {"decrease with phase set stays negative", 0xB000, -20000, 0, -20000 + (7 << 11), 0},
        {"decrease with phase set caps at 0", 0xB000 | 3, 10, 0, 0, 0},
        {"shift 13 counts 0x2000 per step", 0x8000 | (13 << 2), 5, 0, 5, 0x2000},
        {"shift 13 steps when the counter reaches bit 15", 0x8000 | (13 << 2), 5, 0x6000, 12, 0},
        {"exponential increase above 0x5FFF quarters the step", 0xC000, 0x6000, 0, 0x6000 + ((7 << 11) >> 2), 0},
        {"exponential decrease scales by level", 0xE000, 0x4000, 0, 0x4000 + ((-8 << 11) * 0x4000 >> 15), 0},
        {"rate 0x7F is frozen", 0x807F, 77, 0, 77, 0},
        {"shift 31 otherwise creeps by 1", 0x807C, 77, 0, 77, 1},
    };
    for (const auto& c : cases) {
        SpuSweep sw{c.level, c.counter};
        spu_ref_sweep_step(sw, c.reg);
        EXPECT_EQ(sw.level, c.level_after) << c.name;
        EXPECT_EQ(sw.counter, c.counter_after) << c.name;
    }
}

TEST_F(SpuReferenceTest, AttackReachingFullLevelMovesToDecayInTheSameStep) {
    wr(kSpuCtrl, kEnable);
    // Linear attack shift 0 step 0 (+0x3800 a step), decay shift 0, sustain level 0xF.
    setup_voice(0, 0x1000, 0x1000, 0x1000, 0x000F, 0x0000);
    key_on_voice(0);
    frames(1 + 4);  // key-on, then the four frames of delay
    EXPECT_EQ(voice(0).env_level, 0);
    frames(2);
    EXPECT_EQ(voice(0).env_level, 0x7000);
    EXPECT_EQ(voice(0).env_phase, SPU_PHASE_ATTACK);
    frames(1);
    EXPECT_EQ(voice(0).env_level, 0x7FFF);
    EXPECT_EQ(voice(0).env_phase, SPU_PHASE_DECAY);
    frames(1);  // decay: -8<<11 scaled by the level; below (15 + 1) * 0x800 ends it
    EXPECT_EQ(voice(0).env_phase, SPU_PHASE_SUSTAIN);
}

TEST_F(SpuReferenceTest, ReverbTermComesFromTheOutputRing) {
    wr(kSpuCtrl, kEnable);
    wr(0x184, 0x7FFF);
    wr(0x186, 0x4000);
    for (int i = 0; i < 32; ++i) {
        g_spu.ref.rvb_out[0][i] = int16_t(100 * i);
        g_spu.ref.rvb_out[1][i] = int16_t(-100 * i);
    }
    g_spu.ref.rvb_pos = 6;  // even: q = 3, term from entry 25
    int32_t l = 0, r = 0;
    spu_ref_reverb(1000, -1000, &l, &r);
    EXPECT_EQ(l, (2500 * 0x7FFF) >> 15);
    EXPECT_EQ(r, (-2500 * 0x4000) >> 15);
    EXPECT_EQ(g_spu.ref.rvb_in[0][6], 1000);
    EXPECT_EQ(g_spu.ref.rvb_pos, 7);

    // Odd: one step runs; with the work area silent the output ring holds 0
    // at q, and the term is the half-band upsample of the ring.
    std::memset(g_spu.ref.rvb_out, 0, sizeof(g_spu.ref.rvb_out));
    g_spu.ref.rvb_out[0][(3 + 22) & 31] = 1000;  // pair j = 1 for q = 3
    spu_ref_reverb(0, 0, &l, &r);
    EXPECT_EQ(l, (((0x2806 * 1000) >> 14) * 0x7FFF) >> 15);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(g_spu.ref.rvb_pos, 8);
}

TEST_F(SpuReferenceTest, ReverbDownsamplesWithTheHalfBandTaps) {
    wr(kSpuCtrl, kEnable | 0x80);
    wr(0x1FC, 0x4000);  // input volume 1.0 in 1/16384
    wr(0x1CE, 0);
    wr(0x1C4, 0x7FFF);
    wr(0x1A2, 0x1000);
    // Every other tap of both sides away from the left same-side reflection.
    const uint16_t apart[][2] = {{0x1E4, 0x10}, {0x1F4, 0x20}, {0x1F8, 0x30}, {0x1D6, 0x40},
                                 {0x1E6, 0x50}, {0x1F6, 0x60}, {0x1FA, 0x70}};
    for (const auto& a : apart) wr(a[0], a[1]);
    g_spu.reverb_cur = 0x8000;
    // Impulse at the centre tap of p = 1: x[(1 + 45) & 63].
    g_spu.ref.rvb_in[0][46] = 0x4000;
    g_spu.ref.rvb_pos = 1;
    int32_t l = 0, r = 0;
    spu_ref_reverb(0, 0, &l, &r);
    // in = (0x4000 * 0x4000) >> 15 = 0x2000; x1 = in >> 1; y = ((x1 * 0x7FFF) >> 14) >> 1 at [mLSAME].
    const int32_t x1 = 0x2000 >> 1;
    const int32_t y = (((x1 * 0x7FFF) >> 14) + 0) >> 1;
    // mLSAME register is 0: its word sits at current address / 2 (+ bit 18 wrap).
    EXPECT_EQ(ram16(0x8000), y);
    EXPECT_EQ(g_spu.reverb_cur, 0x8002u);
}

TEST_F(SpuReferenceTest, ReverbStoresNeedTheReverbEnableBit) {
    wr(kSpuCtrl, kEnable);
    g_spu.reverb_cur = 0x8000;
    put16(0x8000, 0x1111);
    src_rvb_tap_store(0, 0x2222);
    EXPECT_EQ(ram16(0x8000), 0x1111);
    wr(kSpuCtrl, kEnable | 0x80);
    src_rvb_tap_store(0, 0x2222);
    EXPECT_EQ(ram16(0x8000), 0x2222);
    EXPECT_EQ(src_rvb_tap_load(0, 0), 0x2222);
}

// Renders a small hand-built image and checks the output against the values
// the rules give, frame by frame: a held envelope at full level on a constant
// decoded sample through fixed volumes.
TEST_F(SpuReferenceTest, HandBuiltImageRendersItsGoldenSamples) {
    wr(kSpuCtrl, kEnable | 0x4000);
    wr(0x180, 0x3FFF);
    wr(0x182, 0x3FFF);
    setup_voice(0, 0x1000, 0x1000, 0x1000, 0x0000, 0x1FC0, 0x3FFF, 0x1FFF);
    put_block_fill(0x1000, 0x08, 0x02, 0x44);  // shift 8: every sample 4 << 4 = 64
    key_on_voice(0);
    frames(1);
    vwr(0, 0xC, 0x7FFF);
    g_spu.voices[0].env_phase = SPU_PHASE_SUSTAIN;
    std::vector<int16_t> got;
    for (int i = 0; i < 12; ++i) {
        spu_render_block(1);
        got.push_back(spu_block_buffer()[0]);
        got.push_back(spu_block_buffer()[1]);
    }
    // The decoder stays ahead of a one-sample pitch, so every frame
    // interpolates four samples of 64 at phase 0: the weights 4744, 22962,
    // 4807 and 84 give 63; the envelope 0x7FFF gives 62; left volume 0x7FFE
    // and main 0x7FFE give 61 then 60, right volume 0x3FFE gives 30 then 29.
    const std::vector<int16_t> golden = {60, 29, 60, 29, 60, 29, 60, 29, 60, 29, 60, 29,
                                         60, 29, 60, 29, 60, 29, 60, 29, 60, 29, 60, 29};
    EXPECT_EQ(got, golden);
}

TEST_F(SpuReferenceTest, SnapshotCarriesTheReferencePart) {
    wr(kSpuCtrl, kEnable);
    setup_voice(0, 0x1000, 0x1000, 0x1000);
    key_on_voice(0);
    frames(3);
    wr(0x18C, 0x0004);
    g_spu.ref.rvb_in[1][63] = -7;
    g_spu.ref.rvb_pos = 33;
    ASSERT_EQ(spu_snapshot_bytes(), 5433u);
    std::vector<uint8_t> sec(spu_snapshot_bytes());
    ASSERT_TRUE(spu_snapshot_write(sec.data()));
    EXPECT_EQ(std::memcmp(sec.data() + 3312, "SPK3", 4), 0);
    const SpuReference saved = g_spu.ref;
    std::memset(&g_spu.ref, 0, sizeof(g_spu.ref));
    ASSERT_TRUE(spu_snapshot_read(sec.data(), sec.size()));
    EXPECT_EQ(std::memcmp(&g_spu.ref.source_decode, &saved.source_decode, sizeof(saved.source_decode)), 0);
    EXPECT_EQ(g_spu.ref.pending_koff, 4u);
    EXPECT_EQ(g_spu.ref.key_on_delay[0], saved.key_on_delay[0]);
    EXPECT_EQ(g_spu.ref.rvb_in[1][63], -7);
    EXPECT_EQ(g_spu.ref.rvb_pos, 33);

    const struct {
        const char* name;
        size_t offset;
        uint8_t value;
    } bad[] = {{"tag", 3312, 'X'}, {"pending mask bit 24", 3312 + 4 + 3, 1}, {"key-on delay 5", 3312 + 12, 5},
               {"ring read position 32", 3312 + 36 + 64, 32}, {"ring fill 15", 3312 + 36 + 66, 15},
               {"reverb ring position 64", 3312 + 2100, 64}};
    for (const auto& b : bad) {
        std::vector<uint8_t> s = sec;
        s[b.offset] = b.value;
        const char* why = nullptr;
        EXPECT_FALSE(spu_snapshot_validate(s.data(), s.size(), &why)) << b.name;
    }

    // Sections of the other model are refused both ways.
    unsetenv("PSX_GPU_DMA_MODEL");
    spu_init();
    EXPECT_FALSE(spu_snapshot_validate(sec.data(), sec.size(), nullptr));
    std::vector<uint8_t> plain(spu_snapshot_bytes());
    ASSERT_TRUE(spu_snapshot_write(plain.data()));
    init(nullptr);
    EXPECT_FALSE(spu_snapshot_validate(plain.data(), plain.size(), nullptr));
}

}  // namespace

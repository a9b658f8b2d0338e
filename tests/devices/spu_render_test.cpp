// SPU render block: ADPCM decode, interpolation, pitch, noise, end flags,
// CD input, capture, reverb and mixing, driven with spu_render_block.
#include "devices/audio_trace.h"
#include "spu_test_util.h"

#include <vector>

using namespace spu_test;

namespace {

TEST(SpuGaussTable, AnchorsAndFourTapSums) {
    EXPECT_EQ(spu_gauss_table[0], -1);
    EXPECT_EQ(spu_gauss_table[511], 22963);
    for (int i = 0; i < 256; ++i) {
        const int sum = spu_gauss_table[i] + spu_gauss_table[255 - i] + spu_gauss_table[256 + i] +
                        spu_gauss_table[511 - i];
        EXPECT_GE(sum, 32639) << "i=" << i;
        EXPECT_LE(sum, 32641) << "i=" << i;
    }
}

struct DecodeCase {
    const char* name;
    uint8_t header;
    std::array<uint8_t, 14> data;
    std::vector<int16_t> expect;  // first samples of the decoded block
};

// Decodes one block through voice 0 (pitch 0 keeps it on the block).
const int16_t* decode_one(uint8_t header, const std::array<uint8_t, 14>& data) {
    spu_init();
    wr(kSpuCtrl, kEnable);
    put_block(0x1000, header, 0, data);
    setup_voice(0, 0, 0x1000, 0x1000);
    key_on_voice(0);
    spu_render_block(1);
    return &g_spu.voices[0].samples[3];
}

TEST_F(SpuTest, AdpcmDecode) {
    const std::array<uint8_t, 14> nibbles = {0x21, 0x87, 0xF0};
    const std::vector<DecodeCase> cases = {
        {"shift 12 sign-extends nibbles", 0x0C, nibbles, {1, 2, 7, -8, 0, -1, 0}},
        {"shift 0 keeps the top nibble", 0x00, {0x81}, {4096, -32768, 0}},
        {"shift 13 decodes like 12", 0x0D, nibbles, {1, 2, 7, -8, 0, -1, 0}},
        {"shift 15 decodes like 12", 0x0F, nibbles, {1, 2, 7, -8, 0, -1, 0}},
        {"filter 5 decodes like 0", 0x5C, nibbles, {1, 2, 7, -8, 0, -1, 0}},
        {"filter 15 decodes like 0", 0xFC, nibbles, {1, 2, 7, -8, 0, -1, 0}},
        // filter 1: (60 * h1 + 32) >> 6
        {"filter 1", 0x10, {0x01}, {4096, 3840, 3600, 3375}},
        // filter 2: (-52 * h2 + 115 * h1 + 32) >> 6
        {"filter 2", 0x20, {0x01}, {4096, 7360, 9897, 11804}},
        // filter 3: (-55 * h2 + 98 * h1 + 32) >> 6, flooring negatives
        {"filter 3 negative", 0x30, {0x0F}, {-4096, -6272, -6084}},
        // filter 4: (-60 * h2 + 122 * h1 + 32) >> 6, clamped to 16 bits
        {"filter 4 clamps", 0x40, {0x77}, {28672, 32767, 32767}},
    };
    for (const DecodeCase& c : cases) {
        const int16_t* s = decode_one(c.header, c.data);
        for (size_t i = 0; i < c.expect.size(); ++i) EXPECT_EQ(s[i], c.expect[i]) << c.name << " sample " << i;
    }
}

// Every byte value at every place in the block, at every shift, without
// prediction: each of the 28 samples is its nibble, sign-extended, shifted.
TEST_F(SpuTest, AdpcmNibblesAtEveryPlaceAndShift) {
    for (uint8_t shift = 0; shift <= 12; ++shift)
        for (int v = 0; v < 256; ++v) {
            std::array<uint8_t, 14> data;
            for (int k = 0; k < 14; ++k) data[size_t(k)] = uint8_t(v + 17 * k);
            const int16_t* s = decode_one(shift, data);
            for (int k = 0; k < 28; ++k) {
                const int nibble = (data[size_t(k / 2)] >> (k & 1 ? 4 : 0)) & 0xF;
                ASSERT_EQ(s[k], int16_t(int16_t(nibble << 12) >> shift)) << int(shift) << " " << v << " " << k;
            }
        }
}

TEST_F(SpuTest, AdpcmHistoryCarriesAcrossBlocks) {
    wr(kSpuCtrl, kEnable);
    put_block_fill(0x1000, 0x00, 0, 0x11);  // 28 x 4096
    put_block_fill(0x1010, 0x10, 0, 0x00);  // filter 1 continues from 4096
    setup_voice(0, 0x4000, 0x1000, 0x1000);
    key_on_voice(0);
    spu_render_block(8);  // 7 frames x 4 samples, then the second block
    const SpuVoice& vc = voice(0);
    EXPECT_EQ(vc.cur_addr, 0x1020u);
    EXPECT_EQ(vc.samples[0], 4096) << "history holds samples 25-27 of the previous block";
    EXPECT_EQ(vc.samples[2], 4096);
    EXPECT_EQ(vc.samples[3], 3840);
    EXPECT_EQ(vc.samples[4], 3600);
}

// An impulse of 16384 at block sample 8 through voice 1 at full envelope
// comes out as the table's taps halved, read from voice 1's capture buffer.
TEST_F(SpuTest, GaussianInterpolationImpulse) {
    struct Case {
        uint16_t pitch;
        std::vector<std::pair<uint32_t, int16_t>> frames;
    };
    const std::vector<Case> cases = {
        // n = 0: taps g[0], g[256], g[511], g[255] as the impulse moves from
        // the newest to the oldest position.
        {0x1000, {{7, 0}, {8, -1}, {9, 2434}, {10, 11480}, {11, 2402}, {12, 0}}},
        // Half speed: n alternates 0 and 128.
        {0x0800,
         {{15, 0}, {16, -1}, {17, 211}, {18, 2434}, {19, 7973}, {20, 11480}, {21, 7926}, {22, 2402}, {23, 205},
          {24, 0}}},
    };
    for (const Case& c : cases) {
        spu_init();
        wr(kSpuCtrl, kEnable);
        std::array<uint8_t, 14> data{};
        data[4] = 0x04;  // sample 8 = nibble 4 << 12
        put_block(0x1000, 0x00, 0, data);
        setup_voice(1, c.pitch, 0x1000, 0x1000);
        key_on_voice(1);
        spu_render_block(30);
        for (auto [frame, value] : c.frames)
            EXPECT_EQ(captured(2, frame), value) << "pitch " << c.pitch << " frame " << frame;
    }
}

TEST_F(SpuTest, PitchStepping) {
    struct Case {
        uint16_t pitch;
        uint64_t per_frame;  // in 1/4096 samples
    };
    const Case cases[] = {{0x0001, 1},      {0x0800, 0x800},  {0x1000, 0x1000}, {0x3FFF, 0x3FFF},
                          {0x4000, 0x4000}, {0x4001, 0x4000}, {0xFFFF, 0x4000}};
    const int frames = 1000;
    for (const Case& c : cases) {
        spu_init();
        wr(kSpuCtrl, kEnable);
        setup_voice(5, c.pitch, 0x1000, 0x1000);
        key_on_voice(5);
        spu_render_block(frames);
        EXPECT_EQ(walked(5, 0x1000), c.per_frame * frames) << "pitch " << c.pitch;
    }
}

TEST_F(SpuTest, PitchModulationUsesThePreviousVoice) {
    wr(kSpuCtrl, kEnable);
    for (uint32_t a = 0x1000; a < 0x3000; a += 16) put_block_fill(a, 0x00, 0, 0x44);  // 16384 everywhere
    setup_voice(0, 0x1000, 0x1000, 0x1000);
    setup_voice(1, 0x1000, 0x4000, 0x4000);
    wr(0x190, 0x0003);  // voices 0 and 1; voice 0 has no previous voice
    wr(0x188, 0x0003);
    spu_render_block(20);
    const uint64_t v0 = walked(0, 0x1000), v1 = walked(1, 0x4000);
    spu_render_block(100);
    EXPECT_EQ(walked(0, 0x1000) - v0, 100u * 0x1000) << "voice 0 ignores its modulation bit";
    // Voice 0 settles at (16384 * 32640 >> 15) * 0x7FFF >> 15 = 16319, so
    // voice 1 steps ((16319 + 0x8000) * 0x1000) >> 15 = 6135.
    EXPECT_EQ(walked(1, 0x4000) - v1, 100u * 6135);
}

TEST_F(SpuTest, NoiseSequenceAndVoice) {
    wr(kSpuCtrl, kEnable | (15 << 10));
    setup_voice(1, 0, 0x1000, 0x1000);
    wr(0x194, 0x0002);
    key_on_voice(1);
    const uint16_t expect[] = {1, 3, 7, 0xF, 0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFE, 0x1FFD};
    for (uint16_t e : expect) {
        spu_render_block(1);
        EXPECT_EQ(g_spu.noise_lfsr, e);
    }
    // A noise voice plays the generator as it was before this frame's clock.
    EXPECT_EQ(captured(2, 3), (0x7FFF * 7) >> 15);
    EXPECT_EQ(captured(2, 12), (0x7FFF * 0xFFE) >> 15);
}

TEST_F(SpuTest, NoiseClockRates) {
    struct Case {
        uint16_t shift, step;
        int frames, shifts;
    };
    const Case cases[] = {{15, 0, 64, 64}, {15, 3, 64, 64},   {14, 0, 64, 32}, {14, 3, 64, 56},
                          {13, 0, 64, 16}, {12, 1, 128, 20}, {0, 0, 65536, 2}};
    for (const Case& c : cases) {
        spu_init();
        wr(kSpuCtrl, uint16_t(kEnable | (c.shift << 10) | (c.step << 8)));
        int shifts = 0;
        for (int f = 0; f < c.frames; ++f) {
            const uint16_t before = g_spu.noise_lfsr;
            spu_render_block(1);
            shifts += g_spu.noise_lfsr != before;
        }
        EXPECT_EQ(shifts, c.shifts) << "shift " << c.shift << " step " << c.step;
    }
}

TEST_F(SpuTest, EndFlagWithoutRepeatStopsTheVoice) {
    wr(kSpuCtrl, kEnable);
    put_block_fill(0x1000, 0x00, 0x01, 0x11);
    put_block_fill(0x2000, 0x00, 0x00, 0x11);
    setup_voice(1, 0x4000, 0x1000, 0x2000);
    key_on_voice(1);
    spu_render_block(1);
    EXPECT_EQ(rd(0x19C), 0x0002) << "ENDX is set when the end block is decoded";
    spu_render_block(6);
    EXPECT_EQ(voice(1).active, 1);
    EXPECT_NE(captured(2, 6), 0);
    spu_render_block(1);
    EXPECT_EQ(voice(1).active, 0) << "inactive at the end of the frame that jumps";
    EXPECT_EQ(voice(1).cur_addr, 0x2010u) << "the repeat block was decoded";
    EXPECT_EQ(captured(2, 7), 0) << "decoded with level 0";
    EXPECT_EQ(rd(0x19C), 0x0002);
    key_on_voice(1);
    EXPECT_EQ(rd(0x19C), 0x0000) << "key-on clears ENDX";
}

TEST_F(SpuTest, EndFlagWithRepeatLoops) {
    wr(kSpuCtrl, kEnable);
    put_block_fill(0x1000, 0x00, 0x04, 0x11);  // repeat start
    put_block_fill(0x1010, 0x00, 0x00, 0x11);
    put_block_fill(0x1020, 0x00, 0x03, 0x11);  // end + repeat
    setup_voice(2, 0x4000, 0x1000, 0x3000);
    key_on_voice(2);
    spu_render_block(1);
    EXPECT_EQ(rd(0x2E), 0x0200) << "repeat start writes the repeat address register";
    EXPECT_EQ(voice(2).repeat_addr, 0x1000u);
    EXPECT_EQ(rd(0x19C), 0) << "no end block yet";
    spu_render_block(14);  // blocks at 0x1010 and 0x1020
    EXPECT_EQ(voice(2).cur_addr, 0x1030u);
    EXPECT_EQ(rd(0x19C), 0x0004);
    spu_render_block(7);
    EXPECT_EQ(voice(2).cur_addr, 0x1010u) << "jumped back to the repeat address";
    EXPECT_EQ(voice(2).active, 1);
    EXPECT_EQ(voice(2).env_phase, SPU_PHASE_SUSTAIN);
}

TEST_F(SpuTest, KeyOffFadesAndReleasedVoiceKeepsWalking) {
    wr(0x1A4, (0x1000 + 16 * 40) / 8);
    wr(kSpuCtrl, kEnable | kIrqEnable);
    setup_voice(0, 0x4000, 0x1000, 0x1000);  // zero blocks, no flags
    key_on_voice(0);
    spu_render_block(4);
    EXPECT_EQ(voice(0).env_level, 0x7FFF);
    key_off_voice(0);
    spu_render_block(1);
    EXPECT_EQ(voice(0).env_level, 0x3FFF);
    spu_render_block(2);
    EXPECT_EQ(voice(0).env_level, 0);
    EXPECT_EQ(voice(0).active, 0);
    EXPECT_EQ(i_stat, 0u);
    const uint32_t addr = voice(0).cur_addr;
    spu_render_block(300);
    EXPECT_GT(voice(0).cur_addr, addr) << "a silent voice with a pitch keeps decoding";
    EXPECT_EQ(i_stat, 1u << 9) << "and its block fetches still test the IRQ address";
}

TEST_F(SpuTest, IdleVoiceWithoutPitchStaysPut) {
    wr(kSpuCtrl, kEnable);
    spu_render_block(100);
    for (int v = 0; v < SPU_HW_VOICES; ++v) EXPECT_EQ(voice(v).cur_addr, 0u);
    EXPECT_EQ(g_spu.endx, 0u);
}

TEST_F(SpuTest, VoiceVolumesAndMainVolume) {
    wr(kSpuCtrl, kEnable);
    wr(0x180, 0x3FFF);
    wr(0x182, 0x3FFF);
    put_block_fill(0x1000, 0x00, 0x03, 0x44);
    setup_voice(1, 0x1000, 0x1000, 0x1000, kAdsrHoldLo, kAdsrHoldHi, 0x3FFF, 0x2000);
    key_on_voice(1);
    spu_render_block(16);
    const int16_t* out = spu_block_buffer();
    // voice output 16319; dry (0x7FFE * 16319) >> 15 = 16318 and
    // (0x4000 * 16319) >> 15 = 8159; main 0x7FFE gives 16317 and 8158.
    EXPECT_EQ(captured(2, 15), 16319);
    EXPECT_EQ(out[15 * 2], 16317);
    EXPECT_EQ(out[15 * 2 + 1], 8158);
    EXPECT_EQ(g_spu.last_peak, 16317);
    EXPECT_EQ(g_spu.frames_rendered, 16u);
}

TEST_F(SpuTest, CdAudioMixAndCapture) {
    const int16_t frames[] = {1000, -2000, 3000, -4000, 5, 6};
    struct Case {
        const char* name;
        uint16_t ctrl;
        int16_t left0, right0;
        uint32_t ring_after;
        int16_t capture0;
    };
    const Case cases[] = {
        {"enabled", kEnable | 1, 998, -2000, 0, 1000},
        {"cd disabled still consumes and captures", kEnable, 0, 0, 0, 1000},
        {"spu disabled leaves the ring", 1, 0, 0, 3, 0},
    };
    for (const Case& c : cases) {
        spu_init();
        put16(0x000, 0x7777);
        wr(0x180, 0x3FFF);
        wr(0x182, 0x3FFF);
        wr(0x1B0, 0x7FFF);
        wr(0x1B2, 0x7FFF);
        wr(kSpuCtrl, c.ctrl);
        spu_cd_audio_push(frames, 3);
        spu_render_block(3);
        EXPECT_EQ(spu_block_buffer()[0], c.left0) << c.name;
        EXPECT_EQ(spu_block_buffer()[1], c.right0) << c.name;
        EXPECT_EQ(spu_cd_ring_count(), c.ring_after) << c.name;
        EXPECT_EQ(captured(0, 0), c.capture0) << c.name;
        EXPECT_EQ(captured(1, 1), c.capture0 ? -4000 : 0) << c.name;
    }
}

TEST_F(SpuTest, CdUnderflowCountsOnlyWhenEnabledAfterAPush) {
    wr(kSpuCtrl, kEnable | 1);
    spu_render_block(5);
    EXPECT_EQ(spu_cd_ring_underflows(), 0u) << "nothing was ever pushed";
    const int16_t one[] = {1, 1};
    spu_cd_audio_push(one, 1);
    spu_render_block(3);
    EXPECT_EQ(spu_cd_ring_underflows(), 2u);
    wr(kSpuCtrl, kEnable);
    spu_render_block(3);
    EXPECT_EQ(spu_cd_ring_underflows(), 2u) << "CD audio disabled";
}

TEST_F(SpuTest, DisabledSpuWritesZeroCaptureAndSilence) {
    for (uint32_t a = 0; a < 0x1000; a += 2) put16(a, 0x1234);
    wr(0x1A4, 0x0800 / 8);
    wr(kSpuCtrl, kIrqEnable);
    spu_render_block(0x200);
    for (uint32_t a = 0; a < 0x1000; a += 2) ASSERT_EQ(ram16(a), 0) << a;
    for (int i = 0; i < 0x400; ++i) ASSERT_EQ(spu_block_buffer()[i], 0);
    EXPECT_EQ(g_spu.capture_pos, 0u);
    EXPECT_EQ(i_stat, 0u) << "IRQ tests need the SPU enabled";
}

TEST_F(SpuTest, CaptureWritesTestTheIrqAddress) {
    wr(0x1A4, (0x0C00 + 0x20) / 8);
    wr(kSpuCtrl, kEnable | kIrqEnable);
    spu_render_block(0x10);
    EXPECT_EQ(i_stat, 0u);
    spu_render_block(1);
    EXPECT_EQ(i_stat, 1u << 9);
}

// Reverb reading an impulse left in its work area: all volumes 0 except the
// output volume, so each step outputs [APF2 left] (offset 0).
class SpuReverbTest : public SpuTest {
protected:
    void configure(uint16_t base_units, uint16_t apf2_units, uint16_t ctrl) {
        wr(0x180, 0x3FFF);
        wr(0x182, 0x3FFF);
        wr(0x184, 0x7FFF);
        wr(0x186, 0x7FFF);
        wr(0x1A2, base_units);
        wr(0x1F8, apf2_units);
        wr(0x1FA, 0x0100);
        wr(kSpuCtrl, ctrl);
    }
};

TEST_F(SpuReverbTest, OldTailIsHeardWithWritesDisabled) {
    put16(0x10000 + 0x80 + 6, 0x4000);  // read by the fourth step (frame 7)
    configure(0x2000, 0x10, kEnable);
    spu_render_block(12);
    const int16_t* out = spu_block_buffer();
    const int16_t expect_left[12] = {0, 0, 0, 0, 0, 0, 0, 8190, 16382, 8190, 0, 0};
    for (int f = 0; f < 12; ++f) {
        EXPECT_EQ(out[f * 2], expect_left[f]) << "frame " << f;
        EXPECT_EQ(out[f * 2 + 1], 0) << "frame " << f;
    }
    EXPECT_EQ(ram16(0x10000 + 0x80 + 6), 0x4000);
    EXPECT_EQ(g_spu.reverb_cur, 0x10000u + 12);
}

TEST_F(SpuReverbTest, WritesEnabledOverwriteTheWorkArea) {
    put16(0x10000 + 0x80 + 6, 0x4000);
    configure(0x2000, 0x10, kEnable | 0x80);
    spu_render_block(12);
    for (int f = 0; f < 12; ++f) EXPECT_EQ(spu_block_buffer()[f * 2], 0) << "frame " << f;
    EXPECT_EQ(ram16(0x10000 + 0x80 + 6), 0) << "the all-pass store came before the read";
}

TEST_F(SpuReverbTest, ReadsTestTheIrqAddressWithWritesDisabled) {
    // Silent output volumes change nothing: the reads still run and the
    // position still walks.
    for (const uint16_t out_vol : {uint16_t(0x7FFF), uint16_t(0)}) {
        SCOPED_TRACE(out_vol);
        spu_init();
        i_stat = 0;
        wr(0x1A4, (0x10000 + 0x80 + 8) / 8);
        configure(0x2000, 0x10, kEnable | kIrqEnable);
        wr(0x184, out_vol);
        wr(0x186, out_vol);
        spu_render_block(8);  // steps at frames 1, 3, 5, 7 read up to 0x10086
        EXPECT_EQ(i_stat, 0u);
        spu_render_block(2);
        EXPECT_EQ(i_stat, 1u << 9);
        EXPECT_EQ(g_spu.reverb_cur, 0x10000u + 10);
    }
}

TEST_F(SpuReverbTest, AddressesWrapInsideTheWorkArea) {
    put16(0x7FF00, 0x4000);
    configure(0xFFE0, 0x20, kEnable);  // offset 0x100 equals the area size
    spu_render_block(4);
    EXPECT_EQ(spu_block_buffer()[1 * 2], 8190) << "the first step reads the area start";
    EXPECT_EQ(spu_block_buffer()[2 * 2], 16382);
    spu_render_block(256 - 4);
    EXPECT_EQ(g_spu.reverb_cur, 0x7FF00u) << "current address wraps to the work area start";
    spu_render_block(2);
    EXPECT_EQ(spu_block_buffer()[1 * 2], 8190) << "the 129th step reads the start again";
}

// With no voice able to sound the block skips the voice stage; a silent but
// walking voice takes the full path. Both must render the same frames.
TEST_F(SpuReverbTest, SilentFastPathMatchesTheVoiceStage) {
    std::vector<int16_t> results[2];
    for (int pass = 0; pass < 2; ++pass) {
        spu_init();
        for (uint32_t a = 0x10000; a < 0x10400; a += 2) put16(a, int16_t(a * 37));
        configure(0x2000, 0x10, kEnable | 0x80);
        wr(0x1C4, 0x5000);
        wr(0x1D0, 0x3000);
        wr(0x1D8, 0x0010);
        wr(0x1C6, 0x6000);
        if (pass == 1) vwr(3, 0x4, 0x1000);  // never keyed on: walks silently
        spu_render_block(200);
        results[pass].assign(spu_block_buffer(), spu_block_buffer() + 400);
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_NE(voice(3).cur_addr, 0u);
}

// A block with no IRQ armed steps the reverb at fixed offsets from its
// position when no address of its steps wraps; an armed IRQ keeps every
// step wrapping each address. Both must leave the same output, RAM and
// position, block after block, on each side of the area's end.
TEST_F(SpuReverbTest, FlatStepsMatchWrappedOnes) {
    struct Case {
        const char* name;
        uint16_t base_units;
        uint32_t cur;           // position at the start
        uint16_t address_mask;  // of the random address registers
        uint16_t ctrl_bits;     // 0x80: writes on
        uint16_t out_vol;
        bool voice;             // a voice feeding the reverb (the staged output)
    };
    const Case cases[] = {
        {"high area, writes", 0xF800, 0x7C000, 0x03FF, 0x80, 0x7FFF, false},
        {"high area, no writes", 0xF800, 0x7C000, 0x03FF, 0x00, 0x7FFF, false},
        {"silent, no writes", 0xF800, 0x7C000, 0x03FF, 0x00, 0x0000, false},
        {"crossing the end", 0xF800, 0x7F000, 0x03FF, 0x80, 0x7FFF, false},
        {"odd position", 0xF800, 0x7C101, 0x03FF, 0x80, 0x6000, false},
        {"position under the base", 0xF800, 0x7BF00, 0x03FF, 0x80, 0x7FFF, false},
        {"position past the end of RAM", 0xF800, 0x80010, 0x03FF, 0x80, 0x7FFF, false},
        {"area from 0", 0x0000, 0x40000, 0x07FF, 0x80, 0x7FFF, false},
        {"wide registers", 0x4000, 0x20000, 0xFFFF, 0x80, 0x7FFF, false},
        {"voice, writes", 0x8000, 0x40000, 0x03FF, 0x80, 0x7FFF, true},
        {"voice, crossing the end", 0xF000, 0x7E000, 0x07FF, 0x80, 0x5000, true},
    };
    const int blocks[] = {1, 2, 7, 100, 333, 2048, 1500};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> out[2];
        std::vector<uint8_t> ram[2];
        uint32_t cur[2] = {};
        for (int pass = 0; pass < 2; ++pass) {
            spu_init();
            uint32_t seed = 12345;
            auto next = [&seed] { return seed = seed * 1103515245u + 12345u, uint16_t(seed >> 16); };
            for (uint32_t a = 0x1000; a < SPU_RAM_BYTES; a += 2) put16(a, int16_t(next()));
            // Coefficients and input volumes random; the all-pass offsets
            // and the addresses kept within the case's reach.
            for (uint32_t r = 0x1C0; r < 0x200; r += 2) {
                const bool address = r < 0x1C4 || (r >= 0x1D4 && r < 0x1FC);
                wr(r, uint16_t(next() & (address ? c.address_mask : 0xFFFF)));
            }
            wr(0x180, 0x3FFF);
            wr(0x182, 0x3FFF);
            wr(0x184, c.out_vol);
            wr(0x186, uint16_t(-int16_t(c.out_vol)));
            wr(0x1A2, c.base_units);
            g_spu.reverb_cur = c.cur;
            if (c.voice) {
                std::array<uint8_t, 14> data{};
                data[0] = 0x07;
                put_block(0x1000, 0x00, 0x00, data);
                put_block_fill(0x1010, 0x00, 0x03, 0x35);
                setup_voice(0, 0x1000, 0x1000, 0x1000);
                wr(0x198, 0x0001);
            }
            // The second pass arms the IRQ at an address no access reaches.
            if (pass == 1) wr(0x1A4, 0x8000 / 8);
            wr(kSpuCtrl, uint16_t(kEnable | c.ctrl_bits | (pass == 1 ? kIrqEnable : 0)));
            if (c.voice) key_on_voice(0);
            for (int n : blocks) {
                spu_render_block(n);
                out[pass].insert(out[pass].end(), spu_block_buffer(), spu_block_buffer() + n * 2);
            }
            ram[pass].assign(spu_get_ram(), spu_get_ram() + SPU_RAM_BYTES);
            cur[pass] = g_spu.reverb_cur;
        }
        EXPECT_EQ(i_stat, 0u);
        EXPECT_EQ(out[0], out[1]);
        EXPECT_TRUE(ram[0] == ram[1]);
        EXPECT_EQ(cur[0], cur[1]);
    }
}

TEST_F(SpuTest, RenderCountBounds) {
    wr(kSpuCtrl, kEnable);
    spu_render_block(0);
    spu_render_block(-5);
    EXPECT_EQ(g_spu.frames_rendered, 0u);
    spu_render_block(5000);
    EXPECT_EQ(g_spu.frames_rendered, uint64_t(SPU_BLOCK_MAX_FRAMES));
}

}  // namespace

namespace {

// Private voices are mixed after the hardware voices, read only sample
// banks (no IRQ tests, no ENDX) and play the end-of-data block when their
// bank has nothing at the address.
TEST_F(SpuTest, PrivateVoiceWithoutBankDataEndsQuietly) {
    wr(0x1A4, 0x1000 / 8);
    wr(kSpuCtrl, kEnable | kIrqEnable);
    g_spu.private_in_use = 1;
    uint16_t* pr = g_spu.priv_regs[0];
    pr[SPU_V_VOL_L] = 0x3FFF;
    pr[SPU_V_VOL_R] = 0x3FFF;
    pr[SPU_V_PITCH] = 0x4000;
    pr[SPU_V_ADSR_LO] = kAdsrHoldLo;
    pr[SPU_V_ADSR_HI] = kAdsrHoldHi;
    SpuVoice& vc = g_spu.voices[SPU_HW_VOICES];
    vc.active = 1;
    vc.bank = 5;
    vc.cur_addr = 0x1000;
    vc.sample_index = 28;
    spu_render_block(7);
    EXPECT_EQ(vc.active, 1);
    EXPECT_EQ(vc.flags, 0x01) << "the end-of-data block";
    spu_render_block(1);
    EXPECT_EQ(vc.active, 0) << "its end flag without repeat stops the voice";
    EXPECT_EQ(g_spu.endx, 0u) << "private voices have no ENDX bits";
    EXPECT_EQ(i_stat, 0u) << "bank reads run no IRQ test";
    for (int f = 0; f < 8; ++f) EXPECT_EQ(spu_block_buffer()[f * 2], 0);
}

// A long block runs voice by voice when no voice can read what the block
// writes, frame by frame otherwise; either way it must sound as the same
// frames rendered one block each. Voices loop over random ADPCM from the
// given start, with pitch modulation, noise and reverb on.
struct OrderCase {
    const char* name;
    uint32_t start;   // of voice 0's sample; the others follow 0x400 apart
    uint16_t rev_base;  // reverb work area start / 8, written every other frame
};

// Index of the first element where two runs of the same length part, or
// their length.
template <class T>
size_t first_difference(const std::vector<T>& a, const std::vector<T>& b) {
    size_t i = 0;
    while (i < a.size() && a[i] == b[i]) ++i;
    return i;
}

std::vector<int16_t> render_looping_voices(const OrderCase& c, int block) {
    spu_init();
    uint32_t seed = 99;
    for (int v = 0; v < 4; ++v) {
        const uint32_t start = c.start + uint32_t(v) * 0x400;
        for (uint32_t b = 0; b < 0x400; b += 16) {
            std::array<uint8_t, 14> d;
            for (uint8_t& x : d) x = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
            const uint8_t flags = b == 0 ? 0x04 : (b + 16 == 0x400 ? 0x03 : 0x00);
            put_block(start + b, uint8_t(((b / 16 + uint32_t(v)) % 5) << 4 | 4), flags, d);
        }
        setup_voice(v, uint16_t(0x1800 + v * 0x300), start, start);
    }
    wr(0x190, 0x0004);  // noise on voice 2
    wr(0x194, 0x0002);  // voice 1 modulated by voice 0
    wr(0x198, 0x000F);  // all four into reverb
    wr(0x1A2, c.rev_base);
    wr(0x184, 0x3000);
    wr(0x186, 0x3000);
    // Volumes set, every work-area address 0: all writes walk from the
    // work area's start.
    for (uint32_t off = 0x1C4; off < 0x1D4; off += 2) wr(off, uint16_t(0x0800 + off));
    wr(0x1FC, 0x4000);
    wr(0x1FE, 0x4000);
    wr(0x180, 0x3FFF);
    wr(0x182, 0x3FFF);
    wr(kSpuCtrl, kEnable | 0x4080);
    wr(0x188, 0x000F);
    std::vector<int16_t> out;
    for (int done = 0; done < 600; done += block) {
        spu_render_block(block);
        out.insert(out.end(), spu_block_buffer(), spu_block_buffer() + block * 2);
    }
    const uint8_t* ram = spu_get_ram();
    out.insert(out.end(), reinterpret_cast<const int16_t*>(ram), reinterpret_cast<const int16_t*>(ram + SPU_RAM_BYTES));
    return out;
}

TEST_F(SpuTest, LongBlocksSoundAsSingleFrames) {
    const OrderCase cases[] = {
        {"voices apart from what is written", 0x10000, 0xE000},
        {"voices in the capture buffers", 0x200, 0xE000},
        {"voices in the reverb work area", 0x68000, 0xD000},
    };
    for (const OrderCase& c : cases) {
        const std::vector<int16_t> one = render_looping_voices(c, 1);
        const std::vector<int16_t> long_block = render_looping_voices(c, 600);
        ASSERT_EQ(one.size(), long_block.size()) << c.name;
        const size_t first = first_difference(one, long_block);
        EXPECT_EQ(first, one.size()) << c.name << ": first difference at " << first;
    }
}

// Voices that fall silent keep walking at their pitch (fetching, ending and
// looping), and an envelope holds or steps at its rate in each phase; a block
// run voice by voice takes such frames at once, which must sound, walk and
// end as the frame by frame run does. A muted fifth voice reading the
// capture buffers forces the frame by frame run.
struct HoldCase {
    const char* name;
    uint16_t adsr_hi;
    uint16_t pitch;  // of voice 0; the others step up from it
    uint16_t adsr_lo = kAdsrHoldLo;
};

std::vector<int32_t> render_fading_voices(const HoldCase& c, int block, bool frame_by_frame) {
    spu_init();
    uint32_t seed = 7;
    for (int v = 0; v < 4; ++v) {
        const uint32_t start = 0x10000 + uint32_t(v) * 0x400;
        for (uint32_t b = 0; b < 0x80; b += 16) {
            std::array<uint8_t, 14> d;
            for (uint8_t& x : d) x = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
            // Odd voices end without repeat (and stop), even ones loop.
            const uint8_t end = (v & 1) ? 0x01 : 0x03;
            put_block(start + b, uint8_t(((b / 16) % 5) << 4 | 3), b == 0 ? 0x04 : (b + 16 == 0x80 ? end : 0), d);
        }
        setup_voice(v, uint16_t(c.pitch + v * 0x3A1), start, start, c.adsr_lo, c.adsr_hi);
    }
    if (frame_by_frame) setup_voice(4, 0, 0x200, 0x200, kAdsrHoldLo, kAdsrHoldHi, 0, 0);
    wr(0x180, 0x3FFF);
    wr(0x182, 0x3FFF);
    wr(kSpuCtrl, kEnable | 0x4000);
    wr(0x188, frame_by_frame ? 0x001F : 0x000F);
    std::vector<int32_t> out;
    for (int done = 0; done < 1200; done += block) {
        if (done == 400) key_off_voice(0);
        if (done == 600) key_off_voice(2);
        spu_render_block(block);
        out.insert(out.end(), spu_block_buffer(), spu_block_buffer() + block * 2);
        // The voices' records where a block ends in every run.
        if ((done + block) % 200 != 0) continue;
        out.push_back(rd(0x19C) & 0xF);
        for (int v = 0; v < 4; ++v) {
            const SpuVoice& vc = voice(v);
            for (int32_t x : {vc.active, vc.sample_index, int32_t(vc.pitch_counter), int32_t(vc.cur_addr),
                              int32_t(vc.env_level), int32_t(vc.env_counter), int32_t(vc.env_phase)})
                out.push_back(x);
        }
    }
    return out;
}

TEST_F(SpuTest, SilentAndHeldVoicesInLongBlocksWalkAsSingleFrames) {
    const HoldCase cases[] = {
        {"frozen sustain", 0x1FC0, 0x1000},
        {"slow linear rise", 0x100A, 0x0C00},
        {"slow linear fall", 0x500A, 0x0C00},
        {"exponential fall", 0xCC05, 0x1800},
        {"exponential rise, no release", 0x941F, 0x0400},
        {"clamped pitch", 0x1FC0, 0x4800},
        // Attack, decay and release that step every frame or every few.
        {"exponential attack into a falling sustain", 0x4FC8, 0x0C00, 0x8F0F},
        {"linear attack to the top, linear release", 0x1F88, 0x1000, 0x204F},
        {"exponential decay to its sustain level", 0x1FC0, 0x1400, 0x0063},
        {"exponential rise through its high band, exponential release", 0x8824, 0x0900, 0x0003},
        {"linear fall to zero held there", 0x480A, 0x0B00},
        {"linear release to zero at a low pitch", 0x1F88, 0x0100, 0x204F},
    };
    for (const HoldCase& c : cases) {
        const std::vector<int32_t> one = render_fading_voices(c, 1, true);
        for (int block : {1, 100, 200}) {
            const std::vector<int32_t> long_block = render_fading_voices(c, block, false);
            ASSERT_EQ(one.size(), long_block.size()) << c.name;
            const size_t first = first_difference(one, long_block);
            EXPECT_EQ(first, one.size()) << c.name << ", blocks of " << block << ": first difference at " << first;
        }
    }
}


// A block run voice by voice takes its output in stages (all captures, all
// reverb steps, then the mix) when no IRQ can fire and no CD frame is
// queued. With the IRQ armed at an address nothing touches the same blocks
// run frame by frame; both must give the same output, voice sum, RAM,
// statistics and CD underflows. CD audio is on and ran dry, the volumes
// differ left and right, and the reverb, whose taps reach 0x500 bytes past
// its position, writes or only reads its work area. The IRQ flag is last.
std::vector<int64_t> render_output_stages(uint32_t irq_addr, uint16_t rev_ctrl, uint16_t rev_base, uint16_t rev_vol,
                                          uint32_t capture_pos) {
    spu_init();
    g_spu.capture_pos = capture_pos;
    audio_trace_init();
    uint32_t seed = 31;
    for (int v = 0; v < 4; ++v) {
        const uint32_t start = 0x10000 + uint32_t(v) * 0x400;
        for (uint32_t b = 0; b < 0x400; b += 16) {
            std::array<uint8_t, 14> d;
            for (uint8_t& x : d) x = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
            put_block(start + b, uint8_t(((b / 16) % 5) << 4 | 2), b == 0 ? 0x04 : (b + 16 == 0x400 ? 0x03 : 0), d);
        }
        setup_voice(v, uint16_t(0x1000 + v * 0x2C1), start, start, kAdsrHoldLo, kAdsrHoldHi, 0x1000, 0x3FFF);
    }
    for (uint32_t a = 0; a < SPU_RAM_BYTES; a += 2)
        if (a < 0x10000 || a >= 0x70000) put16(a, uint16_t(a * 7));
    wr(0x198, 0x000F);
    wr(0x1A2, rev_base);
    wr(0x184, rev_vol);
    wr(0x186, uint16_t(rev_vol / 2));
    for (uint32_t off = 0x1C4; off < 0x1D4; off += 2) wr(off, uint16_t(0x0800 + off));
    for (uint32_t off = 0x1D4; off < 0x1FC; off += 2) wr(off, uint16_t((off - 0x1D0) * 4));
    wr(0x1FC, 0x4000);
    wr(0x1FE, 0x4000);
    wr(0x180, 0x3FFF);
    wr(0x182, 0x1234);
    wr(0x1A4, uint16_t(irq_addr / 8));
    wr(kSpuCtrl, uint16_t(kEnable | 0x4000 | rev_ctrl | 1 | (irq_addr ? 0x40 : 0)));
    const int16_t cd[] = {100, -100};
    spu_cd_audio_push(cd, 1);
    wr(0x188, 0x000F);
    std::vector<int64_t> out;
    for (int done = 0; done < 740; done += 37) {
        spu_render_block(37);
        out.insert(out.end(), spu_block_buffer(), spu_block_buffer() + 37 * 2);
    }
    const uint8_t* ram = spu_get_ram();
    out.insert(out.end(), reinterpret_cast<const int16_t*>(ram), reinterpret_cast<const int16_t*>(ram + SPU_RAM_BYTES));
    AudioTraceStats stats;
    audio_trace_get_stats(&stats);
    for (int64_t x : {int64_t(g_spu.frames_nonzero), int64_t(g_spu.peak), int64_t(spu_cd_ring_underflows()),
                      int64_t(g_spu.capture_pos), int64_t(g_spu.reverb_cur), int64_t(stats.nonzero[3]),
                      int64_t(stats.audible[3]), int64_t(stats.peak[3]), int64_t(stats.nonzero[0]),
                      int64_t(g_spu.irq_flag)})
        out.push_back(x);
    return out;
}

TEST_F(SpuTest, OutputInStagesMatchesTheFrameLoop) {
    struct Case {
        const char* name;
        uint16_t rev_ctrl;
        uint16_t rev_base;
        uint16_t rev_vol;
        uint32_t capture_pos = 0;
    };
    const Case cases[] = {
        {"reverb writes above the capture buffers", 0x0080, 0xE000, 0x3000},
        {"reverb only reads", 0x0000, 0xE000, 0x3000},
        {"silent reverb over the capture buffers", 0x0000, 0x0000, 0x0000},
        {"reverb reading over the capture buffers", 0x0000, 0x0000, 0x3000},
        {"reverb writing over the capture buffers", 0x0080, 0x0000, 0x3000},
        {"capture buffers from just short of their wrap", 0x0080, 0xE000, 0x3000, 0x3EE},
        {"capture buffers from an odd position (a restored state's)", 0x0080, 0xE000, 0x3000, 0x3F1},
        {"capture position past the buffers (a restored state's)", 0x0080, 0xE000, 0x3000, 0x4F2},
    };
    for (const Case& c : cases) {
        const std::vector<int64_t> frame_loop = render_output_stages(0x8000, c.rev_ctrl, c.rev_base, c.rev_vol, c.capture_pos);
        EXPECT_EQ(frame_loop.back(), 0) << c.name << ": nothing reads or writes the IRQ address";
        const std::vector<int64_t> stages = render_output_stages(0, c.rev_ctrl, c.rev_base, c.rev_vol, c.capture_pos);
        ASSERT_EQ(frame_loop.size(), stages.size()) << c.name;
        const size_t first = first_difference(frame_loop, stages);
        EXPECT_EQ(first, frame_loop.size()) << c.name << ": first difference at " << first;
        // Voice 1's capture buffer past the first block (which drains the
        // CD frame): a block that may fire tests every write.
        EXPECT_EQ(render_output_stages(0x0900, c.rev_ctrl, c.rev_base, c.rev_vol, c.capture_pos).back(), 1) << c.name;
    }
}
}  // namespace

// Whole-pipeline renders of small hand-built SPU RAM images compared with
// golden sample files (interleaved little-endian 16-bit stereo frames). A
// mismatch writes NAME.got beside the golden file.
#include "spu_test_util.h"

#include "base/file_util.h"
#include "devices/spu_banks.h"

#include <filesystem>
#include <string>
#include <vector>

using namespace spu_test;

namespace {

std::vector<int16_t> render(int frames) {
    std::vector<int16_t> out;
    while (frames > 0) {
        const int n = frames < SPU_BLOCK_MAX_FRAMES ? frames : SPU_BLOCK_MAX_FRAMES;
        spu_render_block(n);
        out.insert(out.end(), spu_block_buffer(), spu_block_buffer() + n * 2);
        frames -= n;
    }
    return out;
}

void expect_golden(const std::string& name, const std::vector<int16_t>& got) {
    const std::filesystem::path golden = std::filesystem::path(KX_FIXTURE_DIR) / "spu" / name;
    std::string bytes(got.size() * 2, '\0');
    for (size_t i = 0; i < got.size(); ++i) {
        bytes[i * 2] = char(uint16_t(got[i]) & 0xFF);
        bytes[i * 2 + 1] = char(uint16_t(got[i]) >> 8);
    }
    std::string want;
    std::string err;
    const bool have = base_read_file(golden, want, &err);
    if (!have || want != bytes) {
        base_write_file_atomic(golden.string() + ".got", bytes, &err);
        ADD_FAILURE() << name << (have ? " differs from its golden file" : " has no golden file")
                      << "; wrote " << golden.string() << ".got";
    }
}

// The reverb layout used below: a small hall in the top 16 KiB.
void reverb_hall() {
    const uint16_t rev[32] = {0x0033, 0x0025, 0x70F0, 0x4FA8, 0xBCE0, 0x4410, 0xC0F0, 0x9C00,
                              0x5280, 0x4EC0, 0x03E4, 0x031B, 0x03A4, 0x02AF, 0x0372, 0x0266,
                              0x031C, 0x025D, 0x025C, 0x018E, 0x022F, 0x0135, 0x01D2, 0x00B7,
                              0x018F, 0x00B5, 0x00B4, 0x0080, 0x004C, 0x0026, 0x6000, 0x6000};
    for (int i = 0; i < 32; ++i) wr(0x1C0 + uint32_t(i) * 2, rev[i]);
    wr(0x1A2, 0xF800);
    wr(0x184, 0x4000);
    wr(0x186, 0x4000);
}

// One voice over a loop of constant blocks: attack, decay, sustain, and a
// release after key-off, with different left and right volumes.
TEST_F(SpuTest, GoldenOneVoiceConstantBlocks) {
    wr(0x180, 0x3FFF);
    wr(0x182, 0x3FFF);
    for (uint32_t a = 0x1000; a < 0x1100; a += 16) put_block_fill(a, 0x00, a == 0x10F0 ? 0x03 : 0x00, 0x44);
    // Attack rate 0x20, decay shift 6, sustain level 8, sustain decreasing
    // exponential at rate 0x30, exponential release shift 4.
    setup_voice(1, 0x1000, 0x1000, 0x1000, 0x2068, 0xCC24, 0x3FFF, 0x2000);
    wr(kSpuCtrl, kEnable);
    key_on_voice(1);
    std::vector<int16_t> out = render(600);
    key_off_voice(1);
    const std::vector<int16_t> tail = render(600);
    out.insert(out.end(), tail.begin(), tail.end());
    EXPECT_EQ(voice(1).active, 0) << "released to silence";
    EXPECT_EQ(out[(1200 - 1) * 2], 0);
    expect_golden("one_voice_constant.s16", out);
}

// A private voice over a small bank of varied blocks that loops, then a stop:
// the bank path, the register block's pitch and volumes and the release.
TEST_F(SpuTest, GoldenPrivateVoiceSmallBank) {
    wr(0x180, 0x3FFF);
    wr(0x182, 0x3FFF);
    std::vector<uint8_t> bank(6 * 16);
    for (uint32_t b = 0; b < 6; ++b) {
        uint8_t* blk = &bank[b * 16];
        blk[0] = uint8_t(((b % 4) << 4) | (4 + b % 5));  // filter, shift
        blk[1] = b == 1 ? 0x04 : (b == 5 ? 0x03 : 0x00);
        for (int i = 2; i < 16; ++i) blk[i] = uint8_t(0x1F * (b + 1) + i * 0x35);
    }
    ASSERT_EQ(spu_register_sample_bank(9, bank.data(), uint32_t(bank.size())), 1);
    wr(kSpuCtrl, kEnable);
    const SpuVoiceRegisterBlock regs{0x3FFF, 0x1800, 0x0C00, 0, 0x2068, 0xCC24, 0, 0};
    ASSERT_EQ(spu_private_voice_play(2, 9, &regs, 0), 1);
    std::vector<int16_t> out = render(500);
    ASSERT_EQ(spu_private_voice_active(), 1u << 2) << "the loop keeps it playing";
    spu_private_voice_stop(1u << 2);
    const std::vector<int16_t> tail = render(700);
    out.insert(out.end(), tail.begin(), tail.end());
    EXPECT_EQ(spu_private_voice_active(), 0u);
    expect_golden("private_voice_bank.s16", out);

    // A hardware voice over the same bytes in SPU RAM sounds the same.
    spu_init();
    std::memcpy(spu_get_ram() + 0x1000, bank.data(), bank.size());
    wr(0x180, 0x3FFF);
    wr(0x182, 0x3FFF);
    setup_voice(2, regs.pitch, 0x1000, 0x1000, regs.adsr_lo, regs.adsr_hi, regs.vol_l, regs.vol_r);
    wr(kSpuCtrl, kEnable);
    key_on_voice(2);
    std::vector<int16_t> hw = render(500);
    key_off_voice(2);
    const std::vector<int16_t> hw_tail = render(700);
    hw.insert(hw.end(), hw_tail.begin(), hw_tail.end());
    EXPECT_EQ(hw, out);
}

// A single impulse from a voice into the reverb: the dry sound ends at once
// and the tail goes on for thousands of frames.
TEST_F(SpuTest, GoldenReverbImpulse) {
    std::array<uint8_t, 14> data{};
    data[0] = 0x07;  // sample 0: 0x7000, the rest silent
    put_block(0x1000, 0x00, 0x01, data);
    put_block_fill(0x1010, 0x00, 0x01, 0x00);
    reverb_hall();
    wr(0x180, 0x3FFF);
    wr(0x182, 0x3FFF);
    setup_voice(0, 0x1000, 0x1000, 0x1010, 0x00FF, 0x1FC0, 0x3FFF, 0x3FFF);
    wr(0x198, 0x0001);
    wr(kSpuCtrl, kEnable | 0x80);
    key_on_voice(0);
    const std::vector<int16_t> out = render(6000);
    EXPECT_EQ(voice(0).active, 0);
    int late = 0;
    for (int f = 1000; f < 6000; ++f) late += out[f * 2] != 0 || out[f * 2 + 1] != 0;
    EXPECT_GT(late, 1000) << "the reverb tail outlives the dry sound";
    expect_golden("reverb_impulse.s16", out);

    // Without the voice's reverb bit the same render is silent after the voice.
    spu_init();
    put_block(0x1000, 0x00, 0x01, data);
    put_block_fill(0x1010, 0x00, 0x01, 0x00);
    reverb_hall();
    wr(0x180, 0x3FFF);
    wr(0x182, 0x3FFF);
    setup_voice(0, 0x1000, 0x1000, 0x1010, 0x00FF, 0x1FC0, 0x3FFF, 0x3FFF);
    wr(kSpuCtrl, kEnable | 0x80);
    key_on_voice(0);
    const std::vector<int16_t> dry = render(6000);
    for (int f = 100; f < 6000; ++f) ASSERT_EQ(dry[f * 2], 0) << "frame " << f;
}

// CD audio into the reverb (SPUCNT bit 2) also leaves a tail.
TEST_F(SpuTest, CdAudioFeedsTheReverb) {
    reverb_hall();
    wr(0x180, 0x3FFF);
    wr(0x182, 0x3FFF);
    wr(0x1B0, 0x7FFF);
    wr(0x1B2, 0x7FFF);
    const int16_t click[] = {20000, -20000};
    spu_cd_audio_push(click, 1);
    wr(kSpuCtrl, kEnable | 0x80 | 0x05);
    const std::vector<int16_t> out = render(3000);
    int late = 0;
    for (int f = 500; f < 3000; ++f) late += out[f * 2] != 0;
    EXPECT_GT(late, 100);

    spu_init();
    reverb_hall();
    wr(0x180, 0x3FFF);
    wr(0x182, 0x3FFF);
    wr(0x1B0, 0x7FFF);
    wr(0x1B2, 0x7FFF);
    spu_cd_audio_push(click, 1);
    wr(kSpuCtrl, kEnable | 0x80 | 0x01);
    const std::vector<int16_t> dry = render(3000);
    for (int f = 1; f < 3000; ++f) ASSERT_EQ(dry[f * 2], 0) << "frame " << f;
}

}  // namespace

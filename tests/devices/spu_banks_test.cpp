// Sample banks and private voices: registration, bank binding for hardware
// voices, and private voices that the guest never sees.
#include "spu_test_util.h"

#include "devices/spu_banks.h"
#include "devices/spu_events.h"
#include "devices/spu_snapshot.h"

#include <vector>

using namespace spu_test;

namespace {

// A bank of `blocks` 16-byte blocks, each with header 0 (shift 0), the
// given flags and its data bytes all `fill`.
std::vector<uint8_t> make_bank(uint32_t blocks, uint8_t fill, uint8_t last_flags = 3) {
    std::vector<uint8_t> b(size_t(blocks) * 16, fill);
    for (uint32_t i = 0; i < blocks; ++i) {
        b[i * 16] = 0;
        b[i * 16 + 1] = i + 1 == blocks ? last_flags : 0;
    }
    return b;
}

SpuVoiceRegisterBlock block_at(uint16_t start, uint16_t repeat = 0, uint16_t pitch = 0x1000) {
    return SpuVoiceRegisterBlock{0x3FFF, 0x2000, pitch, start, kAdsrHoldLo, kAdsrHoldHi, 0, repeat};
}

std::vector<SpuEventRecord> events() {
    std::vector<SpuEventRecord> ev(static_cast<size_t>(spu_event_total()));
    ev.resize(spu_event_get(ev.data(), uint32_t(ev.size())));
    return ev;
}

TEST_F(SpuTest, RegisterSampleBankRules) {
    const std::vector<uint8_t> a = make_bank(4, 0x11);
    const std::vector<uint8_t> b = make_bank(4, 0x22);
    const std::vector<uint8_t> big(524304, 0);
    const std::vector<uint8_t> max(524288, 0);
    const struct {
        const char* name;
        uint32_t bank;
        const void* data;
        uint32_t length;
        int want;
    } cases[] = {
        {"bank 5", 5, a.data(), 64, 1},
        {"same bytes again", 5, a.data(), 64, 1},
        {"other bytes", 5, b.data(), 64, 0},
        {"same bytes, shorter", 5, a.data(), 48, 0},
        {"bank 0", 0, a.data(), 64, 0},
        {"bank 32", 32, a.data(), 64, 0},
        {"null data", 6, nullptr, 64, 0},
        {"length 0", 6, a.data(), 0, 0},
        {"length 8", 6, a.data(), 8, 0},
        {"length 24", 6, a.data(), 24, 0},
        {"length 524304", 6, big.data(), 524304, 0},
        {"length 524288", 31, max.data(), 524288, 1},
        {"bank 1", 1, b.data(), 16, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(spu_register_sample_bank(c.bank, c.data, c.length), c.want) << c.name;

    uint8_t out[16];
    ASSERT_TRUE(spu_sample_bank_block(5, 48, out));
    EXPECT_EQ(out[2], 0x11) << "the first data stays";
    EXPECT_FALSE(spu_sample_bank_block(5, 56, out)) << "block past the end";
    EXPECT_FALSE(spu_sample_bank_block(6, 0, out)) << "refused registrations leave the slot empty";
    EXPECT_FALSE(spu_sample_bank_block(40, 0, out));

    // The bank is a copy: changing the caller's bytes changes nothing.
    std::vector<uint8_t> c = make_bank(1, 0x33);
    ASSERT_EQ(spu_register_sample_bank(7, c.data(), 16), 1);
    c[5] = 0;
    ASSERT_TRUE(spu_sample_bank_block(7, 0, out));
    EXPECT_EQ(out[5], 0x33);
}

TEST_F(SpuTest, ResetFreesBanksAndAdvancesTheEpoch) {
    const std::vector<uint8_t> a = make_bank(2, 0x11);
    ASSERT_EQ(spu_register_sample_bank(3, a.data(), 32), 1);
    const SpuVoiceRegisterBlock regs = block_at(0);
    ASSERT_EQ(spu_private_voice_play(0, 3, &regs, 0), 1);
    EXPECT_EQ(spu_private_voice_active(), 1u);
    const uint32_t before = spu_sample_bank_epoch();
    EXPECT_NE(before, 0u);
    spu_init();
    EXPECT_EQ(spu_sample_bank_epoch(), before == 0xFFFFFFFFu ? 1u : before + 1);
    uint8_t out[16];
    EXPECT_FALSE(spu_sample_bank_block(3, 0, out));
    EXPECT_EQ(spu_private_voice_active(), 0u);
    EXPECT_EQ(g_spu.private_in_use, 0);
    EXPECT_EQ(spu_register_sample_bank(3, make_bank(2, 0x44).data(), 32), 1) << "the slot is free again";
}

// Voice 0 reads block 0x1000 from the bank (samples 4096) or from SPU RAM
// (samples 8192).
class SpuBindTest : public SpuTest {
protected:
    void SetUp() override {
        SpuTest::SetUp();
        wr(kSpuCtrl, kEnable);
        std::vector<uint8_t> bank = make_bank(0x101, 0x11, 0);
        ASSERT_EQ(spu_register_sample_bank(3, bank.data(), uint32_t(bank.size())), 1);
        put_block_fill(0x1000, 0, 0, 0x22);
        setup_voice(0, 0, 0x1000, 0x1000);
    }
    int16_t first_sample_after_key_on() {
        key_on_voice(0);
        spu_render_block(1);
        return voice(0).samples[3];
    }
};

TEST_F(SpuBindTest, NextKeyOnTakesTheBindingOnce) {
    EXPECT_EQ(first_sample_after_key_on(), 8192);
    ASSERT_EQ(spu_bind_next_voice_bank(0, 3), 1);
    EXPECT_EQ(first_sample_after_key_on(), 4096);
    EXPECT_EQ(voice(0).bank, 3u);
    EXPECT_EQ(first_sample_after_key_on(), 8192) << "the binding is consumed by one key-on";
    ASSERT_EQ(spu_bind_next_voice_bank(0, 3), 1);
    ASSERT_EQ(spu_bind_next_voice_bank(0, 0), 1);
    EXPECT_EQ(first_sample_after_key_on(), 8192) << "bank 0 reads SPU RAM again";

    const struct {
        uint32_t voice, bank;
    } refused[] = {{24, 3}, {0, 32}, {0, 9}};
    for (const auto& c : refused) EXPECT_EQ(spu_bind_next_voice_bank(c.voice, c.bank), 0) << c.voice << "/" << c.bank;
    EXPECT_EQ(voice(0).next_bank, 0u);
}

TEST_F(SpuBindTest, BlockPastTheBankEndsTheVoiceWithoutAnIrqTest) {
    put_block_fill(0x2000, 0, 0, 0x22);
    setup_voice(0, 0x1000, 0x2000, 0x2000, kAdsrHoldLo, kAdsrHoldHi);
    wr(0x1A4, 0x2000 / 8);
    wr(kSpuCtrl, kEnable | kIrqEnable);
    ASSERT_EQ(spu_bind_next_voice_bank(0, 3), 1);
    key_on_voice(0);
    spu_render_block(64);
    EXPECT_EQ(voice(0).samples[3], 0) << "the end-of-data block decodes to silence";
    EXPECT_EQ(voice(0).active, 0);
    EXPECT_NE(g_spu.endx & 1u, 0u);
    EXPECT_EQ(i_stat & (1u << 9), 0u) << "bank reads run no IRQ test";
}

TEST_F(SpuTest, PrivateVoicePlaySetsUpAKeyOn) {
    const std::vector<uint8_t> bank = make_bank(8, 0x11, 0);
    ASSERT_EQ(spu_register_sample_bank(2, bank.data(), 128), 1);
    const SpuVoiceRegisterBlock good = block_at(0x0003, 0x0005);
    const struct {
        const char* name;
        uint32_t voice, bank;
        const SpuVoiceRegisterBlock* regs;
        uint32_t mode;
    } refused[] = {
        {"voice 24", 24, 2, &good, 0}, {"bank 0", 1, 0, &good, 0},    {"bank 32", 1, 32, &good, 0},
        {"unregistered", 1, 4, &good, 0}, {"null block", 1, 2, nullptr, 0}, {"mode 4", 1, 2, &good, 4},
    };
    for (const auto& c : refused) EXPECT_EQ(spu_private_voice_play(c.voice, c.bank, c.regs, c.mode), 0) << c.name;
    EXPECT_EQ(g_spu.private_in_use, 0) << "refusals change nothing";
    EXPECT_EQ(spu_event_total(), 0u);

    g_spu.voice_sweep[25][0] = SpuSweep{77, 9};
    const uint32_t kons = g_spu.key_on_count;
    SpuVoiceRegisterBlock sweeping = good;
    sweeping.vol_r = 0x8010;
    ASSERT_EQ(spu_private_voice_play(1, 2, &sweeping, 3), 1);
    const SpuVoice& vc = voice(25);
    EXPECT_EQ(g_spu.private_in_use, 1);
    EXPECT_EQ(vc.active, 1);
    EXPECT_EQ(vc.cur_addr, 16u);
    EXPECT_EQ(vc.repeat_addr, 32u);
    EXPECT_EQ(vc.bank, 2u);
    EXPECT_EQ(vc.sample_index, 28);
    EXPECT_EQ(vc.env_phase, SPU_PHASE_ATTACK);
    EXPECT_EQ(vc.env_level, 0);
    EXPECT_EQ(g_spu.voice_sweep[25][0].level, int16_t(0x7FFE));
    EXPECT_EQ(g_spu.voice_sweep[25][0].counter, 0u);
    EXPECT_EQ(g_spu.priv_regs[1][SPU_V_VOL_R], 0x8010);
    EXPECT_EQ(g_spu.priv_mode[1], 3);
    EXPECT_EQ(g_spu.key_on_count, kons + 1);
    EXPECT_EQ(spu_private_voice_active(), 1u << 1);
    const std::vector<SpuEventRecord> ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, SPU_EV_KEYON);
    EXPECT_EQ(ev[0].voice, 25);
    EXPECT_EQ(ev[0].address, 16u);
}

TEST_F(SpuTest, PrivateVoiceEndsWithoutEndxAndLogsItsOwnRegisters) {
    wr(kSpuCtrl, kEnable);
    wr(0x180, 0x3FFF);
    wr(0x182, 0x3FFF);
    // Block 0 sets the repeat start (flags 4); block 1 ends without repeat.
    std::vector<uint8_t> bank = make_bank(2, 0x11, 1);
    bank[1] = 4;
    ASSERT_EQ(spu_register_sample_bank(2, bank.data(), 32), 1);
    vwr(0, 0xE, 0x0123);
    const SpuVoiceRegisterBlock regs = block_at(0, 0x0040);
    ASSERT_EQ(spu_private_voice_play(0, 2, &regs, 0), 1);
    spu_render_block(2);
    EXPECT_EQ(voice(24).repeat_addr, 0u) << "the repeat-start flag updates the voice record";
    EXPECT_EQ(g_spu.priv_regs[0][SPU_V_REPEAT], 0x0040);
    EXPECT_EQ(g_spu.regs[SPU_V_REPEAT], 0x0123) << "hardware voice 0's register is not touched";
    spu_render_block(200);
    EXPECT_EQ(spu_private_voice_active(), 0u);
    EXPECT_EQ(g_spu.endx, 0u) << "private voices have no ENDX bit";
    bool saw_end = false;
    for (const SpuEventRecord& e : events()) {
        if (e.kind != SPU_EV_END_STOP) continue;
        saw_end = true;
        EXPECT_EQ(e.voice, 24);
        EXPECT_EQ(e.pitch, regs.pitch);
        EXPECT_EQ(e.adsr_lo, regs.adsr_lo);
        EXPECT_EQ(e.adsr_hi, regs.adsr_hi);
        EXPECT_EQ(e.vol_l, regs.vol_l);
        EXPECT_EQ(e.vol_r, regs.vol_r);
    }
    EXPECT_TRUE(saw_end);
}

TEST_F(SpuTest, PrivateVoiceModesAndAStartPastTheBank) {
    const std::vector<uint8_t> silent = make_bank(4, 0x00, 2);
    const std::vector<uint8_t> loud = make_bank(4, 0x11, 2);
    ASSERT_EQ(spu_register_sample_bank(1, silent.data(), 64), 1);
    ASSERT_EQ(spu_register_sample_bank(2, loud.data(), 64), 1);
    const struct {
        const char* name;
        uint32_t bank;
        uint16_t start;
        uint32_t mode;
        bool sound, reverb_input, active;
    } cases[] = {
        {"samples", 2, 0, 0, true, false, true},
        {"silent samples", 1, 0, 0, false, false, true},
        {"noise over silent samples", 1, 0, 1, true, false, true},
        {"reverb", 2, 0, 2, true, true, true},
        {"start past the bank", 2, 0x0100, 0, false, false, false},
    };
    for (const auto& c : cases) {
        spu_init();
        ASSERT_EQ(spu_register_sample_bank(c.bank, (c.bank == 1 ? silent : loud).data(), 64), 1);
        wr(kSpuCtrl, kEnable | 0x80 | 0x3F00);  // reverb master, fast noise clock
        wr(0x180, 0x3FFF);
        wr(0x182, 0x3FFF);
        const SpuVoiceRegisterBlock regs = block_at(c.start);
        ASSERT_EQ(spu_private_voice_play(3, c.bank, &regs, c.mode), 1) << c.name;
        int32_t peak = 0, reverb_in = 0;
        for (int f = 0; f < 64; ++f) {
            spu_render_block(1);
            peak = std::max({peak, std::abs(int(spu_block_buffer()[0])), std::abs(int(spu_block_buffer()[1]))});
            reverb_in = std::max({reverb_in, std::abs(g_spu.reverb_in_l), std::abs(g_spu.reverb_in_r)});
        }
        EXPECT_EQ(peak != 0, c.sound) << c.name << " peak " << peak;
        EXPECT_EQ(reverb_in != 0, c.reverb_input) << c.name;
        EXPECT_EQ(spu_private_voice_active() != 0, c.active) << c.name;
    }
}

TEST_F(SpuTest, PrivateVoiceStopAndVolume) {
    const std::vector<uint8_t> bank = make_bank(4, 0x11, 2);
    ASSERT_EQ(spu_register_sample_bank(2, bank.data(), 64), 1);
    const SpuVoiceRegisterBlock regs = block_at(0);
    ASSERT_EQ(spu_private_voice_play(0, 2, &regs, 0), 1);
    ASSERT_EQ(spu_private_voice_play(5, 2, &regs, 0), 1);
    g_spu.voices[29].env_counter = 99;
    spu_event_reset();

    EXPECT_EQ(spu_private_voice_stop((1u << 5) | (1u << 7)), 1);
    const std::vector<SpuEventRecord> ev = events();
    ASSERT_EQ(ev.size(), 1u) << "inactive voice 7 is left alone";
    EXPECT_EQ(ev[0].kind, SPU_EV_KEYOFF);
    EXPECT_EQ(ev[0].voice, 29);
    EXPECT_EQ(voice(29).env_phase, SPU_PHASE_RELEASE);
    EXPECT_EQ(voice(29).env_counter, 0u);
    EXPECT_EQ(voice(24).env_phase, SPU_PHASE_ATTACK);

    EXPECT_EQ(spu_private_voice_volume(24, 1, 1), 0);
    g_spu.voice_sweep[24][0] = SpuSweep{500, 7};
    g_spu.voice_sweep[24][1] = SpuSweep{600, 8};
    ASSERT_EQ(spu_private_voice_volume(0, 0x1000, 0xC07F), 1);
    EXPECT_EQ(g_spu.voice_sweep[24][0].level, 0x2000);
    EXPECT_EQ(g_spu.voice_sweep[24][1].level, 600) << "a sweep starts from the current level";
    EXPECT_EQ(g_spu.voice_sweep[24][0].counter, 0u);
    EXPECT_EQ(g_spu.voice_sweep[24][1].counter, 0u);
    EXPECT_EQ(g_spu.priv_regs[0][SPU_V_VOL_R], 0xC07F);
}

TEST_F(SpuTest, SnapshotCarriesPrivateVoices) {
    wr(kSpuCtrl, kEnable);
    const std::vector<uint8_t> bank = make_bank(8, 0x11, 2);
    ASSERT_EQ(spu_register_sample_bank(2, bank.data(), 128), 1);
    const SpuVoiceRegisterBlock regs = block_at(0);
    ASSERT_EQ(spu_private_voice_play(4, 2, &regs, 2), 1);
    spu_render_block(40);
    std::vector<uint8_t> with(spu_snapshot_bytes());
    ASSERT_EQ(with.size(), 6476u);
    ASSERT_TRUE(spu_snapshot_write(with.data()));
    const SpuVoice saved = voice(28);

    ASSERT_TRUE(spu_private_voice_stop(1u << 4));
    spu_render_block(200);
    ASSERT_EQ(spu_private_voice_active(), 0u);
    const char* why = nullptr;
    ASSERT_TRUE(spu_snapshot_validate(with.data(), with.size(), &why)) << (why ? why : "");
    ASSERT_TRUE(spu_snapshot_read(with.data(), with.size()));
    EXPECT_EQ(spu_private_voice_active(), 1u << 4);
    EXPECT_EQ(g_spu.private_in_use, 1);
    EXPECT_EQ(g_spu.priv_mode[4], 2);
    EXPECT_EQ(std::memcmp(&voice(28), &saved, sizeof(SpuVoice)), 0);

    spu_init();
    std::vector<uint8_t> without(spu_snapshot_bytes());
    ASSERT_TRUE(spu_snapshot_write(without.data()));
    ASSERT_TRUE(spu_snapshot_read(with.data(), with.size()));
    ASSERT_TRUE(spu_snapshot_read(without.data(), without.size()));
    EXPECT_EQ(spu_private_voice_active(), 0u);
    EXPECT_EQ(g_spu.private_in_use, 0);
}

}  // namespace

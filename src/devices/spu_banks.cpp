// Sample banks and private voices. Banks are private copies owned by the
// SPU; private voices are voice records 24 to 47, which the guest never sees.
#include "devices/spu_banks.h"

#include "devices/spu_events.h"
#include "devices/spu_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kBanks = 32;
constexpr uint32_t kMaxBankBytes = 524288;

struct Bank {
    uint8_t* data;
    uint32_t length;
};

Bank s_banks[kBanks];
uint32_t s_epoch = 0;

bool bank_filled(uint32_t bank) { return bank > 0 && bank < kBanks && s_banks[bank].data; }

}  // namespace

void spu_sample_banks_reset() {
    for (Bank& b : s_banks) {
        std::free(b.data);
        b = Bank{};
    }
    s_epoch = s_epoch == 0xFFFFFFFFu ? 1 : s_epoch + 1;
}

bool spu_sample_bank_block(uint32_t bank, uint32_t address, uint8_t out[16]) {
    if (!bank_filled(bank)) return false;
    const Bank& b = s_banks[bank];
    if (address > b.length || b.length - address < 16) return false;
    std::memcpy(out, b.data + address, 16);
    return true;
}

uint32_t spu_sample_bank_epoch() { return s_epoch; }

int spu_register_sample_bank(uint32_t bank, const void* data, uint32_t length) {
    if (bank == 0 || bank >= kBanks || !data) return 0;
    if (length == 0 || length % 16 != 0 || length > kMaxBankBytes) return 0;
    Bank& b = s_banks[bank];
    if (b.data) return b.length == length && std::memcmp(b.data, data, length) == 0 ? 1 : 0;
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(length));
    if (!copy) return 0;
    std::memcpy(copy, data, length);
    b.data = copy;
    b.length = length;
    return 1;
}

int spu_bind_next_voice_bank(uint32_t voice, uint32_t bank) {
    if (voice >= uint32_t(SPU_HW_VOICES) || bank >= kBanks) return 0;
    if (bank != 0 && !bank_filled(bank)) return 0;
    g_spu.voices[voice].next_bank = bank;
    return 1;
}

namespace {

// Fixed volumes set the level at once; a sweep starts from the current one.
void set_private_volume(uint32_t voice, uint16_t left, uint16_t right) {
    uint16_t* r = g_spu.priv_regs[voice];
    r[SPU_V_VOL_L] = left;
    r[SPU_V_VOL_R] = right;
    SpuSweep* sw = g_spu.voice_sweep[SPU_HW_VOICES + voice];
    const uint16_t vols[2] = {left, right};
    for (int side = 0; side < 2; ++side) {
        if (!(vols[side] & 0x8000)) sw[side].level = int16_t(uint16_t(vols[side] << 1));
        sw[side].counter = 0;
    }
}

}  // namespace

int spu_private_voice_play(uint32_t voice, uint32_t bank, const SpuVoiceRegisterBlock* regs, uint32_t mode) {
    if (voice >= uint32_t(SPU_HW_VOICES) || mode > 3 || !regs || !bank_filled(bank)) return 0;
    g_spu.private_in_use = 1;
    const uint16_t words[8] = {regs->vol_l,   regs->vol_r,   regs->pitch, regs->start,
                               regs->adsr_lo, regs->adsr_hi, regs->env,   regs->repeat};
    std::memcpy(g_spu.priv_regs[voice], words, sizeof(words));
    g_spu.priv_mode[voice] = uint8_t(mode);
    const int v = SPU_HW_VOICES + int(voice);
    SpuVoice& vc = g_spu.voices[v];
    std::memset(&vc, 0, sizeof(vc));
    vc.active = 1;
    vc.cur_addr = uint32_t(regs->start & 0xFFFE) * 8;
    vc.repeat_addr = uint32_t(regs->repeat & 0xFFFE) * 8;
    vc.bank = bank;
    vc.sample_index = 28;
    vc.env_phase = SPU_PHASE_ATTACK;
    set_private_volume(voice, regs->vol_l, regs->vol_r);
    ++g_spu.key_on_count;
    spu_log_voice_event(SPU_EV_KEYON, v, vc.cur_addr);
    return 1;
}

int spu_private_voice_stop(uint32_t mask) {
    for (int i = 0; i < SPU_HW_VOICES; ++i) {
        if (!(mask & (1u << i))) continue;
        SpuVoice& vc = g_spu.voices[SPU_HW_VOICES + i];
        if (!vc.active) continue;
        spu_log_voice_event(SPU_EV_KEYOFF, SPU_HW_VOICES + i, vc.cur_addr);
        vc.env_phase = SPU_PHASE_RELEASE;
        vc.env_counter = 0;
    }
    return 1;
}

int spu_private_voice_volume(uint32_t voice, uint16_t left, uint16_t right) {
    if (voice >= uint32_t(SPU_HW_VOICES)) return 0;
    set_private_volume(voice, left, right);
    return 1;
}

uint32_t spu_private_voice_active() {
    uint32_t mask = 0;
    for (int i = 0; i < SPU_HW_VOICES; ++i)
        if (g_spu.voices[SPU_HW_VOICES + i].active) mask |= 1u << i;
    return mask;
}

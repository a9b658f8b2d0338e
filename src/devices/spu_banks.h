// Sample banks: ADPCM data that mods register outside SPU RAM, and the
// private voices that play from them.
#pragma once

#include <cstdint>

// Frees every bank and advances the bank epoch.
void spu_sample_banks_reset();
// Copies the 16-byte block at byte offset address of a bank; false when the
// bank is missing, above 31, or shorter than address + 16.
bool spu_sample_bank_block(uint32_t bank, uint32_t address, uint8_t out[16]);

// Advanced by every reset; never 0 after the first one.
uint32_t spu_sample_bank_epoch();
// Banks 1-31; the length a nonzero multiple of 16 up to 512 KiB. A filled
// bank is never replaced: 1 when the same bytes come again, else 0.
int spu_register_sample_bank(uint32_t bank, const void* data, uint32_t length);
// The next key-on of hardware voice 0-23 reads the bank (0: SPU RAM).
int spu_bind_next_voice_bank(uint32_t voice, uint32_t bank);

// A private voice's registers, in hardware voice register order; start and
// repeat count 8-byte units from the start of the bank.
struct SpuVoiceRegisterBlock {
    uint16_t vol_l;
    uint16_t vol_r;
    uint16_t pitch;
    uint16_t start;
    uint16_t adsr_lo;
    uint16_t adsr_hi;
    uint16_t env;
    uint16_t repeat;
};

// mode bit 0 plays noise, bit 1 feeds the reverb.
int spu_private_voice_play(uint32_t voice, uint32_t bank, const SpuVoiceRegisterBlock* regs, uint32_t mode);
int spu_private_voice_stop(uint32_t mask);
int spu_private_voice_volume(uint32_t voice, uint16_t left, uint16_t right);
// Bit i set while private voice i plays.
uint32_t spu_private_voice_active();
